#include "devmgr/services/kz_qe_memory_reply.h"

#include <cstring>

#include "shared/kz_legacy_request.h"

bool KzQeTakeMemoryReply(const std::uint8_t* reply, std::uint32_t returned, std::uint32_t asked,
                         std::uint8_t* out, std::uint32_t room) {
    if (reply == nullptr || out == nullptr || returned < 5 ||
        returned > KZ_VENDOR_MEMORY_REQUEST_BYTES) {
        return false;
    }
    const std::uint32_t read = reply[4];
    // Fewer bytes than asked would leave the rest of the destination as it was.
    if (read != asked || read > room || read > KZ_VENDOR_MEMORY_MAX_BYTES ||
        returned < KZ_LEGACY_DATA_OFFSET + read) {
        return false;
    }
    std::memcpy(out, reply + KZ_LEGACY_DATA_OFFSET, read);
    return true;
}
