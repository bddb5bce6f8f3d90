// The two taps through which the streaming engine meets the pins' FIFOs:
// - KzCaptureSink takes each block of device input (a float pair at the
//   engine's rate), writes it as the capture pin's PCM (converting the rate
//   when the pin's rate differs) and stores it in the capture FIFO;
// - KzRenderSource reads each block of device output from the render FIFO
//   (the render pin's PCM, already at the engine's rate) and adds it to the
//   engine's float pair.
// Both are driver-wide, like the FIFOs; the engine calls them on its
// completion path at DISPATCH_LEVEL (no allocation, no wait, no lock), and
// the pins configure them at PASSIVE_LEVEL when they join the stream. A tap
// does nothing while it is disabled or its FIFO is not running.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/audio/sample_rate_converter.h"
#include "kernel/driver/fifo/kz_audio_fifo.h"
#include "kernel/driver/stream/stream_taps.h"
#include "kernel/engine/audio/input_converters.h"
#include "kernel/engine/audio/pcm_writer.h"

// Frames a tap handles in one piece; larger blocks are taken in slices.
inline constexpr std::uint32_t KZ_TAP_SLICE_FRAMES = 1024;
// Converted frames one slice may produce (room for any rate ratio the pins allow).
inline constexpr std::uint32_t KZ_TAP_CONVERTED_FRAMES = 4096;

// Keeps configuration and the completion path apart: the completion path
// counts itself in; a reconfiguration disables the tap and waits it out.
class KzTapGate {
  public:
    bool Enter() {
        busy_.fetch_add(1);
        if (!enabled_.load()) {
            busy_.fetch_sub(1);
            return false;
        }
        return true;
    }
    void Leave() { busy_.fetch_sub(1); }
    // PASSIVE_LEVEL: afterwards no completion is inside the tap.
    void DisableAndDrain();
    void Enable() { enabled_ = true; }
    bool Enabled() const { return enabled_.load(); }

  private:
    std::atomic<bool> enabled_{false};
    std::atomic<std::int32_t> busy_{0};
};

class KzCaptureSink final : public KzCaptureTap {
  public:
    explicit KzCaptureSink(KzAudioFifo& fifo) : fifo_(fifo) {}

    // PASSIVE_LEVEL. The pin's bits (16 or 24) and rate; the engine's rate.
    // False (the sink stays disabled) when the format has no PCM writer or
    // the converter refuses the rates.
    bool Configure(std::uint32_t pinBits, std::uint32_t pinRate, float engineRate);
    void Disable() { gate_.DisableAndDrain(); }
    bool Converting() const { return converting_; }

    void Reset() override;
    void Capture(const float* left, const float* right, std::uint32_t frames, float rate) override;

  private:
    void CaptureSlice(const float* left, const float* right, std::uint32_t frames);

    KzAudioFifo& fifo_;
    KzTapGate gate_;
    KzOutputWriter writer_{};
    std::uint32_t frameBytes_ = 4;
    float engineRate_ = 0.0f;
    bool converting_ = false;
    KzEmbeddedSampleRateConverter converter_;
    std::uint8_t pcm_[KZ_TAP_SLICE_FRAMES * 6] = {};
    std::uint8_t converted_[KZ_TAP_CONVERTED_FRAMES * 6] = {};
};

class KzRenderSource final : public KzRenderTap {
  public:
    explicit KzRenderSource(KzAudioFifo& fifo) : fifo_(fifo) {}

    // PASSIVE_LEVEL. The bits (16 or 24) of the PCM the render pin writes.
    bool Configure(std::uint32_t bits);
    void Disable() { gate_.DisableAndDrain(); }

    void Reset() override {}
    // Adds the FIFO's next block to left/right. A FIFO holding less than the
    // block gives what it has (whole frames) and the rest stays silent; the
    // shortfall counts as an underrun.
    void Render(float* left, float* right, std::uint32_t frames, float rate) override;

  private:
    KzAudioFifo& fifo_;
    KzTapGate gate_;
    KzInputConverterFn read_ = nullptr;
    std::uint32_t frameBytes_ = 4;
    std::uint8_t pcm_[KZ_TAP_SLICE_FRAMES * 6] = {};
    float left_[KZ_TAP_SLICE_FRAMES] = {};
    float right_[KZ_TAP_SLICE_FRAMES] = {};
};

// The driver's two taps, on the driver's two FIFOs.
KzCaptureSink* KzDriverCaptureSink();
KzRenderSource* KzDriverRenderSource();
