// KzReverbTank::Run and RunPair: a run of half-rate frames with the section cascade as a
// wavefront of four stages. Lane l of vector v holds section kVectors x l + v, so each lane holds
// kVectors consecutive sections: at step t lane l takes frame t - l through its sections, one
// vector after the other (vector v's input is vector v - 1's output of the same step), and its
// input is what the lane below gave in the step before (the new frame enters at lane 0, the
// cascade's output leaves from the last vector's last lane). The lanes of a step are
// independent, and a run of m frames takes m + 3 steps; the steps that fill and drain the
// wavefront run the same full-width arithmetic and keep the states of the lanes that hold no
// frame.
#include <bit>
#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/reverb/reverb_tank.h"
#include "kernel/blocks/reverb/stereo_reverb_decimator.h"
#include "kernel/blocks/reverb/stereo_reverb_output.h"

namespace {

using Lanes = KzFloat4;
// Per lane all ones (chosen) or zero, as lane comparisons give.
using LaneMask = KzInt4;

constexpr std::uint32_t kLanes = 4;
constexpr std::uint32_t kVectors = KzReverbTank::kSections / kLanes;
static_assert(kVectors * kLanes == KzReverbTank::kSections);

// Steps from a frame's entry to its leaving the cascade (one per lane after the first).
constexpr std::uint32_t kLast = kLanes - 1;
// The shortest delay (and line) a wavefront can read: a frame's write comes kLast steps after
// its read.
constexpr std::uint32_t kMinDelay = kLast + 1;
constexpr auto kOrder = std::make_integer_sequence<std::uint32_t, kVectors>{};

constexpr std::uint32_t SectionAt(std::uint32_t v, std::uint32_t lane) {
    return kVectors * lane + v;
}

// The lanes (all ones) in [lo, hi].
LaneMask Active(std::int32_t lo, std::int32_t hi) {
    constexpr LaneMask lane = {0, 1, 2, 3};
    const LaneMask low = {lo, lo, lo, lo};
    const LaneMask high = {hi, hi, hi, hi};
    return (lane >= low) & (lane <= high);
}

// {x0, v[0], v[1], v[2]}: on SSE2 a byte shift and a move, so that v stays in a register (built
// lane by lane, the compiler keeps it in memory and reads it back on every step's chain).
Lanes ShiftUp(Lanes v, float x0) {
#if defined(__SSE2__)
    return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), _mm_set_ss(x0));
#else
    return Lanes{x0, v[0], v[1], v[2]};
#endif
}

// updated where mask is all ones, kept where it is zero (bitwise, without testing the mask).
Lanes Select(LaneMask mask, Lanes updated, Lanes kept) {
    return std::bit_cast<Lanes>((std::bit_cast<LaneMask>(updated) & mask) |
                                (std::bit_cast<LaneMask>(kept) & ~mask));
}

// One tank's loop over a run, its state and line positions in locals.
struct WavefrontTank {
    KzReverbTank& tank;
    const float* h;
    const float* j;
    float* out;
    const std::uint32_t* back;
    float* line;
    std::uint32_t length;
    std::uint32_t start;
    std::uint32_t position;  // the next write
    float* diffuser;
    std::uint32_t diffuserLength;
    std::uint32_t diffuserPosition;
    float g;
    float gain;
    float prev;
    Lanes c2;
    Lanes c1;
    Lanes p[kVectors];
    Lanes q[kVectors];
    Lanes y;  // the last vector's outputs of the last step; lanes without a frame hold anything

