// The patch stream: a byte stream of framed commands that installs, wires and parameterises the
// blocks of an engine variant in one request. This file decodes it; the variant executes the
// decoded commands (KzPatchSink).
//
// Units: in the one-byte encoding a unit is one byte; in the two-byte encoding a unit is two
// bytes whose exclusive or is its value, and a stream longer than 16 bytes starts at byte 16.
// Numbers are made of 4-bit units, most significant first (16-bit: four units, 32-bit: eight).
//
// Frame: 0xF0, the maker id (three units), one spare unit, the command unit, its fields, one
// closing unit. Every field is read only after checking that the stream still holds it, so a
// frame cut short fails instead of reading past the end of the received bytes.
#pragma once

#include <cstdint>

#include "shared/kz_maker_id.h"

// The maker's MIDI manufacturer id, as the frames carry it.
inline constexpr const std::uint8_t (&KZ_PATCH_MAKER_ID)[3] = KZ_MAKER_MIDI_ID;
inline constexpr std::uint8_t KZ_PATCH_FRAME_START = 0xF0;

// Patch commands.
inline constexpr std::uint32_t KZ_PATCH_SET_PARAM = 0x40;
inline constexpr std::uint32_t KZ_PATCH_VARIANT_COMMAND = 0x41;
inline constexpr std::uint32_t KZ_PATCH_CLEAR_SLOT = 0x42;
inline constexpr std::uint32_t KZ_PATCH_SELECT_SECTION = 0x43;
inline constexpr std::uint32_t KZ_PATCH_SET_ENABLED = 0x44;
inline constexpr std::uint32_t KZ_PATCH_CREATE_LINK = 0x45;
inline constexpr std::uint32_t KZ_PATCH_REMOVE_LINK = 0x46;
inline constexpr std::uint32_t KZ_PATCH_SHAPE_LINK = 0x47;
inline constexpr std::uint32_t KZ_PATCH_SET_SOURCE = 0x48;

// Sections 0 to 19 exist.
inline constexpr std::uint32_t KZ_PATCH_SECTION_COUNT = 20;
// Bytes skipped at the start of a two-byte stream longer than this.
inline constexpr std::uint32_t KZ_PATCH_PAIRED_PREFIX = 16;

// One decoded command. Slot fields already include the current base slot.
struct KzPatchCommand {
    std::uint32_t command = 0;
    std::uint32_t slot = 0;         // 0x40, 0x42, 0x44 to 0x48
    std::uint32_t number = 0;       // parameter id (0x40, 0x45 to 0x47), n + base (0x41)
    std::uint32_t value = 0;        // 32-bit value (0x40, 0x41, 0x47)
    std::uint32_t unit = 0;         // one-unit field: enable unit (0x44), link kind (0x45),
                                    // point index (0x47), source (0x48)
    std::uint32_t flag = 0;         // re-apply flag (0x47), level (0x48)
    std::uint32_t sources[3] = {};  // link sources (0x45); unread ones stay 0
};

// The executor of decoded commands.
class KzPatchSink {
  public:
    virtual ~KzPatchSink() = default;
    // Executes one command (any command but the section command); true when the frame
    // succeeded.
    virtual bool ExecutePatchCommand(const KzPatchCommand& command) = 0;
    // Section command with a section below 20: stores the section's first slot as the section
    // base and answers it.
    virtual std::uint32_t SelectPatchSection(std::uint32_t section) = 0;
};

// Decodes and executes a stream of `length` bytes. Answers the answer of the last frame: 0 when
// it succeeded, 1 when it failed; 0 when no frame was read.
std::uint32_t KzApplyPatchStream(KzPatchSink& sink, std::uint32_t baseSlot,
                                 const std::uint8_t* stream, std::uint32_t length, bool paired);
