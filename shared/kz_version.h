// The packed version value: major (8 bits), minor tens digit (4), minor units
// digit (4), build (8), revision letter (8, 'a'..'z' or 0).
#pragma once

#include <cstdint>

using KzVersion = std::uint32_t;

// The version the driver answers to its version command.
inline constexpr KzVersion KZ_DRIVER_VERSION = 0x04010168u;
