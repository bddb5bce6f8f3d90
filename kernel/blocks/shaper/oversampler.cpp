#include "kernel/blocks/shaper/oversampler.h"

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

using Lanes = KzFloat4;
constexpr std::uint32_t kLanes = KzOversampler::kGroupFrames;
static_assert(sizeof(Lanes) == kLanes * sizeof(float), "one lane for each frame of a group");

// From the samples of four consecutive frames, the frame of each lane of vector V of the group:
// output 4 V + l belongs to frame (4 V + l) / N.
template <std::uint32_t N, std::uint32_t V>
Lanes FrameOfLanes(Lanes x) {
    return __builtin_shufflevector(x, x, (4 * V) / N, (4 * V + 1) / N, (4 * V + 2) / N,
                                   (4 * V + 3) / N);
}

// Interpolates whole groups of four frames, N vectors of outputs per group. Every output is the
// same sum as InterpolateFrames forms, term by term in the same order; the lanes only run
// independent outputs side by side. Answers the frames done.
template <std::uint32_t N, std::uint32_t T>
std::uint32_t InterpolateGroups(const float* groupTaps, const float* newest, float* over,
                                std::uint32_t groups) {
    constexpr std::uint32_t kStride = kLanes * KzOversampler::kMaxFactor;
    Lanes taps[T][N];
    for (std::uint32_t j = 0; j < T; ++j) {
        for (std::uint32_t v = 0; v < N; ++v) {
            taps[j][v] = KzLoad<Lanes>(groupTaps + j * kStride + kLanes * v);
        }
    }
    for (std::uint32_t g = 0; g < groups; ++g) {
        const float* x = newest + kLanes * g;
        float* group = over + N * kLanes * g;
        [&]<std::uint32_t... V>(std::integer_sequence<std::uint32_t, V...>) {
            Lanes sums[N];
            const Lanes x0 = KzLoad<Lanes>(x);
            ((sums[V] = Lanes{} + taps[0][V] * FrameOfLanes<N, V>(x0)), ...);
            for (std::uint32_t j = 1; j < T; ++j) {
                const Lanes xj = KzLoad<Lanes>(x - j);
                ((sums[V] += taps[j][V] * FrameOfLanes<N, V>(xj)), ...);
            }
            (KzStore(group + kLanes * V, sums[V]), ...);
        }
        (std::make_integer_sequence<std::uint32_t, N>{});
    }
    return kLanes * groups;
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
    // Lane l of vector v (tap j) of a group of four frames holds output (4 v + l): phase
    // (4 v + l) % N of frame (4 v + l) / N.
    if (setup.table != nullptr) {
        const KzOversamplingTable& t = *setup.table;
        for (std::uint32_t j = 0; j < t.taps && j < KZ_OVERSAMPLING_MAX_TAPS; ++j) {
            for (std::uint32_t m = 0; m < kLanes * t.factor && m < kLanes * kMaxFactor; ++m) {
                groupTaps_[j * kLanes * kMaxFactor + m] = t.Tap(m % t.factor, j);
            }
        }
    }
}

float* KzOversampler::Upsample(std::uint32_t n) {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    const KzOversamplingSetup s = setup_;
    float* const over = over_ + s.overHistory;
    const float* const newest = base_ + s.baseHistory;
    if (s.table == nullptr) {
        // Factor 1: the curve runs on the base frames themselves.
        for (std::uint32_t i = 0; i < n; ++i) {
            over[i] = newest[i];
        }
        return over;
    }
    const KzOversamplingTable& t = *s.table;
    const std::uint32_t groups = n / kLanes;
    std::uint32_t done = 0;
    if (t.factor == 2 && t.taps == 5) {
        done = InterpolateGroups<2, 5>(groupTaps_, newest, over, groups);
    } else if (t.factor == 4 && t.taps == 5) {
        done = InterpolateGroups<4, 5>(groupTaps_, newest, over, groups);
    } else if (t.factor == 6 && t.taps == 6) {
        done = InterpolateGroups<6, 6>(groupTaps_, newest, over, groups);
    }
    InterpolateFrames(t, newest, over, done, n);
    KeepTail(base_, n, s.baseHistory);
    return over;
}

void KzOversampler::Downsample(std::uint32_t n, float* out) {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    const KzOversamplingSetup s = setup_;
    // The table decides the factor, so that the sizes always match what Upsample wrote.
    const std::uint32_t factor = Factor();
    switch (factor) {
        case 2:
            half1_.Run(over_, out, n);
            break;
        case 4:
            KzRunStageCascade(half1_, half2_, over_, mid_, out, n);
            break;
        case 6:
            KzRunStageCascade(third_, half1_, over_, mid_, out, n);
            break;
        default:
            for (std::uint32_t i = 0; i < n; ++i) {
                out[i] = over_[i];
            }
            break;
    }
    KeepTail(over_, factor * n, s.overHistory);
}
