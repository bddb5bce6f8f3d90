#include "kernel/blocks/rate/half_band_interpolator.h"

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/sanitize_span.h"

namespace {

constexpr const float (&kH)[7] = KZ_HALF_BAND_KERNEL;

// The two phases' outputs from the window's frames x[0] .. x[3] (h[k] .. h[k + 3]).
float StepA(const float* x) {
    return kH[1] * x[0] + kH[3] * x[1] + kH[5] * x[2];
}
float StepB(const float* x) {
    return kH[0] * x[0] + kH[2] * x[1] + kH[4] * x[2] + kH[6] * x[3];
}

}  // namespace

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

    // Everything the call reads of `in` that its writes could reach first: the window's first
    // six frames (the history, then up to three inputs) and its last three (the next history).
    const float pending = pending_;
    float head[2 * kHistoryFrames];
    float next[kHistoryFrames];
    for (std::uint32_t k = 0; k < kHistoryFrames; ++k) {
        head[k] = history_[k];
        if (k < m) {
            head[kHistoryFrames + k] = in[k];
        }
    }
    for (std::uint32_t k = 0; k < kHistoryFrames; ++k) {
        const std::uint32_t at = m + k;
        next[k] = at < 2 * kHistoryFrames ? head[at] : in[at - kHistoryFrames];
    }
    // A_k goes to y[2k] and B_k to y[2k + 1]. The steps run from the last down, so that where
    // `out` is `in` each output lands past every input a later step reads (y[2k] lies at or past
    // in[k], and the later steps read up to in[k - 1]). Where the carry comes out 0 the last B
    // would land one past the call's frames: it waits in pending_.
    float* y = out + 1 - c;
    std::uint32_t k = m;
    if (carry_ == 0 && m != 0) {
        --k;
        const float* x = k < kHistoryFrames ? head + k : in + k - kHistoryFrames;
        y[2 * k] = StepA(x);
        pending_ = StepB(x);
    }
    for (; k >= kHistoryFrames + 4; k -= 4) {
        const float* x = in + k - 4 - kHistoryFrames;
        const KzFloat4 x0 = KzLoad<KzFloat4>(x);
        const KzFloat4 x1 = KzLoad<KzFloat4>(x + 1);
        const KzFloat4 x2 = KzLoad<KzFloat4>(x + 2);
        const KzFloat4 x3 = KzLoad<KzFloat4>(x + 3);
        const KzFloat4 a = KzSplat<KzFloat4>(kH[1]) * x0 + KzSplat<KzFloat4>(kH[3]) * x1 +
                           KzSplat<KzFloat4>(kH[5]) * x2;
        const KzFloat4 b = KzSplat<KzFloat4>(kH[0]) * x0 + KzSplat<KzFloat4>(kH[2]) * x1 +
                           KzSplat<KzFloat4>(kH[4]) * x2 + KzSplat<KzFloat4>(kH[6]) * x3;
        KzStore(y + 2 * (k - 4), __builtin_shufflevector(a, b, 0, 4, 1, 5));
        KzStore(y + 2 * (k - 4) + 4, __builtin_shufflevector(a, b, 2, 6, 3, 7));
    }
    while (k > 0) {
        --k;
        const float* x = k < kHistoryFrames ? head + k : in + k - kHistoryFrames;
        y[2 * k] = StepA(x);
        y[2 * k + 1] = StepB(x);
    }
    if (c == 0 && n != 0) {
        out[0] = pending;  // last: in place it is in[0], which the steps read
    }
    for (std::uint32_t j = 0; j < kHistoryFrames; ++j) {
        history_[j] = next[j];
    }
    return m;
}
