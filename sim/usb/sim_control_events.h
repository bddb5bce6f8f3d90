// The controller events of the simulated models with controls (the interrupt IN pipe 0x87 of
// pipe layout 0): 2-byte events, packed up to four to an 8-byte report, written from the
// device's side so that tests and the runner can play a keyboard, knobs, pedals and wheels.
//
// An event is (a, b). Keys: a = key << 1 | pressed (keys 0 to 36), b = the raw velocity.
// Analog controls carry a 10-bit value: a = base | value >> 8, b = the value's low byte, with
// the bases below.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class KzSimUsbDevice;

inline constexpr std::uint8_t KZ_SIM_HIGHEST_KEY = 36;
inline constexpr std::uint16_t KZ_SIM_ANALOG_MAX = 1023;
inline constexpr std::uint8_t KZ_SIM_KNOBS = 4;
inline constexpr std::uint8_t KZ_SIM_KNOB_BASE = 0xE0;  // knob n (0-3): 0xE0 + 4n
inline constexpr std::uint8_t KZ_SIM_PITCH_WHEEL_BASE = 0xF0;
inline constexpr std::uint8_t KZ_SIM_MOD_WHEEL_BASE = 0xF4;
inline constexpr std::uint8_t KZ_SIM_PEDAL_BASE = 0xFC;

struct KzSimControlEvent {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
};

inline KzSimControlEvent KzSimKeyEvent(std::uint8_t key, bool pressed, std::uint8_t velocity) {
    return {static_cast<std::uint8_t>(key << 1 | (pressed ? 1 : 0)), velocity};
}

// `value` is cut to 10 bits.
inline KzSimControlEvent KzSimAnalogEvent(std::uint8_t base, std::uint16_t value) {
    return {static_cast<std::uint8_t>(base | ((value >> 8) & 3)),
            static_cast<std::uint8_t>(value & 0xFF)};
}

// The reports that carry `events` in order: 8 bytes each, the last one shorter when the events
// do not fill it (a short packet).
std::vector<std::vector<std::uint8_t>> KzSimControlReports(
    std::span<const KzSimControlEvent> events);

// Queues the reports on the device's controller-event pipe; false (nothing queued) on a model
// without one.
bool KzSimQueueControlEvents(KzSimUsbDevice& device, std::span<const KzSimControlEvent> events);
