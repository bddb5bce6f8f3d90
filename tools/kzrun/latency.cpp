#include "tools/kzrun/latency.h"

#include <fftw3.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

constexpr double kBeforeOnsetSeconds = 0.05;
constexpr double kAfterOnsetSeconds = 0.05;
constexpr double kOnsetSeconds = 60.0;  // the onset is looked for this far
const double kOnsetLevel = std::pow(10.0, -60.0 / 20.0);

std::size_t NextPowerOfTwo(std::size_t n) {
    std::size_t p = 1;
    while (p < n) {
        p <<= 1;
    }
    return p;
}

}  // namespace

KzLatencyReference KzMakeLatencyReference(KzSoundSource& sent, double receivedRate) {
    KzLatencyReference reference;
    const double rate = sent.Rate();
    const std::uint32_t channels = sent.Channels();
    const auto before = static_cast<std::size_t>(kBeforeOnsetSeconds * rate);
    const auto after = static_cast<std::size_t>(kAfterOnsetSeconds * rate);
    const auto limit = static_cast<std::uint64_t>(kOnsetSeconds * rate);
    // The window: [onset - before, onset + after) of the sent sound in mono,
    // silence where it reaches before the sound's start. Until the onset only
    // the last `before` frames are kept.
    std::deque<float> window(before, 0.0f);
    std::int64_t onset = -1;
    std::uint64_t frame = 0;
    std::vector<float> chunk(4096 * channels);
    while (window.size() < before + after && (onset >= 0 || frame < limit)) {
        const std::size_t got = sent.Read(chunk.data(), 4096);
        if (got == 0) {
            break;
        }
        for (std::size_t f = 0; f < got && window.size() < before + after; ++f, ++frame) {
            double sum = 0.0;
            for (std::uint32_t c = 0; c < channels; ++c) {
                sum += chunk[f * channels + c];
            }
            const auto mono = static_cast<float>(sum / channels);
            if (onset < 0 && std::fabs(mono) > kOnsetLevel) {
                onset = static_cast<std::int64_t>(frame);
            }
            window.push_back(mono);
            if (onset < 0) {
                window.pop_front();  // still before the onset: keep the last `before`
            }
        }
    }
    if (onset < 0) {
        return reference;
    }
    std::vector<float> excerpt(window.begin(), window.end());
    excerpt.resize(before + after, 0.0f);  // a sound that ends within the window
    reference.startSeconds = static_cast<double>(onset - static_cast<std::int64_t>(before)) / rate;
    if (rate == receivedRate) {
        reference.window = std::move(excerpt);
    } else {
        const double ratio = receivedRate / rate;
        reference.window.assign(static_cast<std::size_t>(std::floor(excerpt.size() * ratio)), 0.0f);
        SRC_DATA data{};
        data.data_in = excerpt.data();
        data.input_frames = static_cast<long>(excerpt.size());
        data.data_out = reference.window.data();
        data.output_frames = static_cast<long>(reference.window.size());
        data.src_ratio = ratio;
        if (src_simple(&data, SRC_SINC_BEST_QUALITY, 1) != 0) {
            return reference;
        }
    }
    reference.found = !reference.window.empty();
    return reference;
}

KzLatencyProbe::KzLatencyProbe(KzLatencyReference reference, double receivedRate)
    : reference_(std::move(reference)), rate_(receivedRate) {
    if (reference_.found) {
        begin_ = static_cast<std::int64_t>(std::floor(reference_.startSeconds * rate_));
        const auto lag = static_cast<std::size_t>(kMaxLagSeconds * rate_);
        kept_.assign(reference_.window.size() + lag, 0.0);
    }
}

void KzLatencyProbe::Add(const float* samples, std::uint32_t channels, std::size_t frames) {
    if (!kept_.empty() && channels != 0) {
        for (std::size_t f = 0; f < frames; ++f) {
            const std::int64_t at = static_cast<std::int64_t>(received_ + f) - begin_;
            if (at < 0) {
                continue;
            }
            if (at >= static_cast<std::int64_t>(kept_.size())) {
                break;
            }
            double sum = 0.0;
            for (std::uint32_t c = 0; c < channels; ++c) {
                sum += samples[f * channels + c];
            }
            kept_[static_cast<std::size_t>(at)] = sum / channels;
        }
    }
    received_ += frames;
}

std::optional<double> KzLatencyProbe::LatencySeconds() const {
    if (kept_.empty()) {
        return std::nullopt;
    }
    const std::vector<float>& r = reference_.window;
    const std::size_t n = r.size();
    const std::size_t lags = kept_.size() - n + 1;
    const std::size_t size = NextPowerOfTwo(kept_.size() + n);
    double* a = fftw_alloc_real(size);
    double* b = fftw_alloc_real(size);
    fftw_complex* fa = fftw_alloc_complex(size / 2 + 1);
    fftw_complex* fb = fftw_alloc_complex(size / 2 + 1);
    std::fill(a, a + size, 0.0);
    std::fill(b, b + size, 0.0);
    std::copy(kept_.begin(), kept_.end(), a);
    std::copy(r.begin(), r.end(), b);
    fftw_plan pa = fftw_plan_dft_r2c_1d(static_cast<int>(size), a, fa, FFTW_ESTIMATE);
    fftw_plan pb = fftw_plan_dft_r2c_1d(static_cast<int>(size), b, fb, FFTW_ESTIMATE);
    fftw_execute(pa);
    fftw_execute(pb);
    // Y times the conjugate of R: the cross-correlation, Y ahead of R.
    for (std::size_t k = 0; k <= size / 2; ++k) {
        const double re = fa[k][0] * fb[k][0] + fa[k][1] * fb[k][1];
        const double im = fa[k][1] * fb[k][0] - fa[k][0] * fb[k][1];
        fa[k][0] = re;
        fa[k][1] = im;
    }
    fftw_plan back = fftw_plan_dft_c2r_1d(static_cast<int>(size), fa, a, FFTW_ESTIMATE);
    fftw_execute(back);

    double referenceEnergy = 0.0;
    for (float v : r) {
        referenceEnergy += static_cast<double>(v) * v;
    }
    // Energy of each received stretch of n frames, by a running sum.
    double stretch = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        stretch += kept_[i] * kept_[i];
    }
    std::size_t best = 0;
    double bestScore = -1.0;
    for (std::size_t k = 0; k < lags; ++k) {
        if (k > 0) {
            stretch += kept_[k + n - 1] * kept_[k + n - 1] - kept_[k - 1] * kept_[k - 1];
        }
        const double denominator = std::sqrt(referenceEnergy * std::max(stretch, 0.0));
        const double score = denominator > 0.0 ? a[k] / size / denominator : 0.0;
        if (score > bestScore) {
            bestScore = score;
            best = k;
        }
    }
    // A parabola through the correlation around the best lag places it
    // between frames.
    double fraction = 0.0;
    if (best > 0 && best + 1 < lags) {
        const double left = a[best - 1];
        const double middle = a[best];
        const double right = a[best + 1];
        const double curve = left - 2.0 * middle + right;
        if (curve < 0.0) {
            fraction = std::clamp(0.5 * (left - right) / curve, -0.5, 0.5);
        }
    }
    fftw_destroy_plan(pa);
    fftw_destroy_plan(pb);
    fftw_destroy_plan(back);
    fftw_free(a);
    fftw_free(b);
    fftw_free(fa);
    fftw_free(fb);
    if (bestScore < 0.5) {
        return std::nullopt;
    }
    const double receivedSeconds = (static_cast<double>(begin_) + best + fraction) / rate_;
    return receivedSeconds - reference_.startSeconds;
}
