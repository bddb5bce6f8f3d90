// KzStreamFormatBlock: the one description of the isochronous stream. The streaming engine owns it
// and writes it; its transfer sets, the URB builder, the set processing and the engine host read
// this same record (the host keeps no copy of its own).
//
// Locking: none. Every field is written on the command side (the streaming engine's start, a
// format change under its control mutex, or the command thread before it submits the sets) while
// no transfer set is in flight, and the completion path only reads. The exceptions say so beside
// the field: the input selection and the routing bytes change while sets are in flight, each a
// word the completion path reads once per set.
#pragma once

#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "kernel/engine/engine_types.h"
#include "platform/kernel/nt_types.h"

// Device rate that stands for 39062.5 Hz.
inline constexpr std::uint32_t KZ_RATE_39062 = 39062;

// The rate in Hz of a device rate (KZ_RATE_39062 stands for 39062.5 Hz).
inline float KzStreamRateHz(std::uint32_t rate) {
    return rate == KZ_RATE_39062 ? 39062.5f : static_cast<float>(rate);
}

class UsbLowerDevice;
class UsbPipe;
class UsbInterface;

struct KzStreamFormatBlock {
    // --- the device ------------------------------------------------------------------------
    std::uint16_t productId = 0;
    UsbLowerDevice* lower = nullptr;  // null: the block has no device
    UsbPipe* isoIn = nullptr;
    UsbPipe* isoOut = nullptr;
    UsbInterface* streamInterface = nullptr;
    std::uint32_t streamMode = KZ_STREAM_MODE_STEREO;  // KzDeviceCaps::streamMode
    std::uint32_t usbSpeed = KZ_USB_FULL_SPEED;
    std::uint32_t engineSampleKind = KZ_SAMPLE_PCM;
    std::uint32_t inChannels = 2;      // device input (record) channels
    std::uint32_t outChannels = 2;     // device output (playback) channels
    std::uint32_t engineChannels = 2;  // channels handed to the tap
    std::uint32_t srcChannels = 4;     // engine channel buffers per transfer set
    std::uint32_t frameChannels = 2;   // device input channel buffers per transfer set

    // --- the stream ------------------------------------------------------------------------
    std::uint32_t formatIndex = 0;        // see format_index.h
    std::uint32_t urbMode = 2;            // 0 IN URB only, 1 OUT URB only, 2 both
    std::uint8_t ppu = 2;                 // milliseconds of audio per transfer set, 1..6
    std::uint32_t startFrameOffset = 50;  // 50 at full speed, 5 at high speed
    std::uint32_t rate = 44100;           // Hz; 39062 stands for 39062.5 Hz
    std::uint32_t wordSize = 16;          // bits per sample on the wire
    // The engine's input layout (KZ_LAYOUT_*) and the input mode: the input selection sets both,
    // also while sets are in flight.
    std::uint32_t channelSelection = 2;
    std::uint32_t inputMode = 0;
    std::uint32_t converterSelection = 0;
    std::uint32_t inputFlags = 0;   // KZ_FORMAT_FLAG_* of the device input
    std::uint32_t outputFlags = 0;  // KZ_FORMAT_FLAG_* of the device output
    // Device input channels routed to the engine (mode 1); the model control may change them
    // while sets are in flight.
    std::uint8_t inputRouting[2] = {0, 1};
    std::uint32_t bankSource[4] = {0, 1, 0, 1};

    // Copies of the driver's Parameters at start.
    std::uint32_t asioWordSize = 16;
    std::uint32_t asioPerfBufferSize = 512;
    std::uint32_t defaultWordSize = 16;
    std::uint32_t defaultSampleRate = 44100;
    std::uint32_t engineFormatLock = 0;

    // --- derived from the stream by DeriveFormats ------------------------------------------
    KzEngineFormat deviceInputFormat{};
    KzEngineFormat engineInputFormat{};
    KzEngineFormat deviceOutputFormat{};
    KzEngineFormat engineOutputFormat{};
    KzEngineFormat captureFormat{};
    bool halfRate = false;  // 88200 / 96000 Hz streams: the engine runs at half the rate

    // --- derived sizes ---------------------------------------------------------------------
    std::uint32_t SampleBytes() const { return wordSize / 8; }
    std::uint32_t InFrameBytes() const { return SampleBytes() * inChannels; }
    std::uint32_t OutFrameBytes() const { return SampleBytes() * outChannels; }
    bool HighSpeed() const { return usbSpeed == KZ_USB_HIGH_SPEED; }
    // The rate as the engine sees it (39062 is 39062.5 Hz).
    float RateHz() const { return KzStreamRateHz(rate); }

    // Samples on the wire are floats only on a 32-bit stream of a float model.
    std::uint32_t StreamSampleKind() const {
        return wordSize == 32 && engineSampleKind == KZ_SAMPLE_FLOAT ? KZ_SAMPLE_FLOAT
                                                                     : KZ_SAMPLE_PCM;
    }

    // Derives the device, engine and capture formats and the half-rate flag from the stream
    // fields: the device formats carry the stream's rate, bits and channels; the engine's are
    // stereo and run at half the rate on 88200 and 96000 Hz streams; the capture format is mono
    // float at the device rate.
    void DeriveFormats();
};
