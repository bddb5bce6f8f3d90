// The streaming engine on a simulated device, without the rest of the driver: the kit's lower
// device, the streaming interface and both isochronous pipes bound to the device, the engine
// started on them, and the small taps and host the stream tests observe it through.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/fifo/kz_audio_fifo.h"
#include "kernel/driver/stream/iso_packet_codec.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usb_pipe.h"
#include "sim/usb/sim_usb_bus.h"

// An engine host that passes the device input straight to the first two engine channels (what
// the tone engine does with unity gains and a variant that copies its input), so that the
// streaming path around it can be checked sample for sample.
class KzPassThroughHost final : public KzEngineHostPort {
  public:
    NTSTATUS Start(KzStreamFormatBlock* block, std::uint32_t) override {
        block_ = block;
        return STATUS_SUCCESS;
    }
    bool SetupFormats() override {
        if (failNextAllocation) {
            // The next allocation of the start is the capture FIFO's buffer.
            failNextAllocation = false;
            KzPoolFailNthAllocation(1);
        }
        if (hold != nullptr) {
            // A host that hangs: the command thread waits here until the test lets it go.
            KeWaitForSingleObject(hold, Executive, KernelMode, FALSE, nullptr);
        }
        return true;
    }
    bool OnAudioBuffer(KzTransferSet* set) override {
        ++calls;
        const KzStreamFormatBlock* b = set->Block();
        const std::uint32_t frameBytes = b->InFrameBytes();
        const std::uint32_t sampleBytes = b->SampleBytes();
        for (std::uint32_t i = 0; i < KZ_MAX_ENGINE_CHANNELS; ++i) {
            if (float* out = set->EngineBuffer(i)) {
                std::memset(out, 0, sizeof(float) * set->ChannelCapacity());
            }
        }
        if (b->streamMode == KZ_STREAM_MODE_MULTICHANNEL) {
            // Two mono float streams: the routed device inputs.
            const auto* left = reinterpret_cast<const float*>(set->Io()->source);
            const auto* right = reinterpret_cast<const float*>(set->Io()->secondSource);
            std::memcpy(set->EngineBuffer(0), left, sizeof(float) * set->EngineFrames());
            std::memcpy(set->EngineBuffer(1), right, sizeof(float) * set->EngineFrames());
            return true;
        }
        for (std::uint32_t f = 0; f < set->Frames(); ++f) {
            const std::uint8_t* frame = set->InputBytes() + f * frameBytes;
            for (std::uint32_t c = 0; c < 2 && c < b->inChannels; ++c) {
                set->EngineBuffer(c)[f] =
                    KzIsoPacketCodec::DecodeSample(frame + c * sampleBytes, b->wordSize, false);
            }
        }
        return true;
    }
    std::uint32_t SendMessage(const KzEngineMessage*) override { return 0; }
    void SetVariantOption(std::uint32_t) override {}
    void SetEngineActive(bool) override {}
    KzToneEngine* Engine() const override { return nullptr; }
    void Destroy() override {}

    std::atomic<std::uint32_t> calls{0};
    PKEVENT hold = nullptr;
    bool failNextAllocation = false;
    KzStreamFormatBlock* block_ = nullptr;

    static KzEngineHostPort* Create() { return new (NonPagedPool) KzPassThroughHost(); }
    // A host whose first format set-up makes the allocation after it fail.
    static KzEngineHostPort* CreateFailingNextAllocation() {
        auto* host = new (NonPagedPool) KzPassThroughHost();
        host->failNextAllocation = true;
        return host;
    }
};

// Records the captured pair as the device's PCM samples (left, right interleaved) into storage
// reserved up front, and signals when a target count is reached.
class KzRecordingCapture final : public KzCaptureTap {
  public:
    explicit KzRecordingCapture(std::uint32_t bits, std::size_t capacityFrames)
        : bits_(bits), samples_(capacityFrames * 2) {
        KeInitializeEvent(&reached_, NotificationEvent, FALSE);
    }
    void Capture(const float* left, const float* right, std::uint32_t frames, float) override {
        std::size_t n = frames_.load();
        for (std::uint32_t f = 0; f < frames && n < samples_.size() / 2; ++f, ++n) {
            samples_[2 * n] = ToPcm(left[f]);
            samples_[2 * n + 1] = ToPcm(right[f]);
        }
        frames_ = n;
        if (n >= target_.load()) {
            KeSetEvent(&reached_, 0, FALSE);
        }
    }
    // Waits until at least `frames` frames are recorded (up to 20 s of clock time).
    bool WaitFrames(std::size_t frames) {
        KeClearEvent(&reached_);
        target_ = frames;
        if (frames_.load() >= frames) {
            return true;
        }
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(20000);
        return KeWaitForSingleObject(&reached_, Executive, KernelMode, FALSE, &timeout) ==
               STATUS_SUCCESS;
    }
    std::size_t Frames() const { return frames_.load(); }
    std::int32_t Sample(std::size_t frame, std::uint32_t channel) const {
        return samples_[2 * frame + channel];
    }

