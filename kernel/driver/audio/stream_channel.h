// KzStreamChannel: a byte ring (KzRingBuffer) that carries one audio channel between the ASIO
// client's shared buffers and the device stream. The ring keeps the channel as floats (one per
// frame, the stream format); the device side is mono 16- or 24-bit PCM (the device format).
// Toward the ring, device samples are converted to float and run through the channel's gain
// smoother; from the ring, the floats run through the smoother and are written as device PCM.
//
// The ASIO client creates an array of them (the overwrite flag is set at construction, so a
// writer that outruns the reader loses the oldest samples rather than the newest), sets them up
// when its buffers are created and releases them at dispose.
#pragma once

#include <cstdint>

#include "kernel/driver/audio/ring_buffer.h"
#include "kernel/engine/audio/gain_smoother.h"
#include "kernel/engine/audio/input_converters.h"
#include "kernel/engine/audio/pcm_writer.h"
#include "kernel/engine/engine_types.h"

class KzStreamChannel : public KzRingBuffer {
  public:
    KzStreamChannel() { SetOverwrite(true); }
    ~KzStreamChannel() override;

    // Ring, smoother, writer and converter records and scratch buffer all present.
    bool IsReady() const override;
    // Releases the ring and destroys the smoother, the records and the scratch buffer.
    void Release() override;

    // Releases everything, then builds the channel for `frames` frames: the stream format must
    // hold one float per frame (4 bytes), the device format one 16- or 24-bit PCM channel whose
    // bytes per frame match. Any refusal or missing memory leaves nothing built and answers false.
    virtual bool Setup(const KzEngineFormat* streamFormat, const KzEngineFormat* deviceFormat,
                       std::uint32_t frames);

    // Moves `frames` frames between `data` (device PCM, frames x device bytes per frame) and the
    // ring. True when the region request answered status 0. The regions are processed as
    // returned whatever the status: an overwriting write stores its frames over the oldest ones
    // and answers false, and a short read still hands out the readable frames it found.
    bool Transfer(std::uint8_t* data, std::uint32_t frames, bool towardRing);

    KzGainSmoother* smoother() const { return smoother_; }
    const KzEngineFormat& streamFormat() const { return streamFormat_; }
    const KzEngineFormat& deviceFormat() const { return deviceFormat_; }
    // Scratch buffer of `frames` floats for the owner's use (null until Setup).
    float* scratch() const { return scratch_; }

  private:
    void ReleaseChannel();

    KzGainSmoother* smoother_ = nullptr;
    KzOutputWriter* writer_ = nullptr;
    KzInputConverter* converter_ = nullptr;
    KzEngineFormat streamFormat_{};
    KzEngineFormat deviceFormat_{};
    float* scratch_ = nullptr;
};
