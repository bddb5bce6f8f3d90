#include "tools/kzrun/latency.h"

#include <fftw3.h>
#include <samplerate.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <new>

#include "tools/kzrun/fft_plans.h"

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

// The correlation's arrays, all of the transform's length: the kept frames
// (zero beyond them; the forward transform keeps its input, so they are still
// there for the stretches' energies afterwards); an array that holds the
// reference's frames, then the received frames' transform (then its product
// with the reference's); and one that holds the reference's transform, then
// the correlation. A transform's input and output are always apart.
//
// The three lie in one mapping that asks for huge pages: a page fault costs
// tens of microseconds on a virtual machine, and the megabytes of a
// correlation in 4 KiB pages take hundreds of them. Without huge pages the
// mapping is an ordinary one.
struct KzCorrelationBuffers {
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
    static constexpr std::size_t kAlign = 64;  // FFTW's arrays, from fftw_alloc_*, are as aligned

    std::size_t size = 0;
    void* mapping = nullptr;
    std::size_t mappingBytes = 0;
    double* kept = nullptr;
    fftw_complex* work = nullptr;
    fftw_complex* reference = nullptr;

    explicit KzCorrelationBuffers(std::size_t n) : size(n) {
        const std::size_t realBytes = RoundUp(n * sizeof(double), kAlign);
        const std::size_t complexBytes = RoundUp((n / 2 + 1) * sizeof(fftw_complex), kAlign);
        const std::size_t bytes = RoundUp(realBytes + 2 * complexBytes, kHugePage);
        mappingBytes = bytes + kHugePage;  // room to start on a huge page's boundary
        mapping =
            mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            throw std::bad_alloc();
        }
        auto* base = reinterpret_cast<std::uint8_t*>(
            RoundUp(reinterpret_cast<std::uintptr_t>(mapping), kHugePage));
        madvise(base, bytes, MADV_HUGEPAGE);  // a request: refused, the pages stay small
        kept = reinterpret_cast<double*>(base);
        work = reinterpret_cast<fftw_complex*>(base + realBytes);
        reference = reinterpret_cast<fftw_complex*>(base + realBytes + complexBytes);
    }
    ~KzCorrelationBuffers() { munmap(mapping, mappingBytes); }
    KzCorrelationBuffers(const KzCorrelationBuffers&) = delete;
    KzCorrelationBuffers& operator=(const KzCorrelationBuffers&) = delete;

    static std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
    static double* AsReal(fftw_complex* array) { return reinterpret_cast<double*>(array); }
};

namespace {

// The buffers of the last probe that ended, for the next one of the same length.
std::mutex& IdleLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

KzCorrelationBuffers*& IdleBuffers() {
    static KzCorrelationBuffers* idle = nullptr;  // reachable until the process ends
    return idle;
}

KzCorrelationBuffers* TakeBuffers(std::size_t size) {
    KzCorrelationBuffers* buffers = nullptr;
    {
        std::lock_guard hold(IdleLock());
        if (IdleBuffers() != nullptr && IdleBuffers()->size == size) {
            std::swap(buffers, IdleBuffers());
        }
    }
    return buffers != nullptr ? buffers : new KzCorrelationBuffers(size);
}

void GiveBackBuffers(KzCorrelationBuffers* buffers) {
    KzCorrelationBuffers* dropped = buffers;
    {
        std::lock_guard hold(IdleLock());
        std::swap(dropped, IdleBuffers());
    }
    delete dropped;
}

}  // namespace

KzLatencyProbe::KzLatencyProbe(KzLatencyReference reference, double receivedRate)
    : reference_(std::move(reference)), rate_(receivedRate) {
    if (reference_.found) {
        begin_ = static_cast<std::int64_t>(std::floor(reference_.startSeconds * rate_));
        const auto lag = static_cast<std::size_t>(kMaxLagSeconds * rate_);
        kept_ = reference_.window.size() + lag;
        buffers_ = TakeBuffers(NextPowerOfTwo(kept_ + reference_.window.size()));
        std::fill(buffers_->kept, buffers_->kept + buffers_->size, 0.0);
    }
}

KzLatencyProbe::~KzLatencyProbe() {
    if (buffers_ != nullptr) {
        GiveBackBuffers(buffers_);
    }
}

void KzLatencyProbe::Add(const float* samples, std::uint32_t channels, std::size_t frames) {
    if (buffers_ != nullptr && channels != 0) {
        for (std::size_t f = 0; f < frames; ++f) {
            const std::int64_t at = static_cast<std::int64_t>(received_ + f) - begin_;
            if (at < 0) {
                continue;
            }
            if (at >= static_cast<std::int64_t>(kept_)) {
                break;
            }
            double sum = 0.0;
            for (std::uint32_t c = 0; c < channels; ++c) {
                sum += samples[f * channels + c];
            }
            buffers_->kept[static_cast<std::size_t>(at)] = sum / channels;
        }
    }
    received_ += frames;
}

std::optional<double> KzLatencyProbe::LatencySeconds() const {
    if (buffers_ == nullptr) {
        return std::nullopt;
    }
    const std::vector<float>& r = reference_.window;
    const std::size_t n = r.size();
    const std::size_t lags = kept_ - n + 1;
    const std::size_t size = buffers_->size;
    const double* kept = buffers_->kept;
    fftw_complex* fa = buffers_->work;
    fftw_complex* fb = buffers_->reference;
    double* b = KzCorrelationBuffers::AsReal(fa);  // until fa is written
    std::copy(r.begin(), r.end(), b);
    std::fill(b + n, b + size, 0.0);
    fftw_plan forward = KzRealForwardPlan(size);
    fftw_execute_dft_r2c(forward, b, fb);
    // The kept frames' transform leaves them as they are.
    fftw_execute_dft_r2c(forward, const_cast<double*>(kept), fa);
    // Y times the conjugate of R: the cross-correlation, Y ahead of R.
    for (std::size_t k = 0; k <= size / 2; ++k) {
        const double re = fa[k][0] * fb[k][0] + fa[k][1] * fb[k][1];
        const double im = fa[k][1] * fb[k][0] - fa[k][0] * fb[k][1];
        fa[k][0] = re;
        fa[k][1] = im;
    }
    double* a = KzCorrelationBuffers::AsReal(fb);  // the reference's transform is spent
    fftw_execute_dft_c2r(KzRealBackwardPlan(size), fa, a);

    double referenceEnergy = 0.0;
    for (float v : r) {
        referenceEnergy += static_cast<double>(v) * v;
    }
    // Energy of each received stretch of n frames, by a running sum.
    double stretch = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        stretch += kept[i] * kept[i];
    }
    std::size_t best = 0;
    double bestScore = -1.0;
    for (std::size_t k = 0; k < lags; ++k) {
        if (k > 0) {
            stretch += kept[k + n - 1] * kept[k + n - 1] - kept[k - 1] * kept[k - 1];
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
    if (bestScore < 0.5) {
        return std::nullopt;
    }
    const double receivedSeconds = (static_cast<double>(begin_) + best + fraction) / rate_;
    return receivedSeconds - reference_.startSeconds;
}