    // The nearest sample: a float from a PCM sample (scaled by the float nearest 1/32767 or
    // 1/8388607) comes back exactly.
    std::int32_t ToPcm(float x) const {
        return static_cast<std::int32_t>(
            std::lround(static_cast<double>(x) * (bits_ == 16 ? 32767.0 : 8388607.0)));
    }

  private:
    std::uint32_t bits_;
    std::vector<std::int32_t> samples_;
    std::atomic<std::size_t> frames_{0};
    std::atomic<std::size_t> target_{~std::size_t{0}};
    KEVENT reached_;
};

// The device's IN audio: a deterministic integer ramp per channel, so every sample is known.
inline std::int32_t KzTestSourceSample(std::uint64_t frame, std::uint32_t channel) {
    return static_cast<std::int32_t>((frame * 37 + channel * 5003) % 30001) - 15000;
}

inline void KzUseTestSource(KzSimUsbDevice* device) {
    device->SetAudioSource([](const KzSimStreamFormat& format, std::uint8_t* bytes,
                              std::uint32_t frames, std::uint64_t firstFrame) {
        const std::uint32_t sb = format.BytesPerSample();
        for (std::uint32_t f = 0; f < frames; ++f) {
            for (std::uint32_t c = 0; c < format.inChannels; ++c) {
                std::int32_t v = KzTestSourceSample(firstFrame + f, c);
                if (format.bits == 32) {
                    // The 32-bit streams carry floats.
                    const float x = static_cast<float>(v) / 32767.0f;
                    std::memcpy(bytes + (f * format.inChannels + c) * sb, &x, 4);
                    continue;
                }
                if (format.bits == 24) {
                    v *= 256;
                }
                std::uint8_t* p = bytes + (f * format.inChannels + c) * sb;
                for (std::uint32_t b = 0; b < sb; ++b) {
                    p[b] = static_cast<std::uint8_t>(v >> (8 * b));
                }
            }
        }
    });
}

struct StreamRig {
    explicit StreamRig(std::uint16_t productId,
                       KzEngineHostFactory factory = &KzPassThroughHost::Create,
                       std::uint32_t ppu = 2, std::uint32_t semode = 0,
                       NTSTATUS expectedStart = STATUS_SUCCESS) {
        KzStatisticsZero();
        g_KzParameters = KzParameters{};
        g_KzParameters.ppu = ppu;
        g_KzParameters.semode = semode;
        device = bus.Plug(productId);
        EXPECT_NE(device, nullptr);
        mark = KzPoolMark();
        caps.SetProductId(productId);
        lower = std::make_unique<UsbLowerDevice>();
        stream = std::make_unique<UsbInterface>();
        isoIn = std::make_unique<UsbPipe>();
        isoOut = std::make_unique<UsbPipe>();
        EXPECT_EQ(lower->Initialize(device->PhysicalDevice()), STATUS_SUCCESS);
        EXPECT_EQ(stream->Initialize(lower.get(), 0, static_cast<UCHAR>(caps.streamAltSetting)),
                  STATUS_SUCCESS);
        const bool layout2 = caps.pipeLayout == KZ_PIPE_LAYOUT_ISOCH_BULK;
        EXPECT_EQ(isoOut->Initialize(lower.get(), layout2 ? 0x02 : 0x01, 6048), STATUS_SUCCESS);
        EXPECT_EQ(isoIn->Initialize(lower.get(), layout2 ? 0x86 : 0x82, 6048), STATUS_SUCCESS);
        EXPECT_EQ(lower->Configure(), AC_SUCCESS);
        engine = new (NonPagedPool) KzUsbStreamEngine(factory);
        binding.caps = &caps;
        binding.lower = lower.get();
        binding.isoIn = isoIn.get();
        binding.isoOut = isoOut.get();
        binding.streamInterface = stream.get();
        EXPECT_EQ(engine->Start(binding), expectedStart);
    }
    ~StreamRig() {
        if (engine != nullptr) {
            engine->Shutdown();
            engine->CloseDeviceUseAndWait();
            delete engine;
        }
        // The engine's start gave the driver-wide FIFOs their buffers; the adapter frees them.
        KzCaptureFifo().Free();
        KzRenderFifo().Free();
        isoIn.reset();
        isoOut.reset();
        stream.reset();
        lower.reset();
        EXPECT_EQ(KzPoolLeakReport(mark), "");
        KzVerifierAssertPassiveAndUnlocked("end of a stream test");
    }
    KzPassThroughHost* Host() const { return static_cast<KzPassThroughHost*>(engine->Host()); }

    KzSimUsbBus bus;
    KzSimUsbDevice* device = nullptr;
    ULONGLONG mark = 0;
    KzDeviceCaps caps;
    std::unique_ptr<UsbLowerDevice> lower;
    std::unique_ptr<UsbInterface> stream;
    std::unique_ptr<UsbPipe> isoIn;
    std::unique_ptr<UsbPipe> isoOut;
    KzStreamBinding binding;
    KzUsbStreamEngine* engine = nullptr;
};
