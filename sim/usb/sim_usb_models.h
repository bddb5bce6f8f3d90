// The firmware side of every supported model: what each simulated device
// reports on the bus (product id, speed, endpoints by pipe layout, the
// alternate settings of its streaming interface and the stream format of
// each). The device's own view, kept apart from the driver's capability
// record on purpose: tests compare the two.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/usb/usb_function.h"

// Stream format of one alternate setting of the streaming interface.
struct KzSimStreamFormat {
    std::uint32_t rate = 0;         // Hz; 39062 stands for 39062.5 Hz
    std::uint32_t bits = 0;         // bits per sample on the wire (16, 24 or 32)
    std::uint32_t outChannels = 0;  // channels of the OUT (playback) stream
    std::uint32_t inChannels = 0;   // channels of the IN (record) stream
    std::uint32_t BytesPerSample() const { return bits / 8; }
    // Rates the device accepts in this setting (the 32-bit settings take any
    // of 44100, 48000, 88200, 96000; the others exactly `rate`).
    bool anyRate = false;
};

struct KzSimUsbModel {
    std::uint16_t productId;
    std::string_view name;
    KzUsbSpeed speed;
    std::uint32_t pipeLayout;       // 0, 1 or 2
    bool controlEvents;             // layout 0: interrupt IN 0x87
    bool orselPort;                 // layout 1: second MIDI pair 0x05 / 0x86
    std::uint32_t midiPacketSize;   // wMaxPacketSize of the MIDI endpoints
    std::uint8_t streamAltSetting;  // the setting the driver parks the interface at
    std::uint8_t altSetting2;
    std::uint32_t outChannels;
    std::uint32_t inChannels;
    bool rate39062;    // every setting streams 39062.5 Hz, 24 bits
    bool only48k;      // every setting streams 48000 Hz, 24 bits
    bool stream32Bit;  // every setting streams 32-bit samples at the set rate
};

// Every model, in product-id order (the ids of shared/kz_device_ids.h).
std::span<const KzSimUsbModel> KzSimUsbModels();
// The model of a product id, or null.
const KzSimUsbModel* KzSimFindModel(std::uint16_t productId);
// The model by its name (as in shared/kz_device_ids.h, case-insensitive,
// spaces or underscores alike), or null.
const KzSimUsbModel* KzSimFindModelByName(std::string_view name);

// Endpoint addresses by pipe layout.
inline constexpr std::uint8_t KZ_SIM_EP_ISO_OUT_A = 0x01;  // layouts 0, 1
inline constexpr std::uint8_t KZ_SIM_EP_ISO_IN_A = 0x82;
inline constexpr std::uint8_t KZ_SIM_EP_ISO_OUT_B = 0x02;  // layout 2
inline constexpr std::uint8_t KZ_SIM_EP_ISO_IN_B = 0x86;
inline constexpr std::uint8_t KZ_SIM_EP_EVENTS = 0x87;    // layout 0 with control events
inline constexpr std::uint8_t KZ_SIM_EP_MIDI_OUT = 0x03;  // layout 1
inline constexpr std::uint8_t KZ_SIM_EP_MIDI_IN = 0x84;
inline constexpr std::uint8_t KZ_SIM_EP_MIDI2_OUT = 0x05;  // layout 1 with the second port pair
inline constexpr std::uint8_t KZ_SIM_EP_MIDI2_IN = 0x86;
inline constexpr std::uint8_t KZ_SIM_EP_BULK_OUT = 0x01;  // layout 2: device messages
inline constexpr std::uint8_t KZ_SIM_EP_BULK_IN = 0x81;

// Interfaces of every simulated device: 0 the streaming interface (both
// isochronous endpoints in every alternate setting), 1 the control interface
// (the MIDI, event and bulk endpoints; one setting; absent when the layout
// gives none).
inline constexpr std::uint8_t KZ_SIM_STREAM_INTERFACE = 0;
inline constexpr std::uint8_t KZ_SIM_CONTROL_INTERFACE = 1;
