#include "kernel/blocks/shaper/oversampler.h"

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

float* KzOversampler::Upsample(std::uint32_t n) {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    const KzOversamplingSetup s = setup_;
    float* const over = over_ + s.overHistory;
    if (s.table == nullptr) {
        // Factor 1: the curve runs on the base frames themselves.
        for (std::uint32_t i = 0; i < n; ++i) {
            over[i] = base_[s.baseHistory + i];
        }
        return over;
    }
    const KzOversamplingTable& t = *s.table;
    const std::uint32_t factor = t.factor;
    const std::uint32_t taps = t.taps;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float* newest = base_ + s.baseHistory + i;
        float* phases = over + factor * i;
        for (std::uint32_t k = 0; k < factor; ++k) {
            const float* row = t.rows + k * taps;
            float sum = 0.0f;
            for (std::uint32_t j = 0; j < taps; ++j) {
                sum += row[j] * *(newest - j);
            }
            phases[k] = sum;
        }
    }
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
            half1_.Run(over_, mid_, 2 * n);
            half2_.Run(mid_, out, n);
            break;
        case 6:
            third_.Run(over_, mid_, 2 * n);
            half1_.Run(mid_, out, n);
            break;
        default:
            for (std::uint32_t i = 0; i < n; ++i) {
                out[i] = over_[i];
            }
            break;
    }
    KeepTail(over_, factor * n, s.overHistory);
}
