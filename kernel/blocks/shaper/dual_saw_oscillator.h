// The generator of the oversampled oscillator block: two wrapped sawtooth phases with pulse
// offsets, summed and folded into -1 .. 1, and the slow exponential pitch sweep that scales
// their increments. All phase arithmetic is in double precision.
//
// One sample ("fold": above 1 subtract 2, below -1 add 2):
//   phase 1 += increment 1, wrapped; h = p3 phase 1 + offset, fold; when phase 1 > 0, h += p5,
//   fold; phase 2 += increment 2, wrapped; h += p4 phase 2, fold; when phase 2 > 0, h += p6,
//   fold; the sample is h + 1e-15. offset = -(p5 + p6) / 2 centres the pulses.
//
// The sweep runs once every N2 + 1 frames: each sweep value is multiplied by its multiplier,
// which becomes d when the value falls below 0.5 and 2 - d when it rises above 2, so the values
// wander exponentially between about 0.5 and 2; increment k = f_k + (e_k - 1) f_k depth_k, from
// the base increments f_k that the frequency input sets every N1 + 1 frames.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kernel/engine/block.h"

// A phase that climbs by `increment` and wraps from above `limit` back by `step`, so that it stays
// in (limit - step, limit]. An increment of 0 to `step` needs at most the one step back; a
// negative increment (a negative frequency) or a larger one takes the phase out of that range,
// where one step back would no longer bring it in and the saw would grow without bound: Rewrap
// brings it back by whole steps (and restarts a phase that is no number at 0).
struct KzWrappedPhase {
    static constexpr double kInitialIncrement = 0.0045351474;  // 200 / 44100

    double increment = kInitialIncrement;
    double phase = 0.0;
    double limit = 1.0;
    double step = 2.0;

    double Advance() {
        phase = Advanced(phase);
        return phase;
    }
    // Brings the phase into (limit - step, limit] by whole steps, exactly; a phase that is not
    // finite restarts at 0. Nothing changes while the step is not above 0 (it is never set).
    void Rewrap();
    // Advance on a phase held apart, which a loop keeps in a register: `p` in place of the stored
    // phase, which stays as it is. (Stepped through the member, the phase went through memory on
    // every step, since Rewrap takes the object's address.)
    [[gnu::always_inline]] double Advanced(double p) const {
        p += increment;
        if (p > limit) {
            p -= step;
        }
        if (!(p > limit - step && p <= limit)) [[unlikely]] {
            p = Rewrapped(p);
        }
        return p;
    }
    // How many Advance calls from `p` provably neither wrap nor rewrap, each then a plain add of
    // the increment (0 when `p` is outside (limit - step, limit] or a value is not finite). Such
    // an add moves the phase monotonically toward one bound, by at most |increment| plus its
    // rounding, half an ulp of a result no larger than the bounds' magnitude; the margins cover
    // that and the rounding of this estimate many times over.
    [[gnu::always_inline]] std::uint32_t CalmSteps(double p) const {
        const double low = limit - step;
        if (!(p > low && p <= limit)) {
            return 0;
        }
        const double room = increment >= 0.0 ? limit - p : p - low;
        // Neither is a NaN here (the test above fails on one): the larger of the two, inline,
        // where std::fmax is a library call.
        const double magnitude =
            std::fabs(limit) > std::fabs(low) ? std::fabs(limit) : std::fabs(low);
        const double perStep = std::fabs(increment) * (1.0 + 0x1p-40) + magnitude * 0x1p-50;
        const double steps = room / perStep * (1.0 - 0x1p-40) - 1.0;
        if (!(steps >= 1.0)) {
            return 0;
        }
        return steps < 0x1p20 ? static_cast<std::uint32_t>(steps) : 1u << 20;
    }
    // Rewrap on `p` in place of the stored phase. The whole steps come off as one product where
    // that is exact, fmod's own result without its call (fmod took most of an oscillator's time
    // when audio drove its frequency: thousands of steps a frame).
    [[gnu::always_inline]] double Rewrapped(double p) const {
        const double x = std::fabs(p);
        // x / step; for a step that is a power of two (the only step the block has) x times its
        // inverse, the same double, as the inverse of a normal power of two is exact: the
        // division, off the phase's chain then, took several cycles a step. (A zero or infinite
        // step passes here too, and fails the bound.)
        const std::uint64_t stepBits = std::bit_cast<std::uint64_t>(step);
        const bool powerOfTwo = (stepBits & ((std::uint64_t{1} << 52) - 1)) == 0;
        const double inverse = 1.0 / step;
        const double q = powerOfTwo ? x * inverse : x / step;
        // Not finite, a step that does not fit, or a quotient too large: by fmod.
        if (!(q < WholeStepsBound())) [[unlikely]] {
            return RewrappedByRemainder(p);
        }
        // n is trunc(x / step) or one more (q rounds to the nearest, never below floor(x / step)).
        // n x step is exact and finite below the bound; x - n x step is then the remainder r or
        // r - step, both doubles (multiples of the step's last place below it in magnitude; for
        // x < step, Sterbenz's lemma), so the subtraction, and the add of step back onto r - step,
        // are exact too.
        const double n = static_cast<double>(static_cast<std::int64_t>(q));
        double r = x - n * step;
        if (r < 0.0) {
            r += step;
        }
        // fmod's sign is the phase's, also on a zero remainder.
        r = std::copysign(r, p);
        if (r > limit) {
            return r - step;
        }
        if (r <= limit - step) {
            return r + step;
        }
        return r;
    }
    // The quotients |phase| / step below which Rewrapped takes the whole steps off as one
    // product: 2 to the power of the trailing zero bits of the step's significand (the implicit
    // bit counted, so at most 2^52), so that a whole number below it times the step is exact, and
    // finite for a step below 2^960; NaN, which no quotient is below (not even the negative
    // quotients of a negative step), for a step not in (0, 2^960) or a NaN.
    [[gnu::always_inline]] double WholeStepsBound() const {
        if (!(step > 0.0 && step < 0x1p960)) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        const int zeros =
            std::countr_zero(std::bit_cast<std::uint64_t>(step) | (std::uint64_t{1} << 52));
        return std::bit_cast<double>((1023 + static_cast<std::uint64_t>(zeros)) << 52);
    }
    // Rewrapped by fmod: phases that are not finite, huge quotients, steps of many bits.
    [[gnu::noinline]] double RewrappedByRemainder(double p) const;
    // Fields that fail the finite-float rule become 0; answers how many.
    std::uint32_t Sanitize();
};

