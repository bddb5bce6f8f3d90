// Little-endian fields of a legacy request or its reply.
#pragma once

#include <cstdint>
#include <cstring>

inline std::uint32_t KzGetU32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline void KzPutU32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}
