// KzStreamFormatBlock: the description of the running isochronous stream that the streaming
// engine keeps and that its transfer sets, the URB builder and the engine host read. The
// streaming engine writes the stream fields; the engine host writes the formats it derives
// (SetupFormats) into the "written by the engine host" fields.
#pragma once

#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "kernel/driver/engine_host/stream_formats.h"
#include "kernel/engine/engine_types.h"
#include "platform/kernel/nt_types.h"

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
    std::uint32_t channelSelection = 2;   // the engine's input layout (KZ_LAYOUT_*)
    std::uint32_t inputMode = 0;
    std::uint32_t converterSelection = 0;
    std::uint32_t inputFlags = 0;           // KZ_FORMAT_FLAG_* of the device input
    std::uint32_t outputFlags = 0;          // KZ_FORMAT_FLAG_* of the device output
    std::uint8_t inputRouting[2] = {0, 1};  // device input channels routed to the engine (mode 1)
    std::uint32_t bankSource[4] = {0, 1, 0, 1};

    // Copies of the driver's Parameters at start.
    std::uint32_t asioWordSize = 16;
    std::uint32_t asioPerfBufferSize = 512;
    std::uint32_t defaultWordSize = 16;
    std::uint32_t defaultSampleRate = 44100;
    std::uint32_t engineFormatLock = 0;

    // --- written by the engine host (SetupFormats) -----------------------------------------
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

    // The formats derived for the stream (by the engine host, or without one by the engine).
    void SetFormats(const KzStreamFormats& f) {
        deviceInputFormat = f.deviceInput;
        engineInputFormat = f.engineInput;
        deviceOutputFormat = f.deviceOutput;
        engineOutputFormat = f.engineOutput;
        captureFormat = f.capture;
        halfRate = f.halfRate;
    }
};