struct KzDualSawLevels {
    float saw1 = 0.0f;    // p3
    float saw2 = 0.0f;    // p4
    float pulse1 = 0.0f;  // p5
    float pulse2 = 0.0f;  // p6
    float offset = 0.0f;  // -(p5 + p6) / 2

    // Limits a level to -1 .. 1 (a magnitude above 1 becomes +1 for positive v, else -1).
    static float Limit(float v);
    void SetPulse1(float v);
    void SetPulse2(float v);
};

struct KzDualSawOscillator {
    KzWrappedPhase phase1;
    KzWrappedPhase phase2;

    static double Fold(double h) {
        if (h > 1.0) {
            return h - 2.0;
        }
        if (h < -1.0) {
            return h + 2.0;
        }
        return h;
    }

    float Sample(const KzDualSawLevels& l) {
        const double p1 = phase1.Advance();
        double h = Fold(static_cast<double>(l.saw1) * p1 + static_cast<double>(l.offset));
        if (p1 > 0.0) {
            h = Fold(h + static_cast<double>(l.pulse1));
        }
        const double p2 = phase2.Advance();
        h = Fold(h + static_cast<double>(l.saw2) * p2);
        if (p2 > 0.0) {
            h = Fold(h + static_cast<double>(l.pulse2));
        }
        return static_cast<float>(h + static_cast<double>(KZ_ANTI_DENORMAL));
    }
};

// The two phases of an oscillator as the lanes of one register, stepped in exact groups. While no
// add rounds, k steps without a wrap give phase + k x increment exactly: one add on the phases'
// chain instead of k. No add rounds while the phase and the increment are whole multiples of
// 2^-53 and every partial sum lies inside (-1, 1), where a double holds each such multiple. The
// partial sums run straight from the phase to phase + k x increment, so both ends inside (-1, 1)
// and at most the limit cover every step between (a computed end inside those bounds had its
// exact value inside them too: rounding keeps order, the bounds are doubles). An increment that
// is a float of magnitude 2^-30 or more (or zero) is such a multiple; the phase is checked where
// it comes from elsewhere, and the exact groups keep it one. (Off that grid, steps that cross
// into coarser binades can round twice where the single add rounds once.) Any other run (a wrap,
// a bound crossed, other increments, values that are not finite) has to go step by step.
struct KzPhasePairLanes {
    __m128d phase;
    __m128d fourTimes;  // 4 x increment, exact
    __m128d ceiling;    // the limit, below 1
    __m128d floor;      // -1 in a lane that can take exact groups, else +inf
    __m128d phaseFits;  // all ones in a lane whose phase is a multiple inside the bounds
    __m128d incrementFits;

    [[gnu::always_inline]] explicit KzPhasePairLanes(const KzDualSawOscillator& osc) {
        // The largest double below 1 in place of a higher limit (a NaN limit never wraps either).
        ceiling = _mm_min_pd(_mm_set_pd(osc.phase2.limit, osc.phase1.limit),
                             _mm_set1_pd(0x1.fffffffffffffp-1));
        Take(osc);
    }

    // Phases and increments from `osc`.
    [[gnu::always_inline]] void Take(const KzDualSawOscillator& osc) {
        phase = _mm_set_pd(osc.phase2.phase, osc.phase1.phase);
        phaseFits = PhaseFits(phase, ceiling);
        TakeIncrements(osc);
    }

