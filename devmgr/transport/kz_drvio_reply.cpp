/*
 * Checks a tunnel reply and copies its data out only within bounds. KzDrvIoCheckReply reads the
 * length the driver wrote in the head and decides where the data lies: inside the head for a short
 * reply, behind it for a long one. KzDrvIoTakeReply and KzDrvIoTakeOutput build on that check and
 * add the caller's buffer limits.
 */
#include "devmgr/transport/kz_drvio_reply.h"

#include <cstddef>
#include <cstring>

#include "shared/kz_drvio_tunnel.h"

bool KzDrvIoCheckReply(const std::uint8_t* reply, std::uint32_t bufferBytes, std::uint32_t returned,
                       KzDrvIoReplyView* view) {
    if (reply == nullptr || view == nullptr || returned < KZ_DRVIO_REPLY_BYTES ||
        returned > bufferBytes) {
        return false;
    }
    std::uint32_t length = 0;
    // Copied rather than read through a cast, so the byte pointer needs no alignment.
    std::memcpy(&length, reply + offsetof(KzDrvIoReply, length), sizeof(length));
    // A short reply lies in the head, which already came back whole, so it needs no further length
    // check.
    if (length <= KZ_DRVIO_PAYLOAD_BYTES) {
        *view = KzDrvIoReplyView{reply, length};
        return true;
    }
    // A long reply lies behind the head: all of it must have come back.
    if (length > returned - KZ_DRVIO_REPLY_BYTES) {
        return false;
    }
    *view = KzDrvIoReplyView{reply + KZ_DRVIO_REPLY_BYTES, length};
    return true;
}

bool KzDrvIoTakeReply(const std::uint8_t* reply, std::uint32_t bufferBytes, std::uint32_t returned,
                      std::uint8_t* buffer, std::uint32_t* length) {
    KzDrvIoReplyView view;
    // These replies sit in the head's data area, and fit the buffer they replace.
    if (buffer == nullptr || length == nullptr ||
        !KzDrvIoCheckReply(reply, bufferBytes, returned, &view) || view.data != reply ||
        view.length > *length) {
        return false;
    }
    std::memcpy(buffer, view.data, view.length);
    *length = view.length;
    return true;
}

bool KzDrvIoTakeOutput(const std::uint8_t* reply, std::uint32_t bufferBytes, std::uint32_t returned,
                       std::uint8_t* output, std::uint32_t outputLength) {
    KzDrvIoReplyView view;
    // Exactly outputLength bytes are copied and any more are ignored; an outputLength of 0 copies
    // nothing and succeeds.
    if (output == nullptr || !KzDrvIoCheckReply(reply, bufferBytes, returned, &view) ||
        view.length < outputLength) {
        return false;
    }
    std::memcpy(output, view.data, outputLength);
    return true;
}