    WavefrontTank(KzReverbTank& t, const float* input, const float* damping, float* output,
                  const std::uint32_t* delays)
        : tank(t),
          h(input),
          j(damping),
          out(output),
          back(delays),
          line(t.mainLine.Ring()),
          length(t.mainLine.Length()),
          start(t.mainLine.Position()),
          position(start),
          diffuser(t.allpass.Ring()),
          diffuserLength(t.allpass.Length()),
          diffuserPosition(t.allpass.Position()),
          g(t.allpass.gain),
          gain(t.decay),
          prev(t.previous),
          c2(KzSplat<Lanes>(t.a2)),
          c1(KzSplat<Lanes>(t.a1)),
          y() {
        for (std::uint32_t v = 0; v < kVectors; ++v) {
            for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
                p[v][lane] = t.p[SectionAt(v, lane)];
                q[v][lane] = t.q[SectionAt(v, lane)];
            }
        }
    }

    void Store() {
        for (std::uint32_t v = 0; v < kVectors; ++v) {
            for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
                tank.p[SectionAt(v, lane)] = p[v][lane];
                tank.q[SectionAt(v, lane)] = q[v][lane];
            }
        }
        tank.previous = prev;
        tank.mainLine.SetPosition(position);
        tank.allpass.SetPosition(diffuserPosition);
    }

    // As ReadBack then AllpassFull for frame k: a whole delay in [1, length) reads
    // y0 + (y1 - y0) x 0 (kept, so that an infinite neighbour still gives NaN as before); a
    // delay of 0 reads the oldest sample.
    float Input(std::uint32_t k) {
        std::uint32_t at = start + k;
        if (at >= length) {
            at -= length;
        }
        const std::uint32_t b = back[k];
        float r;
        if (b == 0) {
            r = line[at];
        } else {
            const std::uint32_t i = at >= b ? at - b : at + length - b;
            const std::uint32_t i1 = i == 0 ? length - 1 : i - 1;
            const float y0 = line[i];
            r = (line[i1] - y0) * 0.0f + y0;
        }
        const float a = diffuser[diffuserPosition];
        const float v = (r + KZ_ANTI_DENORMAL) - a * g;
        diffuser[diffuserPosition] = v;
        if (++diffuserPosition == diffuserLength) {
            diffuserPosition = 0;
        }
        return (v * g + a) + KZ_ANTI_DENORMAL;
    }

    // One section vector on its input x: y = c2 x + q, q = c1 (x - y) + p, p = x - c2 y; when
    // masked only the active lanes keep their new state. Answers y.
    template <bool kMasked, std::uint32_t V>
    Lanes Section(Lanes x, LaneMask active) {
        const Lanes next = c2 * x + q[V];
        const Lanes nextQ = c1 * (x - next) + p[V];
        const Lanes nextP = x - c2 * next;
        if constexpr (kMasked) {
            q[V] = Select(active, nextQ, q[V]);
            p[V] = Select(active, nextP, p[V]);
        } else {
            q[V] = nextQ;
            p[V] = nextP;
        }
        return next;
    }

    // One step with x0 entering section 0; returns what leaves section kSections - 1. Always
    // inlined, so that the state of a tank taken by value stays in registers over the run.
    template <bool kMasked, std::uint32_t... V>
    [[gnu::always_inline]] float Sections(float x0, LaneMask active,
                                          std::integer_sequence<std::uint32_t, V...>) {
        Lanes x = ShiftUp(y, x0);
        ((x = Section<kMasked, V>(x, active)), ...);
        y = x;
        return y[kLanes - 1];
    }

    // Frame f leaves the cascade: the damping stage, the write into the main line.
    void Leave(std::uint32_t f, float x) {
        const float o = (gain - j[f]) * x + j[f] * prev;
        prev = x;
        line[position] = o + h[f] + KZ_ANTI_DENORMAL;
        if (++position == length) {
            position = 0;
        }
        out[f] = o;
    }

    // A step with every lane holding a frame: frame t enters, frame t - kLast leaves.
    [[gnu::always_inline]] void FullStep(std::uint32_t t) {
        Leave(t - kLast, Sections<false>(Input(t), LaneMask{}, kOrder));
    }

    // A step of filling or draining a run of m frames: only the lanes in `active` hold a frame.
    [[gnu::always_inline]] void PartialStep(std::uint32_t t, std::uint32_t m, LaneMask active) {
        const float x = Sections<true>(t < m ? Input(t) : 0.0f, active, kOrder);
        if (t >= kLast) {
            Leave(t - kLast, x);
        }
    }
};

// Frame f reads the line at step f and writes it at step f + kLast (after that step's read);
// with every delay at least kMinDelay (or the oldest sample of a line at least that long) each
// read finds what
// the frame-by-frame order would have written, and nothing later. The tanks of one call are
// independent: they share the input and nothing else. Taken by value, so that their states
// stay in registers over the run.
template <typename... Tank>
void RunWavefront(std::uint32_t m, Tank... tanks) {
    const std::uint32_t steps = m + kLast;
    // Filling or draining: lane l holds frame t - l where that lies in [0, m).
    const auto partial = [&](std::uint32_t t) {
        const auto lo = static_cast<std::int32_t>(t >= m ? t - m + 1 : 0);
        const auto hi = static_cast<std::int32_t>(t < kLast ? t : kLast);
        const LaneMask active = Active(lo, hi);
        (tanks.PartialStep(t, m, active), ...);
    };
    // The steps in order, in three loops (filling, full, draining), so that the full steps' loop
    // holds no masks.
    std::uint32_t t = 0;
    for (; t < kLast && t < steps; ++t) {
        partial(t);
    }
    for (; t < m; ++t) {
        (tanks.FullStep(t), ...);
    }
    for (; t < steps; ++t) {
        partial(t);
    }
    (tanks.Store(), ...);
}

