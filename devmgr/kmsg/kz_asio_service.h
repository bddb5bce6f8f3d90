// Service 8: the audio driver's ASIO settings through its ASIO property set
// (KSPROPSETID_KzAsio): the name of the ASIO client using the device, the
// preferred word size and buffer size, and the re-amp mode. Each request
// looks the filter up again, opens it, sends and closes it, as the ASIO
// driver's lower-driver client does; the records follow the program's word
// size (292-byte replies to a 32-bit program, 552 to a 64-bit one).
//
// A request counts as done only when it succeeded and the driver's status
// word says so: the driver answers a word size it cannot use with a failure
// status on a request that itself succeeds, and that is a refusal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "devmgr/control/kz_service_ids.h"
#include "platform/win32/win32.h"

// The least room GetAsioClientName accepts, and the most characters of a name it copies.
inline constexpr std::uint32_t KZ_ASIO_NAME_ROOM = 129;
inline constexpr std::uint32_t KZ_ASIO_NAME_MAX = 127;

class KzASIOService : public KzBaseService {
  public:
    virtual std::uint32_t GetAsioClientName(char* buffer, std::uint32_t size) = 0;
    virtual std::uint32_t GetAsioPreferedFormat(std::uint32_t* bits, std::uint32_t* bufferSize) = 0;
    virtual std::uint32_t SetAsioPreferedFormat(std::uint32_t bits, std::uint32_t bufferSize) = 0;
    virtual std::uint32_t SetReampMode(bool on) = 0;
};

class KzASIOSvcImpl : public KzASIOService {
  public:
    // The four values are kept as given; nothing reads them.
    KzASIOSvcImpl(const char* description, std::uint32_t a = 0, std::uint32_t b = 0,
                  std::uint32_t c = 0, std::uint32_t d = 0);

    std::uint32_t GetAsioClientName(char* buffer, std::uint32_t size) override;
    std::uint32_t GetAsioPreferedFormat(std::uint32_t* bits, std::uint32_t* bufferSize) override;
    std::uint32_t SetAsioPreferedFormat(std::uint32_t bits, std::uint32_t bufferSize) override;
    std::uint32_t SetReampMode(bool on) override;

    bool Connected() const { return connected_.load(); }

  private:
    struct Answer {
        std::uint32_t words[6] = {};
        std::string name;  // the area read as text (GET_CLIENT_NAME)
    };
    // One request with an optional u32 parameter: true when it succeeded with status 0.
    bool Request(std::uint32_t id, const std::uint32_t* parameter, Answer* answer);

    std::atomic<bool> connected_{false};
    std::string description_;
    std::uint32_t values_[4];
};
