#include "kernel/blocks/rate/half_band_interpolator.h"

#include "kernel/blocks/common/sanitize_span.h"

void KzHalfBandInterpolator::Reset() {
    carry_ = 0;
    pending_ = KZ_ANTI_DENORMAL;
    KzFillSpan(history_, KZ_ANTI_DENORMAL);
}

std::uint32_t KzHalfBandInterpolator::Sanitize() {
    return KzSanitizeValue(pending_, KZ_ANTI_DENORMAL) + KzSanitizeSpan(history_, KZ_ANTI_DENORMAL);
}

std::uint32_t KzHalfBandInterpolator::InputFrames(std::uint32_t n) const {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    return (carry_ + n) / 2;
}

std::uint32_t KzHalfBandInterpolator::Process(const float* in, std::uint32_t n, float* out) {
    n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    // With carry 0 the pending frame goes out first and the new frames follow it; with carry 1
    // the last call already output everything it computed.
    const std::uint32_t c = carry_;
    const std::uint32_t m = (c + n) / 2;
    carry_ = (c + n) % 2;

    // The history and this call's inputs in one window on the stack: the taps read it while
    // the outputs go to `out`, which may be `in`.
    float h[kHistoryFrames + KZ_BLOCK_FRAMES / 2];
    for (std::uint32_t k = 0; k < kHistoryFrames; ++k) {
        h[k] = history_[k];
    }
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
    if (c == 0 && n != 0) {
        out[0] = pending_;
    }
    // A_k goes to y[2k] and B_k to y[2k + 1]; the last B lands one past the call's frames when
    // the carry comes out 0, and waits in pending_.
    float* y = out + 1 - c;
    const std::uint32_t whole = m != 0 && carry_ == 0 ? m - 1 : m;
    for (std::uint32_t k = 0; k < whole; ++k) {
        y[2 * k] = h1 * h[k] + h3 * h[k + 1] + h5 * h[k + 2];
        y[2 * k + 1] = h0 * h[k] + h2 * h[k + 1] + h4 * h[k + 2] + h6 * h[k + 3];
    }
    if (whole != m) {
        const std::uint32_t k = whole;
        y[2 * k] = h1 * h[k] + h3 * h[k + 1] + h5 * h[k + 2];
        pending_ = h0 * h[k] + h2 * h[k + 1] + h4 * h[k + 2] + h6 * h[k + 3];
    }
    // The last three inputs carry over for the next call.
    for (std::uint32_t k = 0; k < kHistoryFrames; ++k) {
        history_[k] = h[m + k];
    }
    return m;
}
