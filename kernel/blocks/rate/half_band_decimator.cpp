#include "kernel/blocks/rate/half_band_decimator.h"

#include "kernel/blocks/common/sanitize_span.h"

void KzHalfBandDecimator::Reset() {
    carry_ = 0;
    waiting_ = KZ_ANTI_DENORMAL;
    stage_.Reset();
}

std::uint32_t KzHalfBandDecimator::Sanitize() {
    return KzSanitizeValue(waiting_, 0.0f) + stage_.Sanitize();
}

std::uint32_t KzHalfBandDecimator::OutputFrames(std::uint32_t n) const {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    return (carry_ + n) / 2;
}

std::uint32_t KzHalfBandDecimator::Process(const float* in, std::uint32_t n, float* out) {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    const std::uint32_t waiting = carry_;
    const std::uint32_t total = waiting + n;
    const std::uint32_t pairs = total / 2;
    carry_ = total % 2;
    if (waiting != 0 && pairs != 0) {
        // The waiting frame pairs with the first input; the rest pair among themselves. Each
        // output is written after the pair it comes from has been read.
        out[0] = stage_.Step(waiting_, in[0]);
        stage_.Run(in + 1, out + 1, pairs - 1);
    } else {
        stage_.Run(in, out, pairs);
    }
    if (carry_ != 0 && n != 0) {
        // The unpaired last frame waits for the next call; in place the outputs end before it
        // (pairs <= n - 1).
        waiting_ = in[n - 1];
    }
    return pairs;
}