// The whole delays of m frames of each tank into back; wavefront[i] when tank i's cascade can
// run as a wavefront: every delay reads a sample written at least kMinDelay frames before (or
// the oldest sample of a line at least that long). Only those tanks' delay smoothers advance
// (the others step them again frame by frame). early[i] when besides no read of the run finds a
// sample the run writes. The tanks' smoothers run side by side.
template <std::uint32_t... I>
void WavefrontDelays(KzReverbTank* const (&tanks)[sizeof...(I)], std::uint32_t m,
                     std::uint32_t (&back)[sizeof...(I)][KzReverbTank::kMaxFrames],
                     bool (&wavefront)[sizeof...(I)], bool (&early)[sizeof...(I)],
                     std::integer_sequence<std::uint32_t, I...>) {
    // Locals indexed by constants only, so that they stay in registers.
    float d[] = {tanks[I]->delay.state...};
    const float coefficient[] = {tanks[I]->delay.coefficient...};
    const float increment[] = {tanks[I]->delay.increment...};
    const std::uint32_t length[] = {tanks[I]->mainLine.Length()...};
    const float lengthAsFloat[] = {static_cast<float>(length[I])...};
    // A line at least as long as the run, so that a frame's index wraps at most once.
    bool whole[] = {(tanks[I]->HasLines() && length[I] >= kMinDelay && length[I] >= m &&
                     m <= KzReverbTank::kMaxFrames)...};
    // Frame k's read finds a sample written before the run: a delay of 0 (the oldest sample, on
    // a line longer than the run) or of more than k.
    bool before[] = {(length[I] > m)...};
    const auto step = [&](auto i, std::uint32_t k) {
        d[i] = d[i] * coefficient[i] + increment[i];
        std::uint32_t b =
            d[i] >= 1.0f && d[i] < lengthAsFloat[i] ? static_cast<std::uint32_t>(d[i]) : 0u;
        if (b >= length[i]) {
            b = 0;
        }
        if (b != 0 && b < kMinDelay) {
            whole[i] = false;
        }
        before[i] &= b - 1u >= k;  // a delay of 0 wraps to the largest value
        back[i][k] = b;
    };
    if (m != 0 && m <= KzReverbTank::kMaxFrames && (KzSmootherSettled(tanks[I]->delay) && ...)) {
        // Every step gives each state back (same bits): one step's delay holds for the run.
        (step(std::integral_constant<std::uint32_t, I>{}, 0), ...);
        ((before[I] &= back[I][0] - 1u >= m - 1), ...);
        for (std::uint32_t k = 1; k < m; ++k) {
            ((back[I][k] = back[I][0]), ...);
        }
    } else {
        for (std::uint32_t k = 0; k < m && m <= KzReverbTank::kMaxFrames; ++k) {
            (step(std::integral_constant<std::uint32_t, I>{}, k), ...);
        }
    }
    ((wavefront[I] = whole[I]), ...);
    ((early[I] = whole[I] && before[I]), ...);
    ((whole[I] ? static_cast<void>(tanks[I]->delay.state = d[I]) : static_cast<void>(0)), ...);
}

// ---- Runs whose reads all come before the run's writes ----
//
// When no frame of a run reads what an earlier frame of the same run writes, the reads and the
// Schroeder allpass of the whole run go first, the sections then run as the wavefront on those
// inputs alone (their loop holds no scalar work), and the damping stage and the line writes go
// last. Each frame's operations are those of Input and Leave on the same values, four frames at
// a time where the lines' rings allow it.

// Input's read of the line at ring index at with whole delay b.
float ReadLine(const float* line, std::uint32_t length, std::uint32_t at, std::uint32_t b) {
    if (b == 0) {
        return line[at];
    }
    const std::uint32_t i = at >= b ? at - b : at + length - b;
    const std::uint32_t i1 = i == 0 ? length - 1 : i - 1;
    const float y0 = line[i];
    return (line[i1] - y0) * 0.0f + y0;
}

// The reads and the Schroeder allpass of m frames into x (Input's operations, in frame order),
// four frames a call of Four and the rest in Finish, so that a loop can take them a few frames
// ahead of where it needs them; x is zero from m to m + kLast after Finish (what the draining
// steps take in).
struct StagedReads {
    KzReverbTank* tank;
    const std::uint32_t* back;
    float* x;
    const float* line;
    std::uint32_t length;
    std::uint32_t at;  // frame k's write index, its read's origin
    float* diffuser;
    std::uint32_t diffuserLength;
    std::uint32_t position;
    float g;
    std::uint32_t k;  // the next frame to read
    bool steady;      // one whole delay, not zero, over the run's frames

    StagedReads(KzReverbTank& t, const std::uint32_t* delays, float* inputs, std::uint32_t m)
        : tank(&t),
          back(delays),
          x(inputs),
          line(t.mainLine.Ring()),
          length(t.mainLine.Length()),
          at(t.mainLine.Position()),
          diffuser(t.allpass.Ring()),
          diffuserLength(t.allpass.Length()),
          position(t.allpass.Position()),
          g(t.allpass.gain),
          k(0),
          steady(Steady(delays, m)) {}

    // Whether the delay holds over the run and is not zero: then Four need not look at each
    // frame's (a settled smoother, the usual case); one pass over the run instead of three
    // loads and compares a Four.
    static bool Steady(const std::uint32_t* delays, std::uint32_t m) {
        if (m == 0 || delays[0] == 0) {
            return false;
        }
        std::uint32_t differs = 0;
        for (std::uint32_t f = 1; f < m; ++f) {
            differs |= delays[f] ^ delays[0];
        }
        return differs == 0;
    }

