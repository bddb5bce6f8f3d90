// KzDeviceCaps: what one supported model is. Which pipes it has, how it streams,
// which companion objects the driver starts for it and which per-model control
// object serves it. The USB device object fills one record from the product id it
// reads; every other object only reads it.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_types.h"

// Values of KzDeviceCaps::modelClass: the per-model control object to create.
inline constexpr std::uint32_t KZ_MODEL_CLASS_BASE = 0;
inline constexpr std::uint32_t KZ_MODEL_CLASS_EIGHT_INPUT = 1;
inline constexpr std::uint32_t KZ_MODEL_CLASS_CATRIX_Z5 = 2;
inline constexpr std::uint32_t KZ_MODEL_CLASS_DESKTOP_INTERFACE = 3;

// Values of KzDeviceCaps::usbSpeed.
inline constexpr std::uint32_t KZ_USB_FULL_SPEED = 1;  // one packet per 1 ms frame
inline constexpr std::uint32_t KZ_USB_HIGH_SPEED = 2;  // eight packets per 1 ms frame

// Values of KzDeviceCaps::streamMode: how the isochronous engine unpacks, processes and packs a
// completed transfer set.
enum KzStreamMode : std::uint32_t {
    // Mode 0: the device's interleaved stereo stream, through the tone engine.
    KZ_STREAM_MODE_STEREO = 0,
    // Mode 1 (the eight-input models): a stream of many channels through the tone engine, with
    // the monitor banks.
    KZ_STREAM_MODE_MULTICHANNEL = 1,
    // Mode 2 (the Catrix Z5 rows): many channels straight through, without the tone engine; the
    // outgoing packets are sized by the frames received.
    KZ_STREAM_MODE_DIRECT = 2,
};

// Values of KzDeviceCaps::pipeLayout: the pipes of the device's interfaces.
enum KzPipeLayout : std::uint32_t {
    // Layout 0: isochronous pipes 0x01/0x82 and, with hasControlEvents, the event pipe 0x87.
    KZ_PIPE_LAYOUT_ISOCH = 0,
    // Layout 1: as layout 0, plus the MIDI pipes 0x03/0x84.
    KZ_PIPE_LAYOUT_ISOCH_MIDI = 1,
    // Layout 2: isochronous pipes 0x02/0x86 and bulk pipes 0x01/0x81.
    KZ_PIPE_LAYOUT_ISOCH_BULK = 2,
};

// The hardware-meter routine that a record selects: the first of meterKindA, meterKindB and
// meterKindC that is set.
enum class KzHardwareMeterKind {
    None,
    SignalLedsA,       // signal and clip LEDs through the vendor channel's level ramp
    CalibratedBytesB,  // clip bits and two calibrated meter bytes by vendor control requests
    VuDisplayC,        // the eight-input interfaces' VU display through device messages
};

// Fields in record order; the initialisers are the defaults that a record holds
// before (and, for an unknown product id, after) SetProductId.
struct KzDeviceCaps {
    std::uint16_t productId = 0;          // as read from the device, whatever the table says
    std::uint8_t hasOrselPort = 0;        // second MIDI port pair for a modelling guitar
    std::uint8_t meterKindA = 0;          // hardware-meter routine A
    std::uint8_t simpleInterface = 0;     // plain desktop interface
    std::uint8_t meterKindB = 0;          // hardware-meter routine B (calibrated at start)
    std::uint8_t meterKindC = 0;          // hardware-meter routine C
    std::uint8_t hasControlEvents = 0;    // knobs, keys and pedals on interrupt pipe 0x87
    std::uint32_t streamAltSetting = 0;   // audio alternate setting selected to stream
    std::uint32_t interfaceSetting2 = 0;  // second interface-description value (0 everywhere)
    std::uint8_t startMeterThread = 1;    // start the hardware-meter thread at PnP start
    std::uint32_t altSetting2 = 2;        // a second alternate-setting number of the model
    std::uint8_t modelFlagA = 0;       // the desktop line: the Velloq, Brenlow and eight-input rows
    std::uint8_t hasProxyLink = 0;     // attach the device-proxy command endpoint
    std::uint8_t sendStartupAtt = 0;   // send vendor control 0x03 at PnP start
    std::uint8_t modelFlagB = 1;       // cleared for the plain desktop interfaces and the Brenlow
    std::uint32_t outChannels = 2;     // channels of the playback isochronous stream
    std::uint32_t inChannels = 2;      // channels of the record isochronous stream
    std::uint32_t engineChannels = 2;  // channels handed to the streaming engine's tap
    std::uint32_t frameChannels = 2;   // input-side channel buffers of a transfer set
    std::uint8_t modelFlagC = 1;       // cleared for the Velloq and Brenlow rows
    std::uint8_t midiPortModeA = 1;
    std::uint8_t rate39062 = 1;  // streams at 39062.5 Hz, 24 bits, whatever is asked
    std::uint8_t fullInputTable = 0;
    std::uint8_t inputPairSelect = 1;
    std::uint8_t hasKeyboard = 0;
    std::uint8_t inputConverterSwitch = 0;
    std::uint32_t srcChannels = 4;  // channels of the per-transfer-set sample buffers
    std::uint32_t streamMode = KZ_STREAM_MODE_STEREO;
    std::uint32_t engineSampleKind = KZ_SAMPLE_PCM;  // sample kind of the engine host's formats
    std::uint32_t usbSpeed = KZ_USB_FULL_SPEED;
    std::uint8_t hasMidiInReader = 0;  // MIDI input through the MIDI-in reader
    std::uint32_t maxSampleRate = 48000;
    std::uint8_t stream32Bit = 0;  // streams 32-bit samples; word size forced to 32
    std::uint8_t eightInputKeys = 0;
    std::uint32_t pipeLayout = KZ_PIPE_LAYOUT_ISOCH;
    std::uint32_t modelClass = KZ_MODEL_CLASS_BASE;
    std::uint8_t only48k = 0;     // streams only at 48000 Hz, 24 bits
    std::uint8_t supported = 1;   // cleared for a product id the table does not know
    std::uint32_t modelCode = 0;  // family << 16 | 8 or | 3, for the MIDI identity reply
    std::uint8_t midiPortModeB = 0;
    std::uint32_t midiPacketSize = 32;  // bytes per MIDI pipe transfer
    std::uint8_t timedWriteFlag = 0;

    // Stores the id and applies its model's row over the defaults. An id without a
    // row keeps every default and clears `supported`.
    void SetProductId(std::uint16_t id);

    KzHardwareMeterKind HardwareMeterKind() const {
        return meterKindA   ? KzHardwareMeterKind::SignalLedsA
               : meterKindB ? KzHardwareMeterKind::CalibratedBytesB
               : meterKindC ? KzHardwareMeterKind::VuDisplayC
                            : KzHardwareMeterKind::None;
    }
};
