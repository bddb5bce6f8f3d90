// Reading a request of the client hub's set (ids 12 to 18) by the caller's
// word size, and the packed parameter list of a driver message. Every field
// is taken only after the sizes are checked to hold it. Pure computation,
// so that the fuzz target can run it on its own.
#pragma once

#include <cstdint>

#include "shared/kz_driver_message.h"
#include "shared/kz_kmsg_channel.h"

struct KzHubRequest {
    std::uint32_t id = 0;
    bool is32 = false;
    std::uint32_t replyBytes = 0;  // 2084 or 4136
    std::uint32_t dataOffset = 0;  // 36 or 40
    // Open: the three event handles, the buffer size and the client id.
    std::uint64_t handles[3] = {};
    std::uint32_t bufferSize = 0;
    std::uint32_t clientId = 0;
    // Ids 13, 14, 16, 17, 18.
    std::uint32_t serial = 0;
    // Ids 17, 18: the driver message as sent (its length checked against the request).
    const std::uint8_t* message = nullptr;
    std::uint32_t messageLength = 0;
};

enum class KzHubParse {
    Ok,
    ShortReply,    // the reply cannot hold the status word and data area
    ShortRequest,  // the request lacks a field its id reads
    UnknownId,
};

KzHubParse KzParseHubRequest(const void* input, std::uint32_t inputSize, std::uint32_t outputSize,
                             bool is32, KzHubRequest* out);

// The parameters of a driver message; lists of more parameters are refused.
inline constexpr std::uint32_t KZ_DRVMSG_MAX_PARAMS = 16;

struct KzPackedList {
    std::uint32_t id = 0;
    std::uint32_t count = 0;
    std::uint32_t sizes[KZ_DRVMSG_MAX_PARAMS] = {};
    const std::uint8_t* params[KZ_DRVMSG_MAX_PARAMS] = {};

    // Parameter i read as an unsigned value of `bytes` (1, 4 or 8) bytes;
    // false when the list has no such parameter or it is shorter.
    bool Read(std::uint32_t i, std::uint32_t bytes, std::uint64_t* value) const;
    bool U8(std::uint32_t i, std::uint8_t* value) const;
    bool F32(std::uint32_t i, float* value) const;
};

// False when the message is shorter than its head, claims more parameters
// than KZ_DRVMSG_MAX_PARAMS, or a parameter runs past its end.
bool KzParsePackedList(const std::uint8_t* message, std::uint32_t length, KzPackedList* out);
