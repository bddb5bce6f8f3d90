// The names the model controls keep their settings under ("MonitorGain3-12") and the path of the
// settings key, built into bounded buffers from the driver's own names and indexes.
#pragma once

#include <cstdint>

// Appends `text` at `*at` of `out` (room for `chars` characters with the terminator) and moves
// `*at` past it; false, with nothing appended, when it does not fit.
bool KzAppendSettingText(char16_t* out, std::uint32_t chars, std::uint32_t* at,
                         const char16_t* text);

// `base` then `a` in decimal (`indexes` 1), or `base`, `a`, "-" and `b` (`indexes` 2), into a
// buffer of `chars` characters; false when the name does not fit.
bool KzSettingValueName(char16_t* out, std::uint32_t chars, const char16_t* base, int indexes,
                        std::uint32_t a, std::uint32_t b);
