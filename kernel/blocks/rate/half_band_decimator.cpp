#include "kernel/blocks/rate/half_band_decimator.h"

#include "kernel/blocks/common/sanitize_span.h"

void KzHalfBandDecimator::Reset() {
    carry_ = 0;
    KzFillSpan(buffer_, KZ_ANTI_DENORMAL);
    stage_.Reset();
}

std::uint32_t KzHalfBandDecimator::Sanitize() {
    return KzSanitizeSpan(buffer_, 0.0f) + stage_.Sanitize();
}

std::uint32_t KzHalfBandDecimator::OutputFrames(std::uint32_t n) const {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    return (carry_ + n) / 2;
}

std::uint32_t KzHalfBandDecimator::Process(const float* in, std::uint32_t n, float* out) {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    const std::uint32_t waiting = carry_;
    for (std::uint32_t i = 0; i < n; ++i) {
        buffer_[waiting + i] = in[i];
    }
    const std::uint32_t total = waiting + n;
    const std::uint32_t pairs = total / 2;
    carry_ = total % 2;
    stage_.Run(buffer_, out, pairs);
    if (carry_ != 0) {
        buffer_[0] = buffer_[2 * pairs];  // the unpaired last frame waits for the next call
    }
    return pairs;
}