    // Frames k to k + 3 (the caller's to know they lie below m).
    [[gnu::always_inline]] void Four() {
        const Lanes gains = KzSplat<Lanes>(g);
        const Lanes ad = KzSplat<Lanes>(KZ_ANTI_DENORMAL);
        // Four reads from consecutive indexes when the delay holds over them and neither the
        // four samples nor their older neighbours wrap around the ring; else one by one.
        Lanes r;
        const std::uint32_t b = back[k];
        const std::uint32_t i = at >= b ? at - b : at + length - b;
        if ((steady || (b != 0 && back[k + 1] == b && back[k + 2] == b && back[k + 3] == b)) &&
            i >= 1 && i + kLanes <= length) {
            const Lanes y0 = KzLoad<Lanes>(line + i);
            r = (KzLoad<Lanes>(line + i - 1) - y0) * 0.0f + y0;
        } else {
            for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
                std::uint32_t a = at + lane;
                if (a >= length) {
                    a -= length;
                }
                r[lane] = ReadLine(line, length, a, back[k + lane]);
            }
        }
        at += kLanes;  // the line is longer than the run, so one wrap at most
        if (at >= length) {
            at -= length;
        }
        // Four allpass steps at once when their samples lie in one stretch of the ring (each
        // was written a whole ring before, so none is one of the four writes).
        Lanes y;
        if (position + kLanes <= diffuserLength) {
            const Lanes a = KzLoad<Lanes>(diffuser + position);
            const Lanes v = (r + ad) - a * gains;
            KzStore(diffuser + position, v);
            y = (v * gains + a) + ad;
            position += kLanes;
            if (position == diffuserLength) {
                position = 0;
            }
        } else {
            for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
                const float a = diffuser[position];
                const float v = (r[lane] + KZ_ANTI_DENORMAL) - a * g;
                diffuser[position] = v;
                if (++position == diffuserLength) {
                    position = 0;
                }
                y[lane] = (v * g + a) + KZ_ANTI_DENORMAL;
            }
        }
        KzStore(x + k, y);
        k += kLanes;
    }

    // The frames from k to m one by one, the draining steps' zeros and the allpass's position.
    void Finish(std::uint32_t m) {
        for (; k < m; ++k) {
            const float r = ReadLine(line, length, at, back[k]);
            if (++at == length) {
                at = 0;
            }
            const float a = diffuser[position];
            const float v = (r + KZ_ANTI_DENORMAL) - a * g;
            diffuser[position] = v;
            if (++position == diffuserLength) {
                position = 0;
            }
            x[k] = (v * g + a) + KZ_ANTI_DENORMAL;
        }
        for (std::uint32_t t = m; t < m + kLast; ++t) {
            x[t] = 0.0f;
        }
        tank->allpass.SetPosition(position);
    }
};

void ReadAhead(KzReverbTank& tank, const std::uint32_t* back, float* x, std::uint32_t m) {
    StagedReads reads(tank, back, x, m);
    while (reads.k + kLanes <= m) {
        reads.Four();
    }
    reads.Finish(m);
}

// The sections of a tank over staged inputs: step t takes x[t] in, and frame f's output of the
// cascade lands in leaving[f + 1] (leaving[0] holds the previous run's last).
struct StagedTank {
    KzReverbTank& tank;
    const float* x;
    float* leaving;
    Lanes c2;
    Lanes c1;
    Lanes p[kVectors];
    Lanes q[kVectors];
    Lanes y;  // as WavefrontTank's

    StagedTank(KzReverbTank& t, const float* inputs, float* outputs)
        : tank(t),
          x(inputs),
          leaving(outputs),
          c2(KzSplat<Lanes>(t.a2)),
          c1(KzSplat<Lanes>(t.a1)),
          y() {
        for (std::uint32_t v = 0; v < kVectors; ++v) {
            for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
                p[v][lane] = t.p[SectionAt(v, lane)];
                q[v][lane] = t.q[SectionAt(v, lane)];
            }
        }
    }

    void Store() {
        for (std::uint32_t v = 0; v < kVectors; ++v) {
            for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
                tank.p[SectionAt(v, lane)] = p[v][lane];
                tank.q[SectionAt(v, lane)] = q[v][lane];
            }
        }
    }

    // As WavefrontTank::Section.
    template <bool kMasked, std::uint32_t V>
    Lanes Section(Lanes in, LaneMask active) {
        const Lanes next = c2 * in + q[V];
        const Lanes nextQ = c1 * (in - next) + p[V];
        const Lanes nextP = in - c2 * next;
        if constexpr (kMasked) {
            q[V] = Select(active, nextQ, q[V]);
            p[V] = Select(active, nextP, p[V]);
        } else {
            q[V] = nextQ;
            p[V] = nextP;
        }
        return next;
    }

    template <bool kMasked, std::uint32_t... V>
    [[gnu::always_inline]] float Sections(float x0, LaneMask active,
                                          std::integer_sequence<std::uint32_t, V...>) {
        Lanes in = ShiftUp(y, x0);
        ((in = Section<kMasked, V>(in, active)), ...);
        y = in;
        return y[kLanes - 1];
    }

    [[gnu::always_inline]] void FullStep(std::uint32_t t) {
        leaving[t - kLast + 1] = Sections<false>(x[t], LaneMask{}, kOrder);
    }

    [[gnu::always_inline]] void PartialStep(std::uint32_t t, std::uint32_t, LaneMask active) {
        const float out = Sections<true>(x[t], active, kOrder);
        if (t >= kLast) {
            leaving[t - kLast + 1] = out;
        }
    }
};

