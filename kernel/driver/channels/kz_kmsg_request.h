// Reading a kernel-message channel request (shared/kz_kmsg_channel.h) by the
// caller's word size: every field is taken only after the request and reply
// sizes are checked to hold it. Pure computation, so that the fuzz target can
// run it on its own.
#pragma once

#include <cstdint>

#include "shared/kz_kmsg_channel.h"

struct KzKMsgRequest {
    std::uint32_t id = 0;
    bool is32 = false;
    std::uint32_t replyBytes = 0;  // the normal reply: 2084 or 4136
    std::uint32_t dataOffset = 0;  // of the reply's data area: 36 or 40
    // Open: the three event handles and the buffer size; ids 5 and 9: handles[0].
    std::uint64_t handles[3] = {};
    std::uint32_t bufferSize = 0;
    // Ids 7, 8, 10, 11: the payload as sent (its length checked against the request).
    const std::uint8_t* data = nullptr;
    std::uint32_t dataLength = 0;
};

enum class KzKMsgParse {
    Ok,
    ShortReply,    // the reply cannot hold the status word and data area
    ShortRequest,  // the request lacks a field its id reads
    UnknownId,
};

// Reads the request of `inputSize` bytes at `input` for a reply of `outputSize` bytes.
KzKMsgParse KzParseKMsgRequest(const void* input, std::uint32_t inputSize, std::uint32_t outputSize,
                               bool is32, KzKMsgRequest* out);

// Where a reply goes: its size never passes the caller's buffer.
inline std::uint32_t KzKMsgReplySize(std::uint32_t wanted, std::uint32_t outputSize) {
    return wanted < outputSize ? wanted : outputSize;
}
