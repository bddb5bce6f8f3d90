// Service ids: the index of a service in a device control's service table,
// and the interface every service derives from.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t KZ_SERVICE_TORVEL = 0;
inline constexpr std::uint32_t KZ_SERVICE_DIRECT_MIDI = 1;
inline constexpr std::uint32_t KZ_SERVICE_BW_AUDIO = 2;
inline constexpr std::uint32_t KZ_SERVICE_SP = 3;
inline constexpr std::uint32_t KZ_SERVICE_STUDIOCATRIX_CONFIG = 4;
inline constexpr std::uint32_t KZ_SERVICE_METER_SYSTEM = 5;
inline constexpr std::uint32_t KZ_SERVICE_KEV = 6;
inline constexpr std::uint32_t KZ_SERVICE_SP_FACTORY = 7;
inline constexpr std::uint32_t KZ_SERVICE_ASIO = 8;
inline constexpr std::uint32_t KZ_SERVICE_DEBUG = 9;
inline constexpr std::uint32_t KZ_SERVICE_DRIVER_MESSAGE = 11;
inline constexpr std::uint32_t KZ_SERVICE_COUNT = 12;

class KzBaseService {
  public:
    virtual ~KzBaseService() = default;
};