// Frames produced by nobody (the inputs are there already).
struct NoFeed {
    void Frame(std::uint32_t) {}
};

// Two staged tanks stepping together, their sections interleaved vector by vector, so that the
// two independent chains of a step sit side by side in the instruction stream. A full step also
// runs the feed's frame t - kLast (its chain beside theirs); the feed, a copy held in locals over
// the run, goes back to origin at the end.
template <typename Feed>
struct StagedPair {
    StagedTank a;
    StagedTank b;
    Feed feed;
    Feed& origin;

    void Store() {
        a.Store();
        b.Store();
        origin = feed;
    }

    template <bool kMasked, std::uint32_t... V>
    [[gnu::always_inline]] void Sections(std::uint32_t t, LaneMask active, float& outA, float& outB,
                                         std::integer_sequence<std::uint32_t, V...>) {
        Lanes inA = ShiftUp(a.y, a.x[t]);
        Lanes inB = ShiftUp(b.y, b.x[t]);
        ((inA = a.Section<kMasked, V>(inA, active), inB = b.Section<kMasked, V>(inB, active)), ...);
        a.y = inA;
        b.y = inB;
        outA = inA[kLanes - 1];
        outB = inB[kLanes - 1];
    }

    [[gnu::always_inline]] void FullStep(std::uint32_t t) {
        float outA;
        float outB;
        Sections<false>(t, LaneMask{}, outA, outB, kOrder);
        feed.Frame(t - kLast);
        a.leaving[t - kLast + 1] = outA;
        b.leaving[t - kLast + 1] = outB;
    }

    [[gnu::always_inline]] void PartialStep(std::uint32_t t, std::uint32_t, LaneMask active) {
        float outA;
        float outB;
        Sections<true>(t, active, outA, outB, kOrder);
        if (t >= kLast) {
            a.leaving[t - kLast + 1] = outA;
            b.leaving[t - kLast + 1] = outB;
        }
    }
};

// The damping stage and the line writes of m frames (Leave's operations): leaving as StagedTank
// fills it.
void WriteBack(KzReverbTank& tank, const float* h, const float* j, const float* leaving, float* out,
               std::uint32_t m) {
    float* line = tank.mainLine.Ring();
    const std::uint32_t length = tank.mainLine.Length();
    std::uint32_t position = tank.mainLine.Position();
    const float gain = tank.decay;
    const Lanes gains = KzSplat<Lanes>(gain);
    const Lanes ad = KzSplat<Lanes>(KZ_ANTI_DENORMAL);
    std::uint32_t k = 0;
    for (; k + kLanes <= m; k += kLanes) {
        const Lanes jk = KzLoad<Lanes>(j + k);
        const Lanes o =
            (gains - jk) * KzLoad<Lanes>(leaving + k + 1) + jk * KzLoad<Lanes>(leaving + k);
        const Lanes w = o + KzLoad<Lanes>(h + k) + ad;
        KzStore(out + k, o);
        if (position + kLanes <= length) {
            KzStore(line + position, w);
            position += kLanes;
            if (position == length) {
                position = 0;
            }
        } else {
            for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
                line[position] = w[lane];
                if (++position == length) {
                    position = 0;
                }
            }
        }
    }
    for (; k < m; ++k) {
        const float o = (gain - j[k]) * leaving[k + 1] + j[k] * leaving[k];
        line[position] = o + h[k] + KZ_ANTI_DENORMAL;
        if (++position == length) {
            position = 0;
        }
        out[k] = o;
    }
    tank.previous = leaving[m];
    tank.mainLine.SetPosition(position);
}

#if KZ_WIDE_VECTORS_BUILT
// Eight lanes: lanes 0 to 3 one tank as Lanes holds it, lanes 4 to 7 the other.
using WideLanes = float __attribute__((vector_size(32)));
using WideMask = std::int32_t __attribute__((vector_size(32)));

// Two tanks over staged inputs, as two StagedTanks in the halves of one vector:
// each lane's operations are StagedTank's on the same values.
struct WideStagedTank {
    KzReverbTank* tank[2];
    const float* x[2];
    float* leaving[2];
    WideLanes c2;
    WideLanes c1;
    WideLanes p[kVectors];
    WideLanes q[kVectors];
    WideLanes y;

