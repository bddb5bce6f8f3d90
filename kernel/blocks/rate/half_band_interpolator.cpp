#include "kernel/blocks/rate/half_band_interpolator.h"

#include "kernel/blocks/common/sanitize_span.h"

void KzHalfBandInterpolator::Reset() {
    carry_ = 0;
    KzFillSpan(staging_, KZ_ANTI_DENORMAL);
    KzFillSpan(history_, KZ_ANTI_DENORMAL);
}

std::uint32_t KzHalfBandInterpolator::Sanitize() {
    return KzSanitizeSpan(staging_, KZ_ANTI_DENORMAL) + KzSanitizeSpan(history_, KZ_ANTI_DENORMAL);
}

std::uint32_t KzHalfBandInterpolator::InputFrames(std::uint32_t n) const {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    return (carry_ + n) / 2;
}

std::uint32_t KzHalfBandInterpolator::Process(const float* in, std::uint32_t n, float* out) {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    // With carry 0 the frame at staging[0] is still pending from the last call and the new
    // frames follow it; with carry 1 the last call already output everything it computed.
    const std::uint32_t c = carry_;
    const std::uint32_t m = (c + n) / 2;
    carry_ = (c + n) % 2;

    float* h = history_;
    for (std::uint32_t k = 0; k < m; ++k) {
        h[kHistoryFrames + k] = in[k];
    }
    constexpr float h0 = KZ_HALF_BAND_KERNEL[0];
    constexpr float h1 = KZ_HALF_BAND_KERNEL[1];
    constexpr float h2 = KZ_HALF_BAND_KERNEL[2];
    constexpr float h3 = KZ_HALF_BAND_KERNEL[3];
    constexpr float h4 = KZ_HALF_BAND_KERNEL[4];
    constexpr float h5 = KZ_HALF_BAND_KERNEL[5];
    constexpr float h6 = KZ_HALF_BAND_KERNEL[6];
    float* staged = staging_ + 1 - c;
    for (std::uint32_t k = 0; k < m; ++k) {
        staged[2 * k] = h1 * h[k] + h3 * h[k + 1] + h5 * h[k + 2];
        staged[2 * k + 1] = h0 * h[k] + h2 * h[k + 1] + h4 * h[k + 2] + h6 * h[k + 3];
    }
    // The last three inputs carry over for the next call.
    for (std::uint32_t k = 0; k < kHistoryFrames; ++k) {
        h[k] = h[m + k];
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        out[i] = staging_[i];
    }
    staging_[0] = staging_[n];  // the frame that waits for the next call
    return m;
}
