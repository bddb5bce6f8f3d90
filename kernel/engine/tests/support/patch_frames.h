// Patch-stream frames the variant tests send in the one-byte encoding.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/engine/variant/patch_stream.h"

// F0, maker id, spare unit, 0x42 (clear slot), the slot as four units, closing unit.
inline std::vector<std::uint8_t> KzPatchClearFrame(std::uint32_t slot) {
    return {0xF0,
            KZ_PATCH_MAKER_ID[0],
            KZ_PATCH_MAKER_ID[1],
            KZ_PATCH_MAKER_ID[2],
            0,
            KZ_PATCH_CLEAR_SLOT,
            static_cast<std::uint8_t>((slot >> 12) & 0xF),
            static_cast<std::uint8_t>((slot >> 8) & 0xF),
            static_cast<std::uint8_t>((slot >> 4) & 0xF),
            static_cast<std::uint8_t>(slot & 0xF),
            0xF7};
}

// Runs one clear frame through a variant's patch stream; answers the stream's answer.
template <typename Variant>
std::uint32_t KzApplyPatchClear(Variant& variant, std::uint32_t slot) {
    const std::vector<std::uint8_t> frame = KzPatchClearFrame(slot);
    return variant.ApplyPatchStream(0, frame.data(), static_cast<std::uint32_t>(frame.size()), 0);
}
