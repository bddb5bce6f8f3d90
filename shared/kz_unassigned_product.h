// The product id that the maker keeps unassigned: no model uses it, the
// device tables give it their "unassigned" type code and the device manager
// ignores a device that reports it.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t KZ_PID_UNASSIGNED = 0x4000;