    KZ_WIDE_VECTORS WideStagedTank(KzReverbTank& a, KzReverbTank& b, const float* xa,
                                   const float* xb, float* la, float* lb)
        : tank{&a, &b}, x{xa, xb}, leaving{la, lb}, y() {
        for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
            c2[lane] = a.a2;
            c2[kLanes + lane] = b.a2;
            c1[lane] = a.a1;
            c1[kLanes + lane] = b.a1;
        }
        for (std::uint32_t v = 0; v < kVectors; ++v) {
            for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
                p[v][lane] = a.p[SectionAt(v, lane)];
                q[v][lane] = a.q[SectionAt(v, lane)];
                p[v][kLanes + lane] = b.p[SectionAt(v, lane)];
                q[v][kLanes + lane] = b.q[SectionAt(v, lane)];
            }
        }
    }

    KZ_WIDE_VECTORS void Store() {
        for (std::uint32_t v = 0; v < kVectors; ++v) {
            for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
                tank[0]->p[SectionAt(v, lane)] = p[v][lane];
                tank[0]->q[SectionAt(v, lane)] = q[v][lane];
                tank[1]->p[SectionAt(v, lane)] = p[v][kLanes + lane];
                tank[1]->q[SectionAt(v, lane)] = q[v][kLanes + lane];
            }
        }
    }

    template <bool kMasked, std::uint32_t V>
    [[gnu::always_inline]] KZ_WIDE_VECTORS WideLanes Section(WideLanes in, WideMask active) {
        const WideLanes next = c2 * in + q[V];
        const WideLanes nextQ = c1 * (in - next) + p[V];
        const WideLanes nextP = in - c2 * next;
        if constexpr (kMasked) {
            q[V] =
                __builtin_bit_cast(WideLanes, (__builtin_bit_cast(WideMask, nextQ) & active) |
                                                  (__builtin_bit_cast(WideMask, q[V]) & ~active));
            p[V] =
                __builtin_bit_cast(WideLanes, (__builtin_bit_cast(WideMask, nextP) & active) |
                                                  (__builtin_bit_cast(WideMask, p[V]) & ~active));
        } else {
            q[V] = nextQ;
            p[V] = nextP;
        }
        return next;
    }

    // Each half's ShiftUp: {x0, y0, y1, y2, x4, y4, y5, y6}. after(integral_constant<V>) runs
    // after vector V, so that other work can sit between the vectors.
    template <bool kMasked, typename After, std::uint32_t... V>
    [[gnu::always_inline]] KZ_WIDE_VECTORS void Sections(
        std::uint32_t t, WideMask active, float& outA, float& outB, After&& after,
        std::integer_sequence<std::uint32_t, V...>) {
        WideLanes entering = {};
        entering[0] = x[0][t];
        entering[kLanes] = x[1][t];
        WideLanes in = __builtin_shufflevector(y, entering, 8, 0, 1, 2, 12, 4, 5, 6);
        ((in = Section<kMasked, V>(in, active), after(std::integral_constant<std::uint32_t, V>{})),
         ...);
        y = in;
        outA = in[kLanes - 1];
        outB = in[2 * kLanes - 1];
    }
};

// One reverb's two staged tanks as the halves of one vector (tank 1 in lanes 0 to 3, tank 2 in
// 4 to 7), its feed beside them in the full steps (a copy in locals that goes back to its origin
// at the end): StagedPair's steps with half the vector operations.
template <typename Feed>
struct WideStagedBoth {
    // Frames read this many ahead of the step that takes them in: the reads and allpass run in
    // the steps' loop beside the chains of the sections and the output stage, not before it.
    static constexpr std::uint32_t kReadLead = 8;

    WideStagedTank tanks;
    Feed feed;
    Feed* origin;
    StagedReads reads[2];
    std::uint32_t m;
    bool read;  // every frame read, the draining steps' zeros there

    // Both tanks' next four frames, or the rest of the run.
    [[gnu::always_inline]] KZ_WIDE_VECTORS void ReadOn() {
        if (reads[0].k + kLanes <= m) {
            reads[0].Four();
            reads[1].Four();
        } else {
            reads[0].Finish(m);
            reads[1].Finish(m);
            read = true;
        }
    }

    // Before the steps: the first frames.
    KZ_WIDE_VECTORS void ReadFirst() {
        while (!read && reads[0].k < kReadLead) {
            ReadOn();
        }
    }

    // Before the draining steps: whatever is left.
    KZ_WIDE_VECTORS void ReadRest() {
        while (!read) {
            ReadOn();
        }
    }

    KZ_WIDE_VECTORS void Store() {
        tanks.Store();
        *origin = feed;
    }

