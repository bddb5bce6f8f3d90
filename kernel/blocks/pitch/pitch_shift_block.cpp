#include "kernel/blocks/pitch/pitch_shift_block.h"

#include <bit>
#include <cfloat>
#include <cmath>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/pitch/period_detector_block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzPitchShiftBlock::KzPitchShiftBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    shift_.SetHost(host);
    inputGain_.SetHost(host);
    line_.Resize(kLineLength);  // not yet reachable by processing
    shift_.SetTarget(0.0f);
    inputGain_.SetTarget(1.0f);
    Update();
    mix_ = 0.0f;
    intervalA_ = KZ_ANTI_DENORMAL;
    intervalB_ = KZ_ANTI_DENORMAL;
    Reset();  // windows, speed, phase and counter start as after a reset
}

void KzPitchShiftBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    shift_.SetHost(ctx);
    inputGain_.SetHost(ctx);
}

std::uint32_t KzPitchShiftBlock::Update() {
    inputGain_.SetFrequency(kInputGainFrequency);
    shift_.coefficient = kShiftCoefficient;
    shift_.SetTarget(shift_.target);
    interval_ = host != nullptr ? KzPeriodDetectorBlock::IntervalForRate(host->rate) : 0;
    return 0;
}

void KzPitchShiftBlock::Reset() {
    shift_.state = shift_.target;
    inputGain_.Reset();
    line_.Clear();
    windowA_ = kResetWindow;
    windowB_ = kResetWindow;
    pendingWindow_ = kResetWindow;
    speed_ = 0.0f;
    phase_ = 0.0f;
    intervalCounter_ = kResetIntervalCounter;
}

namespace {

// A phase that has left [-1, 1] brought back into it (see WrapPhase). Out of line: the frame
// loop takes it only when a tap crosses the end of its window.
[[gnu::noinline]] float WrappedPhase(float p) {
    if (!std::isfinite(p)) {
        return 0.0f;
    }
    // One step of 2 for the usual speeds; whole multiples of 2 for any larger one.
    const float wrapped = p - 2.0f * std::floor((p + 1.0f) * 0.5f);
    if (wrapped > 1.0f) {
        return 1.0f;  // rounding at the edge of the range
    }
    if (wrapped < -1.0f) {
        return -1.0f;
    }
    return wrapped;
}

// WrapPhase inline for a phase in range or within one step of 2 of it, so that the phase stays
// in a register. Between 1 and 3 floor((p + 1) / 2) is exactly 1, between -3 and -1 exactly -1,
// so WrappedPhase would subtract 2 or add 2 (p - (-2) and p + 2 are the same operation), and
// the result lies inside the range.
inline bool Wrap(float& p) {
    if (p >= -1.0f && p <= 1.0f) {
        return false;
    }
    if (p > 1.0f && p < 3.0f) {
        p = p - 2.0f;
    } else if (p < -1.0f && p > -3.0f) {
        p = p + 2.0f;
    } else {
        p = WrappedPhase(p);
    }
    return true;
}

// The taps of a few frames: sample n is written to the ring, then frame n's two taps read at
// delayA[n] and delayB[n] and are blended by weight[n]. As the line's own write and read frame
// by frame, from the write position `position`; each call answers the position after them.
struct TapRun {
    float* ring;
    std::uint32_t length;
    const float* written;
    const float* delayA;
    const float* delayB;
    const float* weight;
    float* out;

    static float Blend(float w, float tapA, float tapB) { return (1.0f - w) * tapB + w * tapA; }

    // Frame n alone.
    std::uint32_t Frame(std::uint32_t n, std::uint32_t position) const {
        if (length == 0) {
            // No ring: every tap reads 1e-15 and nothing is written.
            out[n] = Blend(weight[n], KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL);
            return position;
        }
        ring[position] = written[n];
        if (++position == length) {
            position = 0;
        }
        const float tapA = KzDelayLine::ReadFractionalIn(ring, length, position, delayA[n]);
        const float tapB = KzDelayLine::ReadFractionalIn(ring, length, position, delayB[n]);
        out[n] = Blend(weight[n], tapA, tapB);
        return position;
    }

