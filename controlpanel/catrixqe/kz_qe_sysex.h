// The CatrixQe-family units' system-exclusive messages, all 12 bytes: F0,
// the maker's three-byte MIDI id and 03 (the header), then the command and
// the parameter, the value in four nibbles (most significant first) and F7.
// The applet sends set (56) and query (57) messages; the unit answers value
// replies (56 or 57) and sends notices (0F). Pure functions, no state.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t KZ_QE_SET = 0x56;
inline constexpr std::uint8_t KZ_QE_QUERY = 0x57;
inline constexpr std::uint8_t KZ_QE_NOTICE = 0x0F;
inline constexpr std::uint8_t KZ_QE_ROUTING_MODE = 0x05;
inline constexpr std::uint8_t KZ_QE_MONITOR_LEVEL = 0x04;
inline constexpr std::uint32_t KZ_QE_MESSAGE_BYTES = 12;
inline constexpr std::int32_t KZ_QE_MAX_LEVEL = 32767;

// A set (value in four nibbles) or query message, 12 bytes into `message`.
void KzQeFillMessage(std::uint8_t* message, std::uint8_t command, std::uint8_t parameter,
                     std::uint32_t value);

enum class KzQeSysExKind { Ignored, Notice, Value };

// What one system-exclusive message from the unit is: a notice (at least the
// header and the command), a value of a known parameter (the routing mode
// from the last value byte, the level from the four nibbles capped at
// 32767), or nothing to act on. A value reply must hold the whole 12-byte
// message: a shorter one is ignored rather than read past its end.
KzQeSysExKind KzQeReadMessage(const std::uint8_t* bytes, std::uint32_t length, std::int32_t* value);
