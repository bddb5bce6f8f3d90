#include "kernel/blocks/shaper/oversampler.h"

#include <cstring>
#include <utility>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/sanitize_span.h"
#include "kernel/blocks/common/table_rates.h"

namespace {

// Factor, hB, hO, hI, latency.
struct FactorRow {
    std::uint32_t factor;
    std::uint32_t baseHistory;
    std::uint32_t overHistory;
    std::uint32_t midHistory;
    std::uint32_t latency;
};

constexpr FactorRow kFactors[] = {
    {1, 0, 0, 0, 1},
    {2, 4, 1, 0, 2},
    {4, 4, 1, 1, 3},
    {6, 5, 2, 1, 3},
};

const FactorRow* FindFactor(std::uint32_t factor) {
    for (const FactorRow& row : kFactors) {
        if (row.factor == factor) {
            return &row;
        }
    }
    return nullptr;
}

// Moves the last `keep` of the first `end` samples to the front.
void KeepTail(float* buffer, std::uint32_t end, std::uint32_t keep) {
    for (std::uint32_t i = 0; i < keep; ++i) {
        buffer[i] = buffer[end + i];
    }
}

// Adds a one-pole low-pass of h to each base frame, frame after frame.
struct AddLowPass {
    float* base;
    const float* h;
    float c;
    float b;
    std::uint32_t done = 0;

