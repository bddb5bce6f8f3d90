/*
 * Turns one property request of the channel's set into a KzKMsgRequest, using the 32-bit or 64-bit
 * layout that the caller names. The reply layout is set first, then the id is read from the
 * KSPROPERTY header, then the reply size is checked, and then only the fields this id uses are
 * read. Those fields start at offset 24, and each read comes after a length check that covers it.
 * The helpers copy with memcpy, so the fields are read correctly at any alignment.
 */
#include "kernel/driver/channels/kz_kmsg_request.h"

#include <cstring>

namespace {

std::uint32_t ReadU32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// A 32-bit caller's handle is 4 bytes and is widened to 64 bits with zeros; a 64-bit caller's
// handle is 8 bytes.
std::uint64_t ReadHandle(const std::uint8_t* at, bool is32) {
    if (is32) {
        return ReadU32(at);
    }
    std::uint64_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

}  // namespace

KzKMsgParse KzParseKMsgRequest(const void* input, std::uint32_t inputSize, std::uint32_t outputSize,
                               bool is32, KzKMsgRequest* out) {
    *out = KzKMsgRequest{};
    // These are filled before any check, so even a ShortRequest or ShortReply result tells the
    // caller the reply size and data offset.
    out->is32 = is32;
    out->replyBytes = is32 ? KZ_KMSG_REPLY_BYTES32 : KZ_KMSG_REPLY_BYTES64;
    out->dataOffset = is32 ? 36 : 40;
    if (input == nullptr || inputSize < sizeof(KSPROPERTY)) {
        return KzKMsgParse::ShortRequest;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    out->id = static_cast<const KSPROPERTY*>(input)->Id;
    // The id is already stored at this point, so a short reply can still be reported for a known
    // id.
    if (outputSize < out->replyBytes) {
        return KzKMsgParse::ShortReply;
    }
    const std::uint32_t handleBytes = is32 ? 4 : 8;
    switch (out->id) {
        case KSPROPERTY_KZMSG_OPEN: {
            const std::uint32_t need =
                is32 ? sizeof(KzKMsgOpenRequest32) : KZ_KMSG_OPEN_REQUEST_BYTES64;
            if (inputSize < need) {
                return KzKMsgParse::ShortRequest;
            }
            // For a 64-bit caller the handles sit at 24, 32 and 40 and the size at 48; for a
            // 32-bit caller they sit at 24, 28 and 32 and the size at 36.
            for (std::uint32_t i = 0; i < 3; ++i) {
                out->handles[i] = ReadHandle(bytes + 24 + i * handleBytes, is32);
            }
            out->bufferSize = ReadU32(bytes + 24 + 3 * handleBytes);
            return KzKMsgParse::Ok;
        }
        case KSPROPERTY_KZMSG_ADD_EVENT:
        case KSPROPERTY_KZMSG_ADD_EVENT2:
            if (inputSize < 24 + handleBytes) {
                return KzKMsgParse::ShortRequest;
            }
            out->handles[0] = ReadHandle(bytes + 24, is32);
            return KzKMsgParse::Ok;
        case KSPROPERTY_KZMSG_SEND:
        case KSPROPERTY_KZMSG_SERVICE:
        case KSPROPERTY_KZMSG_SEND_LARGE:
        case KSPROPERTY_KZMSG_TRANSFER:
            if (inputSize < KZ_KMSG_REQUEST_DATA_OFFSET) {
                return KzKMsgParse::ShortRequest;
            }
            out->dataLength = ReadU32(bytes + 24);
            // The check subtracts from inputSize, which the check above keeps from going below
            // zero, rather than adding to dataLength, so a length such as 0xFFFFFFF0 cannot wrap
            // past it.
            if (out->dataLength > inputSize - KZ_KMSG_REQUEST_DATA_OFFSET) {
                return KzKMsgParse::ShortRequest;
            }
            out->data = bytes + KZ_KMSG_REQUEST_DATA_OFFSET;
            return KzKMsgParse::Ok;
        // These ids carry no body, so the header alone is enough.
        case KSPROPERTY_KZMSG_CLOSE:
        case KSPROPERTY_KZMSG_QUERY:
        case KSPROPERTY_KZMSG_START:
        case KSPROPERTY_KZMSG_STOP:
        case KSPROPERTY_KZMSG_READ:
            return KzKMsgParse::Ok;
        default:
            return KzKMsgParse::UnknownId;
    }
}
