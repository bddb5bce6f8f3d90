// The capture sink and the render source between the streaming engine and
// the pins' FIFOs.
#include "kernel/driver/fifo/kz_audio_taps.h"

#include <cmath>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/fifo/kz_fpu_guard.h"
#include "platform/kernel/wait.h"

namespace {

KzEngineFormat PcmStereo(float rate, std::uint32_t bits) {
    const std::uint32_t frameBytes = bits / 8 * 2;
    return KzEngineFormat{rate, 2, bits, frameBytes, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM, 0};
}

// Rates closer than this are the same stream rate (39062 and 39062.5 Hz).
constexpr float kSameRate = 1.0f;

}  // namespace

void KzTapGate::DisableAndDrain() {
    enabled_ = false;
    while (busy_.load() != 0) {
        // A completion is inside the tap: it leaves within one block.
        LARGE_INTEGER interval;
        interval.QuadPart = KzRelativeUs(50);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

// --- capture sink -------------------------------------------------------------------

bool KzCaptureSink::Configure(std::uint32_t pinBits, std::uint32_t pinRate, float engineRate) {
    KzFpuGuard guard;
    (void)guard;
    gate_.DisableAndDrain();
    const KzEngineFormat pin = PcmStereo(static_cast<float>(pinRate), pinBits);
    if (KzSelectOutputFormat(&writer_, &pin) != 0) {
        return false;
    }
    frameBytes_ = pin.bytesPerFrame;
    engineRate_ = engineRate;
    converting_ = std::fabs(engineRate - pin.rate) >= kSameRate;
    if (converting_) {
        const KzEngineFormat engine = PcmStereo(engineRate, pinBits);
        if (!converter_.Init(&engine, &pin)) {
            converting_ = false;
            return false;
        }
        converter_.Reset();
    }
    gate_.Enable();
    return true;
}

void KzCaptureSink::Reset() {
    if (converting_ && gate_.Enter()) {
        converter_.Reset();
        gate_.Leave();
    }
}

void KzCaptureSink::Capture(const float* left, const float* right, std::uint32_t frames,
                            float rate) {
    if (left == nullptr || right == nullptr || frames == 0 || !gate_.Enter()) {
        return;
    }
    if (fifo_.Running()) {
        if (std::fabs(rate - engineRate_) >= kSameRate) {
            // The stream changed rate under the pin: this block cannot be
            // given to it in its format.
            KzStatisticsCount(KzStatCaptureOverflow);
        } else {
            while (frames != 0) {
                const std::uint32_t slice =
                    frames < KZ_TAP_SLICE_FRAMES ? frames : KZ_TAP_SLICE_FRAMES;
                CaptureSlice(left, right, slice);
                left += slice;
                right += slice;
                frames -= slice;
            }
        }
    }
    gate_.Leave();
}

void KzCaptureSink::CaptureSlice(const float* left, const float* right, std::uint32_t frames) {
    KzWritePcmStereo(&writer_, left, right, pcm_, frames);
    const std::uint8_t* data = pcm_;
    std::uint64_t bytes = static_cast<std::uint64_t>(frames) * frameBytes_;
    if (converting_) {
        std::uint32_t out = 0;
        if (!converter_.ProcessInterleaved(pcm_, frames, converted_, KZ_TAP_CONVERTED_FRAMES,
                                           &out)) {
            KzStatisticsCount(KzStatCaptureOverflow);
            return;
        }
        data = converted_;
        bytes = static_cast<std::uint64_t>(out) * frameBytes_;
    }
    if (bytes != 0 && !fifo_.DeviceWrite(data, bytes)) {
        KzStatisticsCount(KzStatCaptureOverflow);
    }
}

// --- render source --------------------------------------------------------------------

bool KzRenderSource::Configure(std::uint32_t bits) {
    gate_.DisableAndDrain();
    const KzEngineFormat format = PcmStereo(0.0f, bits);
    KzInputConverter converter;
    if (KzSelectInputConverter(&converter, &format) != 0) {
        return false;
    }
    read_ = converter.read;
    frameBytes_ = format.bytesPerFrame;
    gate_.Enable();
    return true;
}

void KzRenderSource::Render(float* left, float* right, std::uint32_t frames, float rate) {
    (void)rate;
    if (left == nullptr || right == nullptr || frames == 0 || !gate_.Enter()) {
        return;
    }
    if (fifo_.Running()) {
        // A block that is not all there plays what is there (whole frames) and counts an
        // underrun, rather than being refused whole: refused, a stream's last buffer, shorter
        // than a device block, would never be taken while the pin runs, and its request would
        // never complete. Slices only bound the scratch buffer; each reads on where the last
        // one ended.
        bool short_ = false;
        while (frames != 0) {
            const std::uint32_t slice = frames < KZ_TAP_SLICE_FRAMES ? frames : KZ_TAP_SLICE_FRAMES;
            const std::uint64_t want = static_cast<std::uint64_t>(slice) * frameBytes_;
            const std::uint64_t got = fifo_.DeviceReadUpTo(pcm_, want);
            const auto gotFrames = static_cast<std::uint32_t>(got / frameBytes_);
            if (gotFrames != 0) {
                read_(pcm_, gotFrames, left_, right_);
                for (std::uint32_t i = 0; i < gotFrames; ++i) {
                    left[i] += left_[i];
                    right[i] += right_[i];
                }
            }
            if (got < want) {
                short_ = true;
                break;  // the rest of the block stays silent
            }
            left += slice;
            right += slice;
            frames -= slice;
        }
        if (short_) {
            KzStatisticsCount(KzStatRenderUnderrun);
        }
    }
    gate_.Leave();
}

KzCaptureSink* KzDriverCaptureSink() {
    static KzCaptureSink sink(KzCaptureFifo());
    return &sink;
}

KzRenderSource* KzDriverRenderSource() {
    static KzRenderSource source(KzRenderFifo());
    return &source;
}