    void Through(std::uint32_t end) {
        float y = b;
        for (std::uint32_t i = done; i < end; ++i) {
            y = (y - h[i]) * c + h[i];
            base[i] += y;
        }
        b = y;
        done = end > done ? end : done;
    }
};

using Lanes = KzFloat4;
constexpr std::uint32_t kLanes = KzOversampler::kGroupFrames;
static_assert(sizeof(Lanes) == kLanes * sizeof(float), "one lane for each frame of a group");
// How far ahead of the group being interpolated the base frames are finished.
constexpr std::uint32_t kFinishAhead = 8;

// Phase k of four consecutive frames (one vector per phase, frame l in lane l) stored as the
// frames' outputs in order: output m of the group is phase m % N of frame m / N.
template <std::uint32_t N>
void StoreFramesInOrder(const Lanes (&phases)[N], float* group) {
    static_assert(N == 2 || N == 4 || N == 6);
    // Frames 0 and 1, then frames 2 and 3, of phases 0 and 1.
    const Lanes low01 = __builtin_shufflevector(phases[0], phases[1], 0, 4, 1, 5);
    const Lanes high01 = __builtin_shufflevector(phases[0], phases[1], 2, 6, 3, 7);
    if constexpr (N == 2) {
        KzStore(group, low01);
        KzStore(group + kLanes, high01);
    } else {
        const Lanes low23 = __builtin_shufflevector(phases[2], phases[3], 0, 4, 1, 5);
        const Lanes high23 = __builtin_shufflevector(phases[2], phases[3], 2, 6, 3, 7);
        if constexpr (N == 4) {
            KzStore(group, __builtin_shufflevector(low01, low23, 0, 1, 4, 5));
            KzStore(group + kLanes, __builtin_shufflevector(low01, low23, 2, 3, 6, 7));
            KzStore(group + 2 * kLanes, __builtin_shufflevector(high01, high23, 0, 1, 4, 5));
            KzStore(group + 3 * kLanes, __builtin_shufflevector(high01, high23, 2, 3, 6, 7));
        } else {
            const Lanes low45 = __builtin_shufflevector(phases[4], phases[5], 0, 4, 1, 5);
            const Lanes high45 = __builtin_shufflevector(phases[4], phases[5], 2, 6, 3, 7);
            KzStore(group, __builtin_shufflevector(low01, low23, 0, 1, 4, 5));
            KzStore(group + kLanes, __builtin_shufflevector(low45, low01, 0, 1, 6, 7));
            KzStore(group + 2 * kLanes, __builtin_shufflevector(low23, low45, 2, 3, 6, 7));
            KzStore(group + 3 * kLanes, __builtin_shufflevector(high01, high23, 0, 1, 4, 5));
            KzStore(group + 4 * kLanes, __builtin_shufflevector(high45, high01, 0, 1, 6, 7));
            KzStore(group + 5 * kLanes, __builtin_shufflevector(high23, high45, 2, 3, 6, 7));
        }
    }
}

// The phases of one group of four frames, put through `shape` and stored in the frames' order.
template <std::uint32_t N, class Shape>
void ShapeAndStore(Lanes (&phases)[N], float* group, Shape shape) {
    for (std::uint32_t k = 0; k < N; ++k) {
        phases[k] = shape(phases[k]);
    }
    StoreFramesInOrder<N>(phases, group);
}

// Interpolates whole groups of four frames: each phase for the group's four frames side by side
// in one vector (frame l in lane l), put through `shape`, then stored in the frames' order.
// Every output is the same sum as InterpolateFrames forms, term by term in the same order; the
// lanes only run independent outputs side by side. Before each group finish.Through(end)
// finishes the base frames up to `end`, kFinishAhead frames beyond the group's last (at most n):
// the frames a group reads were stored a few groups before, so that its loads do not wait on
// stores still in flight. Groups from `first` on; answers the frames done.
// With Compact the taps are read one value a tap (`taps`, tap j of phase k at j x kMaxFactor + k)
// and spread over the lanes; otherwise as vectors from `groupTaps` (KzOversampler's layouts).
template <std::uint32_t N, std::uint32_t T, bool Compact, class Finish, class Shape>
std::uint32_t InterpolateGroups(const float* groupTaps, const float* newest, float* over,
                                std::uint32_t first, std::uint32_t groups, std::uint32_t n,
                                Finish& finish, Shape shape) {
    constexpr std::uint32_t kStride =
        Compact ? KzOversampler::kMaxFactor : kLanes * KzOversampler::kMaxFactor;
    constexpr std::uint32_t kStep = Compact ? 1 : kLanes;
    const auto tap = [&](std::uint32_t at) {
        if constexpr (Compact) {
            return KzSplat<Lanes>(groupTaps[at]);
        } else {
            return KzLoad<Lanes>(groupTaps + at);
        }
    };
    for (std::uint32_t g = first; g < groups; ++g) {
        const std::uint32_t ahead = kLanes * (g + 1) + kFinishAhead;
        finish.Through(ahead < n ? ahead : n);
        const float* x = newest + kLanes * g;
        Lanes phases[N];
        const Lanes x0 = KzLoad<Lanes>(x);
        for (std::uint32_t k = 0; k < N; ++k) {
            phases[k] = Lanes{} + tap(kStep * k) * x0;
        }
        for (std::uint32_t j = 1; j < T; ++j) {
            const Lanes xj = KzLoad<Lanes>(x - j);
            for (std::uint32_t k = 0; k < N; ++k) {
                phases[k] += tap(j * kStride + kStep * k) * xj;
            }
        }
        ShapeAndStore<N>(phases, over + N * kLanes * g, shape);
    }
    return kLanes * groups;
}

// Eight frames side by side (frame l in lane l), for the loops built for 32 vector registers.
using Lanes8 = float __attribute__((vector_size(32)));

// Two groups' phases (group A's frames in the low halves, B's in the high ones) stored as
// StoreFramesInOrder stores each group, A's at `group` and B's after it: its shuffles within each
// half, so that one 256-bit shuffle does what two 128-bit ones and the split did.
template <std::uint32_t N>
void StoreFramePairsInOrder(const Lanes8 (&phases)[N], float* group) {
    static_assert(N == 2 || N == 4 || N == 6);
    float* const other = group + N * kLanes;
    const auto store = [&](std::uint32_t at, Lanes8 v) {
        std::memcpy(group + at, &v, sizeof(Lanes));
        std::memcpy(other + at, reinterpret_cast<const float*>(&v) + kLanes, sizeof(Lanes));
    };
    const Lanes8 low01 = __builtin_shufflevector(phases[0], phases[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const Lanes8 high01 = __builtin_shufflevector(phases[0], phases[1], 2, 10, 3, 11, 6, 14, 7, 15);
    if constexpr (N == 2) {
        store(0, low01);
        store(kLanes, high01);
    } else {
        const Lanes8 low23 =
            __builtin_shufflevector(phases[2], phases[3], 0, 8, 1, 9, 4, 12, 5, 13);
        const Lanes8 high23 =
            __builtin_shufflevector(phases[2], phases[3], 2, 10, 3, 11, 6, 14, 7, 15);
        if constexpr (N == 4) {
            store(0, __builtin_shufflevector(low01, low23, 0, 1, 8, 9, 4, 5, 12, 13));
            store(kLanes, __builtin_shufflevector(low01, low23, 2, 3, 10, 11, 6, 7, 14, 15));
            store(2 * kLanes, __builtin_shufflevector(high01, high23, 0, 1, 8, 9, 4, 5, 12, 13));
            store(3 * kLanes, __builtin_shufflevector(high01, high23, 2, 3, 10, 11, 6, 7, 14, 15));
        } else {
            const Lanes8 low45 =
                __builtin_shufflevector(phases[4], phases[5], 0, 8, 1, 9, 4, 12, 5, 13);
            const Lanes8 high45 =
                __builtin_shufflevector(phases[4], phases[5], 2, 10, 3, 11, 6, 14, 7, 15);
            store(0, __builtin_shufflevector(low01, low23, 0, 1, 8, 9, 4, 5, 12, 13));
            store(kLanes, __builtin_shufflevector(low45, low01, 0, 1, 10, 11, 4, 5, 14, 15));
            store(2 * kLanes, __builtin_shufflevector(low23, low45, 2, 3, 10, 11, 6, 7, 14, 15));
            store(3 * kLanes, __builtin_shufflevector(high01, high23, 0, 1, 8, 9, 4, 5, 12, 13));
            store(4 * kLanes, __builtin_shufflevector(high45, high01, 0, 1, 10, 11, 4, 5, 14, 15));
            store(5 * kLanes, __builtin_shufflevector(high23, high45, 2, 3, 10, 11, 6, 7, 14, 15));
        }
    }
}

// InterpolateGroups two groups at a time: each phase's sums for eight frames in the lanes of one
// 256-bit vector, the same sums term by term in the same order, which halves the interpolator's
// multiplies and adds. The curve then shapes the eight lanes at once (each lane's operations are
// the four-lane ones) and each half is stored as its group of four. Answers the groups done.
// The taps are read one value a tap (`taps`, tap j of phase k at j x kMaxFactor + k).
template <std::uint32_t N, std::uint32_t T, class Finish, class Shape>
std::uint32_t InterpolateGroupPairs(const float* taps, const float* newest, float* over,
                                    std::uint32_t n, Finish& finish, Shape shape) {
    constexpr std::uint32_t kStride = KzOversampler::kMaxFactor;
    constexpr std::uint32_t kPair = 2 * kLanes;
    const std::uint32_t pairs = n / kPair;
    for (std::uint32_t g = 0; g < pairs; ++g) {
        const std::uint32_t ahead = kPair * (g + 1) + kFinishAhead;
        finish.Through(ahead < n ? ahead : n);
        const float* x = newest + kPair * g;
        // (Loaded in place: a function that hands a 256-bit vector back would be built for SSE2.)
        Lanes8 phases[N];
        Lanes8 x0;
        std::memcpy(&x0, x, sizeof x0);
        for (std::uint32_t k = 0; k < N; ++k) {
            phases[k] = Lanes8{} + taps[k] * x0;
        }
        for (std::uint32_t j = 1; j < T; ++j) {
            Lanes8 xj;
            std::memcpy(&xj, x - j, sizeof xj);
            for (std::uint32_t k = 0; k < N; ++k) {
                phases[k] += taps[j * kStride + k] * xj;
            }
        }
        for (std::uint32_t k = 0; k < N; ++k) {
            phases[k] = shape(phases[k]);
        }
        StoreFramePairsInOrder<N>(phases, over + N * kPair * g);
    }
    return 2 * pairs;
}

// The frames x - J of eight frames x (lane l: frame l - J), from the eight frames before them
// (`earlier`) and the eight themselves (`frames`).
template <std::uint32_t J>
Lanes8 FramesBack(Lanes8 earlier, Lanes8 frames) {
    static_assert(J < 8);
    return __builtin_shufflevector(earlier, frames, 8 - J, 9 - J, 10 - J, 11 - J, 12 - J, 13 - J,
                                   14 - J, 15 - J);
}

// Lanes 8 - K to 7 from lanes 0 to K - 1 of v (the others lane 0's value, never read).
template <std::uint32_t K>
Lanes8 MovedToTheTop(Lanes8 v) {
    static_assert(K >= 1 && K <= 8);
    constexpr auto from = [](int l) { return l >= 8 - static_cast<int>(K) ? l - (8 - K) : 0; };
    return __builtin_shufflevector(v, v, from(0), from(1), from(2), from(3), from(4), from(5),
                                   from(6), from(7));
}

// InterpolateGroupPairs with the bias low-pass (AddLowPass) finishing the base frames: each
// pair's eight frames are finished a pair ahead and put together in a register (each frame the
// same sum f + y as Through forms, and stored to the base buffer as before), and every tap's
// frames are taken from that register and the one of the pair before (for the first pair, the
// history loaded). The interpolator then no longer loads frames that the low-pass has just
// stored one at a time, a load that cannot take them from the stores and waited for them to
// reach the cache. Each phase is the same sum, term by term in the same order. Answers the
// groups done, the low-pass left at the end of the last pair.
template <std::uint32_t N, std::uint32_t T, class Shape>
std::uint32_t InterpolateGroupPairs(const float* taps, const float* newest, float* over,
                                    std::uint32_t n, AddLowPass& lowPass, Shape shape) {
    static_assert(T >= 2 && T - 1 <= 8);
    constexpr std::uint32_t kStride = KzOversampler::kMaxFactor;
    constexpr std::uint32_t kPair = 2 * kLanes;
    const std::uint32_t pairs = n / kPair;
    if (pairs == 0 || lowPass.done != 0) {
        return 0;
    }
    float* const base = lowPass.base;
    const float* const h = lowPass.h;
    const float c = lowPass.c;
    float y = lowPass.b;
    // Through's steps on the eight frames from `at`, answering them finished.
    const auto finishPair = [&](std::uint32_t at) {
        float ys[kPair];
        for (std::uint32_t l = 0; l < kPair; ++l) {
            y = (y - h[at + l]) * c + h[at + l];
            ys[l] = y;
        }
        const Lanes8 lows = {ys[0], ys[1], ys[2], ys[3], ys[4], ys[5], ys[6], ys[7]};
        Lanes8 frames;
        std::memcpy(&frames, base + at, sizeof frames);
        frames = frames + lows;
        std::memcpy(base + at, &frames, sizeof frames);
        return frames;
    };
    Lanes8 frames = finishPair(0);
    // The history the first pair's taps reach back into, in the top T - 1 lanes.
    Lanes8 earlier;
    std::memcpy(&earlier, newest - (T - 1), sizeof earlier);
    earlier = MovedToTheTop<T - 1>(earlier);
    for (std::uint32_t g = 0; g < pairs; ++g) {
        const Lanes8 next = g + 1 < pairs ? finishPair(kPair * (g + 1)) : frames;
        Lanes8 phases[N];
        for (std::uint32_t k = 0; k < N; ++k) {
            phases[k] = Lanes8{} + taps[k] * frames;
        }
        [&]<std::uint32_t... J>(std::integer_sequence<std::uint32_t, J...>) {
            (
                [&] {
                    const Lanes8 xj = FramesBack<J + 1>(earlier, frames);
                    for (std::uint32_t k = 0; k < N; ++k) {
                        phases[k] += taps[(J + 1) * kStride + k] * xj;
                    }
                }(),
                ...);
        }
        (std::make_integer_sequence<std::uint32_t, T - 1>{});
        for (std::uint32_t k = 0; k < N; ++k) {
            phases[k] = shape(phases[k]);
        }
        StoreFramePairsInOrder<N>(phases, over + N * kPair * g);
        earlier = frames;
        frames = next;
    }
    lowPass.b = y;
    lowPass.done = kPair * pairs;
    return 2 * pairs;
}

// The groups of a block, two at a time where Pairs, then one at a time; where Pairs (the loops
// built for 32 vector registers) the taps one value a tap, otherwise laid out for a group.
template <bool Pairs, std::uint32_t N, std::uint32_t T, class Finish, class Shape>
std::uint32_t InterpolateAllGroups(const float* taps, const float* newest, float* over,
                                   std::uint32_t n, Finish& finish, Shape shape) {
    std::uint32_t first = 0;
    if constexpr (Pairs) {
        first = InterpolateGroupPairs<N, T>(taps, newest, over, n, finish, shape);
    }
    return InterpolateGroups<N, T, Pairs>(taps, newest, over, first, n / kLanes, n, finish, shape);
}

// Interpolates frames [from, to) one output at a time: phase k of frame i is
// 0 + row_k[0] x[i] + row_k[1] x[i - 1] + ..., summed in that order.
void InterpolateFrames(const KzOversamplingTable& t, const float* newest, float* over,
                       std::uint32_t from, std::uint32_t to) {
    const std::uint32_t factor = t.factor;
    const std::uint32_t taps = t.taps;
    for (std::uint32_t i = from; i < to; ++i) {
        const float* x = newest + i;
        float* phases = over + factor * i;
        for (std::uint32_t k = 0; k < factor; ++k) {
            const float* row = t.rows + k * taps;
            float sum = 0.0f;
            for (std::uint32_t j = 0; j < taps; ++j) {
                sum += row[j] * *(x - j);
            }
            phases[k] = sum;
        }
    }
}

}  // namespace

bool KzIsOversamplingFactor(std::uint32_t factor) {
    return FindFactor(factor) != nullptr;
}

bool KzFindOversamplingSetup(std::uint32_t factor, float rate, KzOversamplingSetup& setup) {
    const FactorRow* row = FindFactor(factor);
    if (row == nullptr) {
        return false;
    }
    const KzOversamplingTable* table = nullptr;
    if (factor > 1) {
        std::uint32_t rateIndex = 0;
        if (!KzTableRateIndex(rate, rateIndex)) {
            return false;
        }
        table = KzFindOversamplingTable(factor, rateIndex);
        if (table == nullptr) {
            return false;
        }
    }
    setup = KzOversamplingSetup{row->factor,     row->baseHistory, row->overHistory,
                                row->midHistory, row->latency,     table};
    return true;
}

std::uint32_t KzThirdBandStage::Sanitize() {
    return KzSanitizeValue(a, KZ_ANTI_DENORMAL) + KzSanitizeValue(b, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(c, KZ_ANTI_DENORMAL) + KzSanitizeValue(x0Prev, KZ_ANTI_DENORMAL);
}

void KzOversampler::Reset() {
    KzFillSpan(base_, KZ_ANTI_DENORMAL);
    KzFillSpan(over_, KZ_ANTI_DENORMAL);
    KzFillSpan(mid_, KZ_ANTI_DENORMAL);
    half1_.Reset();
    half2_.Reset();
    third_.Reset();
}

std::uint32_t KzOversampler::Sanitize() {
    return KzSanitizeSpan(base_, 0.0f) + KzSanitizeSpan(over_, 0.0f) + KzSanitizeSpan(mid_, 0.0f) +
           half1_.Sanitize() + half2_.Sanitize() + third_.Sanitize();
}

void KzOversampler::SetSetup(const KzOversamplingSetup& setup) {
    setup_ = setup;
    // Every lane of vector k (tap j) holds the tap of phase k, for the four frames of a group.
    if (setup.table != nullptr) {
        const KzOversamplingTable& t = *setup.table;
        for (std::uint32_t j = 0; j < t.taps && j < KZ_OVERSAMPLING_MAX_TAPS; ++j) {
            for (std::uint32_t m = 0; m < kLanes * t.factor && m < kLanes * kMaxFactor; ++m) {
                groupTaps_[j * kLanes * kMaxFactor + m] = t.Tap(m / kLanes, j);
            }
            for (std::uint32_t k = 0; k < t.factor && k < kMaxFactor; ++k) {
                taps_[j * kMaxFactor + k] = t.Tap(k, j);
            }
        }
    }
}

namespace {

// Samples that Upsample leaves as the interpolator forms them.
constexpr auto kUnshaped = [](auto v) { return v; };

// Base frames that are finished before Upsample is called.
struct Finished {
    void Through(std::uint32_t) {}
};

}  // namespace

template <bool Pairs, class Finish, class Shape>
float* KzOversampler::UpsampleAfter(std::uint32_t n, Finish& finish, Shape shape) {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    const KzOversamplingSetup s = setup_;
    float* const over = over_ + s.overHistory;
    const float* const newest = base_ + s.baseHistory;
    if (s.table == nullptr) {
        // Factor 1: the curve runs on the base frames themselves.
        finish.Through(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            over[i] = newest[i];
        }
        KzShapeInPlace(over, n, shape);
        return over;
    }
    const KzOversamplingTable& t = *s.table;
    std::uint32_t done = 0;
    // The loops built for 32 vector registers (Pairs) spread each tap over the lanes as they
    // load it, from taps_ (three lines); the SSE2 loops load it spread, from groupTaps_.
    const float* const taps = Pairs ? taps_ : groupTaps_;
    if (t.factor == 2 && t.taps == 5) {
        done = InterpolateAllGroups<Pairs, 2, 5>(taps, newest, over, n, finish, shape);
    } else if (t.factor == 4 && t.taps == 5) {
        done = InterpolateAllGroups<Pairs, 4, 5>(taps, newest, over, n, finish, shape);
    } else if (t.factor == 6 && t.taps == 6) {
        done = InterpolateAllGroups<Pairs, 6, 6>(taps, newest, over, n, finish, shape);
    }
    finish.Through(n);
    InterpolateFrames(t, newest, over, done, n);
    KzShapeInPlace(over + t.factor * done, t.factor * (n - done), shape);
    KeepTail(base_, n, s.baseHistory);
    return over;
}

float* KzOversampler::Upsample(std::uint32_t n) {
    Finished finished;
    return UpsampleAfter<false>(n, finished, kUnshaped);
}

float* KzOversampler::Upsample(std::uint32_t n, const float* h, float c, float& b,
                               KzShaperCurve& curve) {
    return wide_ ? UpsampleThroughWide(n, h, c, b, curve)
                 : UpsampleThrough<false>(n, h, c, b, curve);
}

// The interpolator's loop holds the group's phases, the taps it reads and the curve's constants;
// with 32 vector registers none of them goes to the stack, and the three-operand forms save the
// copies (the oversampled shaper 0x103 about 18% faster). Everything below is inlined into it,
// so that it is all built for those processors.
KZ_WIDE_VECTORS __attribute__((flatten)) float* KzOversampler::UpsampleThroughWide(
    std::uint32_t n, const float* h, float c, float& b, KzShaperCurve& curve) {
    return UpsampleThrough<true>(n, h, c, b, curve);
}

template <bool Pairs, class Finish>
float* KzOversampler::UpsampleShaped(std::uint32_t n, Finish& finish, KzShaperCurve& curve) {
    float* over = nullptr;
    if (!curve.WithStatelessShape(
            [&](auto shape) { over = UpsampleAfter<Pairs>(n, finish, shape); })) {
        over = UpsampleAfter<Pairs>(n, finish, kUnshaped);
        const std::uint32_t frames = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
        curve.Run(over, Factor() * frames, Factor());
    }
    return over;
}

template <bool Pairs>
float* KzOversampler::UpsampleThrough(std::uint32_t n, const float* h, float c, float& b,
                                      KzShaperCurve& curve) {
    AddLowPass lowPass{Base(), h, c, b};
    float* const over = UpsampleShaped<Pairs>(n, lowPass, curve);
    b = lowPass.b;
    return over;
}

namespace {

// Two AddLowPasses stepped frame by frame in one loop, each in its own order: two recursions
// side by side where one waited alone.
struct AddTwoLowPasses {
    AddLowPass& first;
    AddLowPass& second;
    std::uint32_t done = 0;

    void Through(std::uint32_t end) {
        const float* const g = first.h;
        const float* const h = second.h;
        float* const base = first.base;
        float* const otherBase = second.base;
        const float c = first.c;
        const float d = second.c;
        float y = first.b;
        float z = second.b;
        for (std::uint32_t i = done; i < end; ++i) {
            y = (y - g[i]) * c + g[i];
            base[i] += y;
            z = (z - h[i]) * d + h[i];
            otherBase[i] += z;
        }
        first.b = y;
        second.b = z;
        done = end > done ? end : done;
    }
};

}  // namespace

void KzOversampler::UpsampleBeside(KzOversampler& other, std::uint32_t n, const float* h, float c,
                                   float& b, KzShaperCurve& curve, const float* otherH,
                                   float otherC, float& otherB, KzShaperCurve& otherCurve) {
    if (!wide_ || !other.wide_) {
        Upsample(n, h, c, b, curve);
        other.Upsample(n, otherH, otherC, otherB, otherCurve);
        return;
    }
    UpsampleBesideWide(other, n, h, c, b, curve, otherH, otherC, otherB, otherCurve);
}

KZ_WIDE_VECTORS __attribute__((flatten)) void KzOversampler::UpsampleBesideWide(
    KzOversampler& other, std::uint32_t n, const float* h, float c, float& b, KzShaperCurve& curve,
    const float* otherH, float otherC, float& otherB, KzShaperCurve& otherCurve) {
    AddLowPass mine{Base(), h, c, b};
    AddLowPass theirs{other.Base(), otherH, otherC, otherB};
    AddTwoLowPasses both{mine, theirs};
    UpsampleShaped<true>(n, both, curve);
    b = mine.b;
    otherB = theirs.b;
    Finished finished;
    other.UpsampleShaped<true>(n, finished, otherCurve);
}

namespace {

// What Downsample passes its frames through when nothing follows the decimators.
struct NoStep {
    float Step(float x) { return x; }
};

// The factor-6 decimators (Steps: KzSixfoldDecimation or KzSixfoldDecimationLanes) in one loop
// with post.Step, as KzRunStageCascade runs two stages: the recursions overlap.
template <class Steps, class Post>
void ThirdBandCascadeThrough(KzThirdBandStage& first, KzHalfBandStage& second, const float* in,
                             float* mid, float* out, std::uint32_t n, Post& post) {
    Steps steps(first, second, in, mid);
    Post after = post;
    const auto thirdBand = [&](std::uint32_t i) { return steps.ThirdBand(i); };
    const auto halfBand = [&](Lanes sums) { return steps.HalfBand(sums); };
    // The half-band steps run kAhead frames behind the third-band steps and the post steps
    // kPostBehind more frames behind (through `out`), so that each pass finds their inputs ready
    // instead of waiting on the frame's whole feed-forward path; each stage still takes its
    // frames in order. Two frames in the SSE2 loop; four where 32 registers hold the sums (3 to
    // 4% faster than two there, six no better). The post steps three frames behind rather than
    // one: the SSE2 loop 2 to 3% faster, the wide one 1%.
    constexpr std::uint32_t kAhead = std::is_same_v<Steps, KzSixfoldDecimationLanes> ? 4 : 2;
    constexpr std::uint32_t kPostBehind = 3;
    if (n <= kAhead) {
        for (std::uint32_t i = 0; i < n; ++i) {
            out[i] = after.Step(halfBand(thirdBand(i)));
        }
    } else {
        Lanes ahead[kAhead];
        for (std::uint32_t i = 0; i < kAhead; ++i) {
            ahead[i] = thirdBand(i);
        }
        for (std::uint32_t i = kAhead; i < n; ++i) {
            const Lanes sums = thirdBand(i);
            out[i - kAhead] = halfBand(ahead[0]);
            for (std::uint32_t j = 0; j + 1 < kAhead; ++j) {
                ahead[j] = ahead[j + 1];
            }
            ahead[kAhead - 1] = sums;
            if (i >= kAhead + kPostBehind) {
                out[i - kAhead - kPostBehind] = after.Step(out[i - kAhead - kPostBehind]);
            }
        }
        for (std::uint32_t j = 0; j < kAhead; ++j) {
            out[n - kAhead + j] = halfBand(ahead[j]);
        }
        for (std::uint32_t i = n >= kAhead + kPostBehind ? n - kAhead - kPostBehind : 0; i < n;
             ++i) {
            out[i] = after.Step(out[i]);
        }
    }
    post = after;
    steps.Store(first, second);
}

}  // namespace

template <class Sixfold, class Post>
void KzOversampler::DownsampleThrough(std::uint32_t n, float* out, Post& post) {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    const KzOversamplingSetup s = setup_;
    // The table decides the factor, so that the sizes always match what Upsample wrote.
    const std::uint32_t factor = Factor();
    switch (factor) {
        case 2: {
            KzHalfBandStage half = half1_;
            Post after = post;
            for (std::uint32_t k = 0; k < n; ++k) {
                out[k] = after.Step(half.Step(over_[2 * k], over_[2 * k + 1]));
            }
            half1_ = half;
            post = after;
            break;
        }
        case 4: {
            KzRunStageCascade(half1_, half2_, over_, mid_, out, n);
            Post after = post;
            for (std::uint32_t k = 0; k < n; ++k) {
                out[k] = after.Step(out[k]);
            }
            post = after;
            break;
        }
        case 6:
            static_assert(6 * KZ_BLOCK_FRAMES + 3 <= kOverFrames, "room for the lanes read past");
            ThirdBandCascadeThrough<Sixfold>(third_, half1_, over_, mid_, out, n, post);
            break;
        default: {
            Post after = post;
            for (std::uint32_t i = 0; i < n; ++i) {
                out[i] = after.Step(over_[i]);
            }
            post = after;
            break;
        }
    }
    KeepTail(over_, factor * n, s.overHistory);
}

void KzOversampler::KeepOversampledTail(std::uint32_t used) {
    KeepTail(over_, used, setup_.overHistory);
}

void KzOversampler::Downsample(std::uint32_t n, float* out) {
    NoStep none;
    DownsampleThrough<KzSixfoldDecimation>(n, out, none);
}

void KzOversampler::Downsample(std::uint32_t n, float* out, KzDcBlocker& dc) {
    if (wide_) {
        DownsampleDcWide(n, out, dc);
        return;
    }
    KzDcBlocker::Steps steps = dc.Begin();
    DownsampleThrough<KzSixfoldDecimation>(n, out, steps);
    dc.End(steps);
}

// With the half-band stage's branches in lanes (KzHalfBandLanes).
KZ_WIDE_VECTORS __attribute__((flatten)) void KzOversampler::DownsampleDcWide(std::uint32_t n,
                                                                              float* out,
                                                                              KzDcBlocker& dc) {
    KzDcBlocker::Steps steps = dc.Begin();
    DownsampleThrough<KzSixfoldDecimationLanes>(n, out, steps);
    dc.End(steps);
}