    // The interpolated reads of four frames at `delay` (each at least 1 and below the length),
    // lane l from write position p[l]: the same index, fraction and blend as ReadFractionalIn.
    KzFloat4 Read4(KzInt4 p, KzFloat4 delay) const {
        const KzInt4 d = __builtin_convertvector(delay, KzInt4);
        const KzFloat4 frac = delay - __builtin_convertvector(d, KzFloat4);
        const auto n = static_cast<std::int32_t>(length);
        KzInt4 i = p - d;
        if (KzAllLanes(i == KzInt4{i[0], i[0] + 1, i[0] + 2, i[0] + 3}) && i[0] >= 1 &&
            i[0] + 3 < n) {
            // Four neighbouring samples, none across the end of the ring: two plain loads.
            const KzFloat4 y0 = KzLoad<KzFloat4>(ring + i[0]);
            const KzFloat4 y1 = KzLoad<KzFloat4>(ring + i[0] - 1);
            return (y1 - y0) * frac + y0;
        }
        i = i < 0 ? i + n : i;
        KzInt4 j = i - 1;
        j = j < 0 ? j + n : j;
        const KzFloat4 y0 = {ring[i[0]], ring[i[1]], ring[i[2]], ring[i[3]]};
        const KzFloat4 y1 = {ring[j[0]], ring[j[1]], ring[j[2]], ring[j[3]]};
        return (y1 - y0) * frac + y0;
    }

    // Frames 0 to 3. Their four writes first, then their reads, which is the same as frame by
    // frame while no read reaches the three samples the group's later frames overwrite: every
    // delay below length - 3 (a delay below 1 reads as 1). Otherwise (and on a ring too short
    // for it) frame by frame.
    std::uint32_t Four(std::uint32_t position) const {
        const KzFloat4 one = KzSplat<KzFloat4>(1.0f);
        KzFloat4 a = KzLoad<KzFloat4>(delayA);
        KzFloat4 b = KzLoad<KzFloat4>(delayB);
        a = a >= one ? a : one;
        b = b >= one ? b : one;
        const KzFloat4 reach = KzSplat<KzFloat4>(static_cast<float>(length) - 3.0f);
        const KzInt4 inReach = (a < reach) & (b < reach);
        if (length < 8 || !KzAllLanes(inReach)) {
            for (std::uint32_t k = 0; k < 4; ++k) {
                position = Frame(k, position);
            }
            return position;
        }
        // Lane l reads from the position after frame l's write.
        const auto last = static_cast<std::int32_t>(length);
        const auto first = static_cast<std::int32_t>(position);
        KzInt4 p = KzInt4{first + 1, first + 2, first + 3, first + 4};
        p = p >= last ? p - last : p;
        if (position + 4 < length) {
            KzStore(ring + position, KzLoad<KzFloat4>(written));
            position += 4;
        } else {
            for (std::uint32_t k = 0; k < 4; ++k) {
                ring[position] = written[k];
                if (++position == length) {
                    position = 0;
                }
            }
        }
        const KzFloat4 w = KzLoad<KzFloat4>(weight);
        KzStore(out, (one - w) * Read4(p, b) + w * Read4(p, a));
        return position;
    }
};

// |x| lane by lane, as std::fabs: the sign bit cleared.
KzFloat4 Magnitude(KzFloat4 x) {
    const KzInt4 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    return std::bit_cast<KzFloat4>(std::bit_cast<KzInt4>(x) & magnitude);
}

}  // namespace

bool KzPitchShiftBlock::WrapPhase(float& p) {
    return Wrap(p);
}