    // kTwo: a full step after the first, where a feed with a chain of its own over the frames
    // it readied (the reverb's output sections) has at least two of them waiting (every full
    // step readies two); elsewhere the step looks. kStarted: a full step after the second, where
    // such a feed's chain has taken its first frame (the second full step takes two).
    template <bool kMasked, bool kTwo = false, bool kStarted = false>
    [[gnu::always_inline]] KZ_WIDE_VECTORS void Step(std::uint32_t t, WideMask active) {
        if (!kMasked && !read && reads[0].k <= t + kReadLead) {
            ReadOn();
        }
        // Such a feed steps two of its frames between the section vectors: each then sits
        // beside a part of the tanks' chain in the instruction stream, instead of both chains'
        // operations in blocks of their own that the processor's queue cannot hold at once.
        bool two = kTwo;
        if constexpr (!kTwo && requires { feed.Section(); }) {
            two = feed.TwoReady();
        }
        const auto between = [&](auto v) {
            if constexpr (requires { feed.Section(); }) {
                if constexpr (decltype(v)::value == 1 || decltype(v)::value == 3) {
                    if (two) {
                        feed.template Section<kStarted>();
                    }
                }
            }
        };
        float out[2];
        tanks.Sections<kMasked>(t, active, out[0], out[1], between, kOrder);
        if (!kMasked) {
            feed.Frame(t - kLast);
            // A feed that takes the frames as they leave the cascade (the reverb's output stage)
            // gets them here, in frame order, after their feed frame.
            if constexpr (requires { feed.Left(t, out[0], out[1]); }) {
                feed.Left(t - kLast, out[0], out[1]);
            }
        }
        if (!kMasked || t >= kLast) {
            tanks.leaving[0][t - kLast + 1] = out[0];
            tanks.leaving[1][t - kLast + 1] = out[1];
        }
    }
};

// A step of filling or draining: the lanes of both halves that hold a frame as RunWavefront's.
template <typename Steps>
[[gnu::always_inline]] KZ_WIDE_VECTORS inline void PartialWideStep(std::uint32_t t, std::uint32_t m,
                                                                   Steps& steps) {
    const auto lo = static_cast<std::int32_t>(t >= m ? t - m + 1 : 0);
    const auto hi = static_cast<std::int32_t>(t < kLast ? t : kLast);
    const LaneMask half = Active(lo, hi);
    steps.template Step<true>(t, __builtin_shufflevector(half, half, 0, 1, 2, 3, 0, 1, 2, 3));
}

// RunWavefront's steps on vectors of eight lanes, the same four lanes of a step active in
// both halves.
template <typename Steps>
KZ_WIDE_VECTORS void RunWideSteps(std::uint32_t m, Steps& steps) {
    const std::uint32_t end = m + kLast;
    std::uint32_t t = 0;
    for (; t < kLast && t < end; ++t) {
        PartialWideStep(t, m, steps);
    }
    if (t < m) {
        steps.template Step<false>(t, WideMask{});
        ++t;
    }
    if (t < m) {
        steps.template Step<false, true>(t, WideMask{});
        ++t;
    }
    for (; t < m; ++t) {
        steps.template Step<false, true, true>(t, WideMask{});
    }
    steps.ReadRest();
    for (; t < end; ++t) {
        PartialWideStep(t, m, steps);
    }
    steps.Store();
}

// One reverb's steps with its tanks in the halves of one vector, their reads taken in the
// steps' loop a few frames ahead.
template <typename Feed>
KZ_WIDE_VECTORS __attribute__((flatten)) void RunWideStagedBoth(
    std::uint32_t m, KzReverbTank (&tanks)[2], Feed& feed,
    const std::uint32_t (&back)[2][KzReverbTank::kMaxFrames],
    float (&x)[2][KzReverbTank::kMaxFrames + kLast],
    float (&leaving)[2][KzReverbTank::kMaxFrames + 1]) {
    WideStagedBoth<Feed> both{
        WideStagedTank(tanks[0], tanks[1], x[0], x[1], leaving[0], leaving[1]),
        feed,
        &feed,
        {StagedReads(tanks[0], back[0], x[0], m), StagedReads(tanks[1], back[1], x[1], m)},
        m,
        false};
    both.ReadFirst();
    RunWideSteps(m, both);
}
#endif

// Both tanks of a pair whose reads all precede their writes, as the halves of one vector where
// `wide` (the caller's to know the processor has the wide loops); the feed's frames the full
// steps did not run go after the wavefront, before the writes read them.
template <typename Feed>
void RunStagedPair(KzReverbTank (&tanks)[2], Feed& feed, const float* h, const float* const (&j)[2],
                   float* const (&out)[2], const std::uint32_t (&back)[2][KzReverbTank::kMaxFrames],
                   std::uint32_t m, bool wide) {
    float x[2][KzReverbTank::kMaxFrames + kLast];
    float leaving[2][KzReverbTank::kMaxFrames + 1];
    for (std::uint32_t t = 0; t < 2; ++t) {
        leaving[t][0] = tanks[t].previous;
    }
#if KZ_WIDE_VECTORS_BUILT
    if (wide) {
        RunWideStagedBoth(m, tanks, feed, back, x, leaving);
    } else
#endif
    {
        (void)wide;
        for (std::uint32_t t = 0; t < 2; ++t) {
            ReadAhead(tanks[t], back[t], x[t], m);
        }
        RunWavefront(m, StagedPair<Feed>{StagedTank(tanks[0], x[0], leaving[0]),
                                         StagedTank(tanks[1], x[1], leaving[1]), feed, feed});
    }
    for (std::uint32_t k = m > kLast ? m - kLast : 0; k < m; ++k) {
        feed.Frame(k);
    }
    for (std::uint32_t t = 0; t < 2; ++t) {
        WriteBack(tanks[t], h, j[t], leaving[t], out[t], m);
    }
}

