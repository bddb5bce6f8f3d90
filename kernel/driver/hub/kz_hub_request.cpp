// Reading the client hub's requests and driver messages.
#include "kernel/driver/hub/kz_hub_request.h"

#include <cstring>

namespace {

// Uses memcpy so that a field at any byte offset can be read without an alignment requirement.
std::uint32_t U32At(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

std::uint64_t U64At(const std::uint8_t* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

}  // namespace

// The reply size and dataOffset depend only on is32 and are set before any check. A caller can
// therefore read them even after a failure. The reply size is checked before the request is, so a
// too-small output gives ShortReply regardless of the input.
KzHubParse KzParseHubRequest(const void* input, std::uint32_t inputSize, std::uint32_t outputSize,
                             bool is32, KzHubRequest* out) {
    *out = KzHubRequest{};
    out->is32 = is32;
    out->replyBytes = is32 ? KZ_KMSG_REPLY_BYTES32 : KZ_KMSG_REPLY_BYTES64;
    out->dataOffset = is32 ? 36 : 40;
    if (outputSize < out->replyBytes) {
        return KzHubParse::ShortReply;
    }
    if (input == nullptr || inputSize < sizeof(KSPROPERTY)) {
        return KzHubParse::ShortRequest;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    // This is the Id field of the KSPROPERTY, which follows its 16-byte set GUID. The size check
    // above guarantees those 4 bytes are present.
    out->id = U32At(bytes + 16);
    switch (out->id) {
        case KSPROPERTY_KZMSG_OPEN_EX:
            if (inputSize < (is32 ? KZ_HUB_OPEN_REQUEST_BYTES32 : KZ_HUB_OPEN_REQUEST_BYTES64)) {
                return KzHubParse::ShortRequest;
            }
            for (int i = 0; i < 3; ++i) {
                // The three handles start at offset 24 and are caller-pointer wide: at 24, 28 and
                // 32 for a 32-bit caller, or at 24, 32 and 40 for a 64-bit one. The buffer size
                // and client id come after them, at word-size-dependent offsets.
                out->handles[i] = is32 ? U32At(bytes + 24 + 4 * i) : U64At(bytes + 24 + 8 * i);
            }
            out->bufferSize = U32At(bytes + (is32 ? 36 : 48));
            out->clientId = U32At(bytes + (is32 ? 44 : 56));
            return KzHubParse::Ok;
        // START_EX reads no fields, so any input the size of a KSPROPERTY is accepted.
        case KSPROPERTY_KZMSG_START_EX:
            return KzHubParse::Ok;
        case KSPROPERTY_KZMSG_CLOSE_EX:
        case KSPROPERTY_KZMSG_PING:
        case KSPROPERTY_KZMSG_STOP_EX:
            // 28 bytes is the 24-byte property plus the 4-byte serial read at offset 24.
            if (inputSize < 28) {
                return KzHubParse::ShortRequest;
            }
            out->serial = U32At(bytes + 24);
            return KzHubParse::Ok;
        case KSPROPERTY_KZMSG_DRIVER_MESSAGE:
        case KSPROPERTY_KZMSG_DRIVER_REQUEST: {
            if (inputSize < KZ_DRVMSG_MESSAGE_OFFSET) {
                return KzHubParse::ShortRequest;
            }
            const std::uint32_t length = U32At(bytes + KZ_DRVMSG_LENGTH_OFFSET);
            if (length > inputSize - KZ_DRVMSG_MESSAGE_OFFSET) {
                return KzHubParse::ShortRequest;
            }
            out->serial = U32At(bytes + KZ_DRVMSG_SERIAL_OFFSET);
            out->message = bytes + KZ_DRVMSG_MESSAGE_OFFSET;
            out->messageLength = length;
            return KzHubParse::Ok;
        }
        default:
            return KzHubParse::UnknownId;
    }
}

// The layout is an 8-byte head (u32 id, u32 count) followed by count entries, each a u32 size and
// then that many bytes. For example, with length 14, count 1 and size 2: the size is read at
// offset 8, the parameter sits at offset 12, and `at` ends at 14.
bool KzParsePackedList(const std::uint8_t* message, std::uint32_t length, KzPackedList* out) {
    *out = KzPackedList{};
    if (message == nullptr || length < 8) {
        return false;
    }
    out->id = U32At(message);
    out->count = U32At(message + 4);
    if (out->count > KZ_DRVMSG_MAX_PARAMS) {
        return false;
    }
    std::uint32_t at = 8;
    for (std::uint32_t i = 0; i < out->count; ++i) {
        // `at` never exceeds `length`, since each size is checked against what remains. These
        // subtractions therefore cannot wrap.
        if (length - at < 4) {
            return false;
        }
        const std::uint32_t size = U32At(message + at);
        at += 4;
        if (size > length - at) {
            return false;
        }
        out->sizes[i] = size;
        out->params[i] = message + at;
        at += size;
    }
    return true;
}

// The value is zeroed before the copy, so when fewer than 8 bytes are copied the remaining bytes
// of the u64 are zero. Parameter bytes beyond `bytes` are ignored.
bool KzPackedList::Read(std::uint32_t i, std::uint32_t bytes, std::uint64_t* value) const {
    if (i >= count || sizes[i] < bytes || bytes > sizeof(*value)) {
        return false;
    }
    *value = 0;
    std::memcpy(value, params[i], bytes);
    return true;
}

bool KzPackedList::U8(std::uint32_t i, std::uint8_t* value) const {
    std::uint64_t v;
    if (!Read(i, 1, &v)) {
        return false;
    }
    *value = static_cast<std::uint8_t>(v);
    return true;
}

// Copies the first 4 bytes as raw float bits. Any NaN or infinity in them is passed on unchanged.
bool KzPackedList::F32(std::uint32_t i, float* value) const {
    if (i >= count || sizes[i] < sizeof(float)) {
        return false;
    }
    std::memcpy(value, params[i], sizeof(float));
    return true;
}
