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
    std::memcpy(&length, reply + offsetof(KzDrvIoReply, length), sizeof(length));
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