    // The increments of `osc`, whose phases may be stale.
    [[gnu::always_inline]] void TakeIncrements(const KzDualSawOscillator& osc) {
        const __m128d increment = _mm_set_pd(osc.phase2.increment, osc.phase1.increment);
        fourTimes = _mm_mul_pd(increment, _mm_set1_pd(4.0));
        incrementFits = IncrementFits(increment);
        SetFloor();
    }

    void StorePhases(KzDualSawOscillator& osc) const {
        _mm_storel_pd(&osc.phase1.phase, phase);
        _mm_storeh_pd(&osc.phase2.phase, phase);
    }

    // 4 x `frames` Advance calls on each phase as one exact group (frames <= 128), when the run
    // fits: 4 x frames x increment is exact, since an increment that fits has 24 significant
    // bits and 4 x frames at most 10. Answers whether it did, having changed nothing otherwise.
    [[gnu::always_inline]] bool AdvanceExactly(std::uint32_t frames) {
        const __m128d steps = _mm_mul_pd(fourTimes, _mm_set1_pd(static_cast<double>(frames)));
        const __m128d end = _mm_add_pd(phase, steps);
        const __m128d inside = _mm_and_pd(_mm_cmple_pd(end, ceiling), _mm_cmpgt_pd(end, floor));
        if (_mm_movemask_pd(inside) != 3) {
            return false;
        }
        phase = end;
        return true;
    }

  private:
    static __m128d IncrementFits(__m128d increment) {
        const __m128d asFloat = _mm_cvtps_pd(_mm_cvtpd_ps(increment));
        const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), increment);
        const __m128d large = _mm_cmpge_pd(magnitude, _mm_set1_pd(0x1p-30));
        const __m128d zero = _mm_cmpeq_pd(increment, _mm_setzero_pd());
        return _mm_and_pd(_mm_cmpeq_pd(asFloat, increment), _mm_or_pd(large, zero));
    }
    void SetFloor() {
        const __m128d fits = _mm_and_pd(phaseFits, incrementFits);
        floor = _mm_or_pd(_mm_and_pd(fits, _mm_set1_pd(-1.0)),
                          _mm_andnot_pd(fits, _mm_set1_pd(HUGE_VAL)));
    }
    static __m128d PhaseFits(__m128d phase, __m128d ceiling) {
        const __m128d inside =
            _mm_and_pd(_mm_cmple_pd(phase, ceiling), _mm_cmpgt_pd(phase, _mm_set1_pd(-1.0)));
        // Inside (-1, 1), y = |phase| x 2^53 is exact and below 2^53: a whole number when the
        // phase is a multiple of 2^-53. Every double from 2^52 up is whole; below it, adding and
        // taking away 2^52 rounds y to a whole number, which changes y unless it is one.
        const __m128d y = _mm_andnot_pd(_mm_set1_pd(-0.0), _mm_mul_pd(phase, _mm_set1_pd(0x1p53)));
        const __m128d rounded = _mm_sub_pd(_mm_add_pd(y, _mm_set1_pd(0x1p52)), _mm_set1_pd(0x1p52));
        const __m128d whole =
            _mm_or_pd(_mm_cmpeq_pd(rounded, y), _mm_cmpge_pd(y, _mm_set1_pd(0x1p52)));
        return _mm_and_pd(inside, whole);
    }
};

// The sweep of one oscillator.
struct KzPitchSweep {
    static constexpr float kInitial = 1.0001f;  // 1.00010002

    float value = kInitial;       // env
    float multiplier = kInitial;  // m
    float growth = 1.0f;          // d

    void Reset() { value = multiplier = kInitial; }
    // One sweep step; answers the value before it.
    float Step() {
        const float before = value;
        value = before * multiplier;
        if (value < 0.5f) {
            multiplier = growth;
        }
        if (value > 2.0f) {
            multiplier = 2.0f - growth;
        }
        return before;
    }
    // value and multiplier that fail the finite-float rule restart at 1.0001, a bad growth
    // factor becomes 1; answers how many.
    std::uint32_t Sanitize();
};

// Update periods and the sweep constant of a sample rate (39062.5 Hz is the sweep clock).
struct KzSweepTiming {
    static constexpr double kClock = 39062.5;

    std::uint32_t frequencyPeriod = 18;  // N1: trunc(fs x 16 / 39062.5)
    std::uint32_t sweepPeriod = 5;       // N2: trunc(ceil(fs x 4 / 39062.5))
    float rateConstant = 0.0f;           // r = N2 / fs x -1.8 x 39062.5 x 0.25

    static KzSweepTiming ForRate(float rate);
    // d = exp(r x -2 pi x sweepRate / 39062.5); false when that is not a finite number.
    bool GrowthFactor(float sweepRate, float& growth) const;
};
