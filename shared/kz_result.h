// Result codes that the driver's inner objects and the user-mode libraries
// return to one another: 0 is success, failures are 0x8000xxxx grouped by area.
#pragma once

#include <cstdint>

using KzResult = std::uint32_t;

inline constexpr KzResult KZ_S_OK = 0x00000000u;
inline constexpr KzResult KZ_E_FAIL = 0x80000000u;
inline constexpr KzResult KZ_E_OUTOFMEMORY = 0x80000001u;
inline constexpr KzResult KZ_E_INVALIDARG = 0x80000002u;
inline constexpr KzResult KZ_E_WRONG_IRQL = 0x80000003u;
inline constexpr KzResult KZ_E_NOTIMPL = 0x80000005u;
inline constexpr KzResult KZ_E_TIMEOUT = 0x80000006u;
inline constexpr KzResult KZ_E_NO_DEVICE = 0x80000009u;
inline constexpr KzResult KZ_E_SERVICE_FAILED = 0x80007000u;
inline constexpr KzResult KZ_E_FORMAT_NOT_SUPPORTED = 0x80007401u;
inline constexpr KzResult KZ_E_NEGATIVE_VALUE = 0x80007402u;
inline constexpr KzResult KZ_E_NO_METER_SOURCE = 0x80007404u;
inline constexpr KzResult KZ_E_METER_BUFFER_SHORT = 0x80007412u;

// True for every failure code (the top bit set), as the system's callers test it.
constexpr bool KzFailed(KzResult r) { return (r & 0x80000000u) != 0; }
constexpr bool KzSucceeded(KzResult r) { return !KzFailed(r); }
