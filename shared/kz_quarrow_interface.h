// The Quarrow interface's own driver as programs reach it: a device interface
// of a private class (its GUID fixed for the whole system), opened as a file,
// and six buffered IOCTLs on the handle. That driver is not part of the
// package; the device manager speaks to it and the simulated machine carries a
// stand-in of it (sim/quarrow/).
#pragma once

#include <cstdint>

#include "platform/ks/ks.h"

inline constexpr GUID GUID_DEVINTERFACE_KZ_QUARROW = {
    0x6B7A0B01, 0x4B5A, 0x4D02, {0x8A, 0x12, 0x51, 0x55, 0x41, 0x52, 0x52, 0x57}};

// MIDI read: the buffer (up to 512 bytes) is input and output; the call waits
// until bytes arrive, MIDI input is stopped, or the device goes.
inline constexpr std::uint32_t IOCTL_KZQUARROW_MIDI_READ = 0x222004;
// MIDI write: the bytes as input, no output.
inline constexpr std::uint32_t IOCTL_KZQUARROW_MIDI_WRITE = 0x222008;
// Memory read and write: the 16-byte memory request as input and output.
inline constexpr std::uint32_t IOCTL_KZQUARROW_MEMORY_READ = 0x22200C;
inline constexpr std::uint32_t IOCTL_KZQUARROW_MEMORY_WRITE = 0x222010;
// Start MIDI input: 8 bytes {u32 0, u32 1}; stop it: nothing. Stopping makes
// a waiting MIDI read return.
inline constexpr std::uint32_t IOCTL_KZQUARROW_START_MIDI_IN = 0x222018;
inline constexpr std::uint32_t IOCTL_KZQUARROW_STOP_MIDI_IN = 0x222020;

inline constexpr std::uint32_t KZ_QUARROW_MIDI_READ_BYTES = 512;

// The memory request: byte 0 the address's low byte, byte 1 its high byte,
// byte 2 the length (1 to 8), bytes 3 to 10 the data (the caller's for a
// write, the driver's for a read); the bytes after them carry nothing.
inline constexpr std::uint32_t KZ_QUARROW_MEMORY_REQUEST_BYTES = 16;
inline constexpr std::uint32_t KZ_QUARROW_MEMORY_DATA_OFFSET = 3;
inline constexpr std::uint32_t KZ_QUARROW_MEMORY_MAX_BYTES = 8;
inline constexpr std::uint32_t KZ_QUARROW_START_ARGUMENT_BYTES = 8;

// Where the interface keeps what the device manager reads: the firmware
// version (2 bytes, little-endian) and the serial-number text (8 bytes, then
// 7 more).
inline constexpr std::uint16_t KZ_QUARROW_FIRMWARE_ADDRESS = 0xFF00;
inline constexpr std::uint16_t KZ_QUARROW_SERIAL_ADDRESS = 0xFF18;
inline constexpr std::uint16_t KZ_QUARROW_SERIAL_ADDRESS_2 = 0xFF20;