[[gnu::always_inline]] inline void KzPitchShiftBlock::RunFrames(const float* src,
                                                                const float* control, float* dst,
                                                                std::uint32_t frames) {
    // The smoothers, windows, speed, phase, counter and the line's write position run on
    // locals and are stored once. Four frames at a time: the gain glide's four steps, the
    // counter's, then the phases', then the line's writes and reads, so that the glide's chain
    // runs beside the rest of the group's work. The phases of a group are formed one after
    // another on their chain and tested four at once: while none leaves its range (which is all
    // but a frame now and then), every frame's wrap tests fail as they would frame by frame and
    // its delays and weight are formed as the lanes of one vector; otherwise the group's phases
    // step frame by frame.
    KzSmootherGlide gain(inputGain_);
    KzSmootherGlide shift(shift_);
    const std::int32_t interval = interval_;
    std::int32_t counter = intervalCounter_;
    float windowA = windowA_;
    float windowB = windowB_;
    float pendingWindow = pendingWindow_;
    float speed = speed_;
    float phase = phase_;
    std::uint32_t position = line_.Position();
    float* const ring = line_.Ring();
    const std::uint32_t length = line_.Length();

    // The counter's step of frame n, which every interval + 1 frames takes a new speed and a
    // pending window from the control.
    auto count = [&](std::uint32_t n) {
        const std::int32_t k = counter;
        counter = k + 1;
        if (k > interval) {
            counter = 0;
            const float c = control[n];
            const float s = shift.Step();
            const float v = s * c;
            // A speed that overflowed (or a control that is not a number) holds the taps still.
            speed = std::isfinite(v) ? v : 0.0f;
            // One period of the control, at most kMaxWindow (a control of 0 or NaN gives the
            // longest window; a negative one a negative window, whose delays read as 1).
            const float w = c != 0.0f ? 1.0f / c : kMaxWindow;
            pendingWindow = w < kMaxWindow ? w : kMaxWindow;
        }
    };
    // The phases' step of one frame at speed s, a wrap taking the pending window p.
    auto turn = [&](float s, float p, float& delayA, float& delayB, float& weight) {
        float v = phase + 1.0f;
        Wrap(v);
        v += s;
        if (Wrap(v)) {
            windowA = p;
        }
        phase += s;
        if (Wrap(phase)) {
            windowB = p;
        }
        delayA = (v + 1.0f) * windowA;  // the reads take delays below 1 as 1
        delayB = (phase + 1.0f) * windowB;
        weight = std::fabs(phase);
    };

    const KzFloat4 one = KzSplat<KzFloat4>(1.0f);
    const KzFloat4 two = KzSplat<KzFloat4>(2.0f);
    const KzFloat4 three = KzSplat<KzFloat4>(3.0f);
    // The phases' steps of four frames at speeds s0 to s3 where none wraps, as the lanes of one
    // vector; answers false (and changes nothing) where one would. Frame l's phase before its
    // step lies in lane l of p, after it in lane l of next; the tap A phase v is formed from p as
    // frame by frame where p + 1 lies in [-1, 3), whose wrap is then none or less 2.
    auto calm = [&](float s0, float s1, float s2, float s3, float* delayA, float* delayB,
                    float* weight) {
        const float p1 = phase + s0;
        const float p2 = p1 + s1;
        const float p3 = p2 + s2;
        const float p4 = p3 + s3;
        const KzFloat4 p = {phase, p1, p2, p3};
        const KzFloat4 next = {p1, p2, p3, p4};
        const KzFloat4 x = p + one;
        const KzFloat4 v = (x > one ? x - two : x) + KzFloat4{s0, s1, s2, s3};
        if (!KzAllLanes((x >= -one) & (x < three) & (v >= -one) & (v <= one) & (next >= -one) &
                        (next <= one))) {
            return false;
        }
        phase = p4;
        KzStore(delayA, (v + one) * KzSplat<KzFloat4>(windowA));
        KzStore(delayB, (next + one) * KzSplat<KzFloat4>(windowB));
        KzStore(weight, Magnitude(next));
        return true;
    };
    std::uint32_t n = 0;
    for (; n + 4 <= frames; n += 4) {
        alignas(16) float written[4];
        alignas(16) float delayA[4];
        alignas(16) float delayB[4];
        alignas(16) float weight[4];
        // The glide's four steps, then their products as one vector (stored lane by lane, the
        // group's vector read of them would wait for all four stores).
        const float g0 = gain.Step();
        const float g1 = gain.Step();
        const float g2 = gain.Step();
        const float g3 = gain.Step();
        KzStore(written, KzFloat4{g0, g1, g2, g3} * KzLoad<KzFloat4>(src + n));
        if (counter <= interval - 3) {
            // No new control in these four frames.
            counter += 4;
            if (!calm(speed, speed, speed, speed, delayA, delayB, weight)) {
                for (std::uint32_t l = 0; l < 4; ++l) {
                    turn(speed, pendingWindow, delayA[l], delayB[l], weight[l]);
                }
            }
        } else {
            float s[4];
            float pending[4];
            for (std::uint32_t l = 0; l < 4; ++l) {
                count(n + l);
                s[l] = speed;
                pending[l] = pendingWindow;
            }
            if (!calm(s[0], s[1], s[2], s[3], delayA, delayB, weight)) {
                for (std::uint32_t l = 0; l < 4; ++l) {
                    turn(s[l], pending[l], delayA[l], delayB[l], weight[l]);
                }
            }
        }
        position = TapRun{ring, length, written, delayA, delayB, weight, dst + n}.Four(position);
    }
    for (; n < frames; ++n) {
        float written = gain.Step() * src[n];
        count(n);
        float delayA;
        float delayB;
        float weight;
        turn(speed, pendingWindow, delayA, delayB, weight);
        position =
            TapRun{ring, length, &written, &delayA, &delayB, &weight, dst + n}.Frame(0, position);
    }
    if (line_.HasStorage()) {
        line_.SetPosition(position);
    }
    inputGain_.state = gain.state;
    shift_.state = shift.state;
    intervalCounter_ = counter;
    windowA_ = windowA;
    windowB_ = windowB;
    pendingWindow_ = pendingWindow;
    speed_ = speed;
    phase_ = phase;
}

void KzPitchShiftBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    const float* control = in[1];
    float* dst = out[0];
    if (src == nullptr || control == nullptr || dst == nullptr) {
        return;
    }
#if KZ_WIDE_VECTORS_BUILT
    if (wide_) {
        RunWide(src, control, dst, frames);
        return;
    }
#endif
    Run(src, control, dst, frames);
}

void KzPitchShiftBlock::Run(const float* src, const float* control, float* dst,
                            std::uint32_t frames) {
    RunFrames(src, control, dst, frames);
}

#if KZ_WIDE_VECTORS_BUILT
// The same loop built for AVX-512F and VL: 32 registers and operations that keep their operands,
// the same operations in the same order, so the same bits.
[[gnu::flatten]] KZ_WIDE_VECTORS void KzPitchShiftBlock::RunWide(const float* src,
                                                                 const float* control, float* dst,
                                                                 std::uint32_t frames) {
    RunFrames(src, control, dst, frames);
}
#endif

void KzPitchShiftBlock::RecomputeShift() {
    const float s = (intervalB_ - intervalA_) * mix_ + intervalA_;
    const float e = std::pow(2.0f, s / 12.0f);
    float h = 1.0f - e;
    if (std::fabs(h) < KZ_ANTI_DENORMAL) {
        h = shift_.state >= 0.0f ? KZ_ANTI_DENORMAL : -KZ_ANTI_DENORMAL;
    }
    // A ratio too large for a float (an extreme mix) asks for the fastest finite speed rather
    // than an infinite one that the smoother would keep until the next sanitizing pass.
    if (!(h >= -FLT_MAX)) {
        h = -FLT_MAX;
    }
    shift_.SetTarget(h);
}

const KzParamTable* KzPitchShiftBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzPitchShiftBlock::SetMix>},
        {.id = 2, .count = 2, .apply = &KzParamCall<&KzPitchShiftBlock::SetInterval>},
        // Every other id (the rows are searched in order).
        {.id = 0,
         .count = KZ_PARAM_FROM_HERE,
         .apply = &KzParamCall<&KzPitchShiftBlock::RecomputeForUnknownId>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzPitchShiftBlock::SetMix(float v) {
    mix_ = v;
    RecomputeShift();
}

void KzPitchShiftBlock::SetInterval(std::uint32_t k, float semitones) {
    (k == 0 ? intervalA_ : intervalB_) = std::floor(semitones + 0.5f);
    RecomputeShift();
}

std::uint32_t KzPitchShiftBlock::RecomputeForUnknownId() {
    RecomputeShift();
    return KZ_ENGINE_ERR_UNKNOWN;
}

std::uint32_t KzPitchShiftBlock::Sanitize() {
    return KzSanitizeValue(windowA_, kResetWindow) + KzSanitizeValue(windowB_, kResetWindow) +
           KzSanitizeValue(pendingWindow_, kResetWindow) +
           KzSanitizeValue(speed_, KZ_ANTI_DENORMAL) + KzSanitizeValue(mix_, 0.0f) +
           KzSanitizeValue(intervalA_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(intervalB_, KZ_ANTI_DENORMAL) + shift_.Sanitize() +
           inputGain_.Sanitize();
}

// ---- Creator (block type table) ----

KzBlock* KzCreatePitchShiftBlock(const KzBlockCreateArgs& args) {  // 0x242
    return KzNewBlock<KzPitchShiftBlock>(args.host, args.inputs, args.outputs);
}
