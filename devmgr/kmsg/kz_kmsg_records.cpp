// Reading the driver's kernel-message replies, driver messages and channel deliveries.
#include "devmgr/kmsg/kz_kmsg_records.h"

#include <cstring>

namespace {

// These helpers go through memcpy, so a field at any offset of a driver record is read or written
// without alignment needs, in host byte order.
std::uint32_t U32At(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint64_t U64At(const std::uint8_t* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void PutU32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

KzKMsgLayout KzKMsgLayoutFor(bool is32) {
    KzKMsgLayout layout;
    layout.is32 = is32;
    layout.replyBytes = is32 ? KZ_KMSG_REPLY_BYTES32 : KZ_KMSG_REPLY_BYTES64;
    layout.dataOffset = is32 ? 36 : 40;
    layout.transferReplyBytes =
        is32 ? KZ_KMSG_TRANSFER_REPLY_BYTES32 : KZ_KMSG_TRANSFER_REPLY_BYTES64;
    layout.handleBytes = is32 ? 4 : 8;
    return layout;
}

bool KzKMsgReadReply(const std::uint8_t* reply, std::uint32_t replyBytes, std::uint32_t returned,
                     const KzKMsgLayout& layout, KzKMsgAnswer* out) {
    *out = KzKMsgAnswer{};
    // A reply must hold at least the head up to the data area. A `returned` above `replyBytes`
    // would claim more than the caller's buffer. Example: a 64-bit reply with 100 bytes returned
    // gives data at reply + 40 and dataBytes 60.
    if (reply == nullptr || returned < layout.dataOffset || returned > replyBytes) {
        return false;
    }
    out->value = U32At(reply);
    out->word1 = U32At(reply + 4);
    std::int32_t status;
    // The status is copied into a signed word, so a negative driver status keeps its sign.
    std::memcpy(&status, reply + 32, sizeof status);
    out->status = status;
    out->data = reply + layout.dataOffset;
    out->dataBytes = returned - layout.dataOffset;
    return true;
}

std::uint64_t KzKMsgSharedAddress(const KzKMsgAnswer& answer, const KzKMsgLayout& layout) {
    // A 64-bit answer needs eight data bytes and a 32-bit one needs four. Fewer give 0, the same
    // result as no address.
    if (answer.data == nullptr || answer.dataBytes < layout.handleBytes) {
        return 0;
    }
    return layout.is32 ? U32At(answer.data) : U64At(answer.data);
}

bool KzDriverMessageLength(std::uint32_t count, const std::uint32_t* sizes, std::uint32_t* length) {
    if (count > KZ_DRVMSG_PARAMS_MAX || (count != 0 && sizes == nullptr)) {
        return false;
    }
    // The 8 covers the id and count words, and each parameter adds its 4-byte size word. Example:
    // sizes {2, 0} give 8 + 6 + 4 = 18.
    std::uint64_t total = 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        total += 4ull + sizes[i];  // at most 16 terms below 2^33: no wrap in 64 bits
    }
    // Example: two sizes of 0x80000000 sum to more than UINT32_MAX and are refused, rather than
    // wrapping to a short length.
    if (total > UINT32_MAX) {
        return false;
    }
    *length = static_cast<std::uint32_t>(total);
    return true;
}

bool KzPackDriverMessage(std::uint32_t id, std::uint32_t count, const void* const* parameters,
                         const std::uint32_t* sizes, std::vector<std::uint8_t>* out) {
    std::uint32_t length = 0;
    if (!KzDriverMessageLength(count, sizes, &length)) {
        return false;
    }
    // Every parameter is checked before `out` is touched, so any failure returns with `out` as it
    // was.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (sizes[i] != 0 && (parameters == nullptr || parameters[i] == nullptr)) {
            return false;
        }
    }
    out->assign(length, 0);
    std::uint8_t* at = out->data();
    PutU32(at, id);
    PutU32(at + 4, count);
    at += 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        PutU32(at, sizes[i]);
        at += 4;
        if (sizes[i] != 0) {
            std::memcpy(at, parameters[i], sizes[i]);
            at += sizes[i];
        }
    }
    // The cursor must land exactly on the computed length.
    return static_cast<std::uint32_t>(at - out->data()) == length;
}

bool KzParseDriverMessage(const std::uint8_t* bytes, std::uint32_t length,
                          KzDriverMessageView* out) {
    *out = KzDriverMessageView{};
    if (bytes == nullptr || length < 8) {
        return false;
    }
    out->id = U32At(bytes);
    out->count = U32At(bytes + 4);
    if (out->count > KZ_DRVMSG_PARAMS_MAX) {
        return false;
    }
    std::uint32_t at = 8;
    for (std::uint32_t i = 0; i < out->count; ++i) {
        // `length - at` never wraps. `at` starts at 8, which is at most `length`, and it only
        // moves past bytes that were already checked to be there.
        if (length - at < 4) {
            return false;
        }
        const std::uint32_t size = U32At(bytes + at);
        at += 4;
        // The size is compared with the room left, not `at + size` with `length`, so a huge driver
        // size cannot wrap the sum.
        if (size > length - at) {
            return false;
        }
        out->sizes[i] = size;
        out->parameters[i] = bytes + at;
        at += size;
    }
    // Bytes after the last parameter are accepted and ignored.
    return true;
}

bool KzParseHubNotification(const std::uint8_t* buffer, std::uint32_t bufferBytes, bool is32,
                            KzHubNotification* out) {
    *out = KzHubNotification{};
    const std::uint32_t header = is32 ? KZ_HUB_RECORD_HEADER32 : KZ_HUB_RECORD_HEADER64;
    if (buffer == nullptr || bufferBytes < header) {
        return false;
    }
    // In a 32-bit record the context is read at 16, so bytes 4 to 15 are not read.
    out->function = is32 ? U32At(buffer) : U64At(buffer);
    out->context = is32 ? U32At(buffer + 16) : U64At(buffer + 8);
    // The message is parsed only from the bytes after the header, so its checks work against what
    // remains.
    return KzParseDriverMessage(buffer + header, bufferBytes - header, &out->message);
}

std::uint32_t KzMeterDeliveryCount(const std::uint8_t* buffer, std::uint32_t bufferBytes,
                                   std::uint32_t most) {
    if (buffer == nullptr || bufferBytes < 4) {
        return 0;
    }
    std::uint32_t count = U32At(buffer);
    // `room` is how many 8-byte entries fit after the count word. Example: 480 bytes hold 59, so a
    // claimed count of 100 becomes 59, and `most` then caps it.
    const std::uint32_t room = (bufferBytes - 4) / sizeof(KzMeterEntry32);
    if (count > room) {
        count = room;
    }
    return count < most ? count : most;
}

bool KzCountedBytes(const std::uint8_t* buffer, std::uint32_t bufferBytes,
                    const std::uint8_t** bytes, std::uint32_t* length) {
    if (buffer == nullptr || bufferBytes < 4) {
        return false;
    }
    const std::uint32_t count = U32At(buffer);
    // `bufferBytes - 4` cannot wrap here, since the buffer was checked to hold the count word.
    if (count > bufferBytes - 4) {
        return false;  // a length past the buffer: nothing of it is taken
    }
    *bytes = buffer + 4;
    *length = count;
    return true;
}
