// The maker's three-byte MIDI manufacturer id: carried by the MIDI identity
// reply, the keyboard templates and the frames of the patch stream.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t KZ_MAKER_MIDI_ID[3] = {0x00, 0x4B, 0x5A};
