// Little-endian fields of a legacy request or its reply, and the head of a
// memory request.
#pragma once

#include <cstdint>
#include <cstring>

#include "shared/kz_legacy_request.h"

inline std::uint32_t KzGetU32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline void KzPutU32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

// Fills the head of a memory request {KZ_CMD_VENDOR, sub, address high,
// address low, length}: a read or write (`sub`) of `length` bytes at `address`.
inline void KzPutVendorMemoryHead(std::uint8_t* request, std::uint8_t sub, std::uint16_t address,
                                  std::uint32_t length) {
    request[0] = KZ_CMD_VENDOR;
    request[1] = sub;
    request[2] = static_cast<std::uint8_t>(address >> 8);
    request[3] = static_cast<std::uint8_t>(address);
    request[4] = static_cast<std::uint8_t>(length);
}