void RunFrames(KzReverbTank& tank, const float* h, const float* j, float* out, std::uint32_t m) {
    for (std::uint32_t k = 0; k < m; ++k) {
        out[k] = tank.Step(h[k], j[k]);
    }
}

}  // namespace

void KzReverbTank::Run(const float* h, const float* j, float* out, std::uint32_t m) {
    if (m == 0) {
        return;
    }
    KzReverbTank* const tanks[] = {this};
    std::uint32_t back[1][kMaxFrames];
    bool wavefront[1];
    bool early[1];
    WavefrontDelays(tanks, m, back, wavefront, early,
                    std::make_integer_sequence<std::uint32_t, 1>{});
    if (wavefront[0]) {
        RunWavefront(m, WavefrontTank(*this, h, j, out, back[0]));
    } else {
        RunFrames(*this, h, j, out, m);
    }
}

namespace {

template <typename Feed>
void RunPlanned(KzReverbTank (&tanks)[2], Feed& feed, const float* h, const float* const (&j)[2],
                float* const (&out)[2], const KzReverbTank::Plan& plan, bool wide) {
    const std::uint32_t m = plan.m;
    if (m == 0) {
        return;
    }
    if (plan.wavefront[0] && plan.wavefront[1] && plan.early[0] && plan.early[1]) {
        RunStagedPair(tanks, feed, h, j, out, plan.back, m, wide);
        return;
    }
    if constexpr (!std::is_same_v<Feed, NoFeed>) {
        Feed local = feed;
        for (std::uint32_t k = 0; k < m; ++k) {
            local.Frame(k);
        }
        feed = local;
    }
    if (plan.wavefront[0] && plan.wavefront[1]) {
        RunWavefront(m, WavefrontTank(tanks[0], h, j[0], out[0], plan.back[0]),
                     WavefrontTank(tanks[1], h, j[1], out[1], plan.back[1]));
        return;
    }
    for (std::uint32_t t = 0; t < 2; ++t) {
        if (plan.wavefront[t]) {
            RunWavefront(m, WavefrontTank(tanks[t], h, j[t], out[t], plan.back[t]));
        } else {
            RunFrames(tanks[t], h, j[t], out[t], m);
        }
    }
}

template <typename Feed>
void RunPairWith(KzReverbTank (&tanks)[2], Feed& feed, const float* h, const float* const (&j)[2],
                 float* const (&out)[2], std::uint32_t m) {
    if (m == 0) {
        return;
    }
    KzReverbTank::Plan plan;
    KzReverbTank::MakePlan(tanks, m, plan);
    RunPlanned(tanks, feed, h, j, out, plan, false);
}

}  // namespace

void KzReverbTank::MakePlan(KzReverbTank (&tanks)[2], std::uint32_t m, Plan& plan) {
    plan.m = m;
    KzReverbTank* const both[] = {&tanks[0], &tanks[1]};
    WavefrontDelays(both, m, plan.back, plan.wavefront, plan.early,
                    std::make_integer_sequence<std::uint32_t, 2>{});
}

template <typename Feed>
void KzReverbTank::RunPlannedFed(KzReverbTank (&tanks)[2], Feed& feed, const float* h,
                                 const float* const (&j)[2], float* const (&out)[2],
                                 const Plan& plan, bool wide) {
    RunPlanned(tanks, feed, h, j, out, plan, wide);
}

void KzReverbTank::RunPair(KzReverbTank (&tanks)[2], const float* h, const float* const (&j)[2],
                           float* const (&out)[2], std::uint32_t m) {
    NoFeed none;
    RunPairWith(tanks, none, h, j, out, m);
}

template <typename Feed>
void KzReverbTank::RunPairFed(KzReverbTank (&tanks)[2], Feed& feed, const float* h,
                              const float* const (&j)[2], float* const (&out)[2], std::uint32_t m) {
    RunPairWith(tanks, feed, h, j, out, m);
}

template void KzReverbTank::RunPairFed(KzReverbTank (&)[2], KzStereoReverbDecimator&, const float*,
                                       const float* const (&)[2], float* const (&)[2],
                                       std::uint32_t);
template void KzReverbTank::RunPlannedFed(KzReverbTank (&)[2], KzStereoReverbDecimator&,
                                          const float*, const float* const (&)[2],
                                          float* const (&)[2], const Plan&, bool);
template void KzReverbTank::RunPlannedFed(KzReverbTank (&)[2], KzStereoReverbFeed&, const float*,
                                          const float* const (&)[2], float* const (&)[2],
                                          const Plan&, bool);
template void KzReverbTank::RunPlannedFed(KzReverbTank (&)[2], KzStereoReverbSettledFeed&,
                                          const float*, const float* const (&)[2],
                                          float* const (&)[2], const Plan&, bool);
