/*
 * Sends device-memory reads and writes and firmware status and version queries as single commands
 * through the filter client's in-place control call, one 32-byte request buffer per call, under
 * the service's lock. ReadMemory and WriteMemory write a vendor memory head into the buffer, send
 * it through Command and check byte 4 of the reply that comes back in the same buffer. ReadStatus
 * sends the bare status command and copies out the status bytes. GetFirmwareVersion goes through
 * ReadStatus and, when the reply carries the in-memory marker, reads two bytes through ReadMemory
 * instead.
 */
#include "devmgr/services/kz_qe_torvel_service.h"

#include <cstring>

#include "devmgr/command/kz_legacy_bytes.h"
#include "devmgr/services/kz_qe_memory_reply.h"
#include "devmgr/support/kzdm_trace.h"
#include "shared/kz_legacy_request.h"
#include "shared/kz_proxy_protocol.h"
#include "shared/kz_user_results.h"

namespace {

// True when either pointer is null or more bytes are asked for than one vendor memory request
// carries; a length of 0 passes and is handled by the callers.
bool BadArguments(const void* bytes, const std::uint32_t* length) {
    return bytes == nullptr || length == nullptr || *length > KZ_VENDOR_MEMORY_MAX_BYTES;
}

}  // namespace

KzQeTorvelSvcImpl::KzQeTorvelSvcImpl(const char* deviceName) : drvio_(deviceName) {}

bool KzQeTorvelSvcImpl::Command(std::uint8_t* request, std::uint32_t* length) {
    // The scoped lock is released when the control call returns, whichever way it ends.
    KzDMLock hold(lock_);
    return drvio_.ControlInPlaceVar(IOCTL_KZPROXY_DEVICE_COMMAND, request, length);
}

std::uint32_t KzQeTorvelSvcImpl::ReadMemory(std::uint16_t address, std::uint8_t* buffer,
                                            std::uint32_t* length) {
    if (BadArguments(buffer, length)) {
        return KZ_E_INVALIDARG;
    }
    const std::uint32_t asked = *length;
    // Zeroed before the device is asked, so every failure after this point leaves the caller's
    // asked bytes at zero rather than stale.
    std::memset(buffer, 0, asked);
    if (asked == 0) {
        return 0;
    }
    std::uint8_t request[KZ_VENDOR_MEMORY_REQUEST_BYTES] = {};
    KzPutVendorMemoryHead(request, KZ_VENDOR_READ_MEMORY, address, asked);
    // Starts as the bytes sent; Command replaces it with the bytes that came back, which
    // KzQeTakeMemoryReply checks against the data offset.
    std::uint32_t returned = sizeof request;
    // The reply overwrites the request in place, so `request` is read back as the reply; the room
    // passed is `asked`, the size the caller declared for the buffer.
    if (!Command(request, &returned) ||
        !KzQeTakeMemoryReply(request, returned, asked, buffer, asked)) {
        return KZ_E_MEMORY_READ;
    }
    return 0;
}

std::uint32_t KzQeTorvelSvcImpl::WriteMemory(std::uint16_t address, const std::uint8_t* data,
                                             std::uint32_t* length) {
    if (BadArguments(data, length)) {
        return KZ_E_INVALIDARG;
    }
    if (*length == 0) {
        return 0;
    }
    std::uint8_t request[KZ_VENDOR_MEMORY_REQUEST_BYTES] = {};
    KzPutVendorMemoryHead(request, KZ_VENDOR_WRITE_MEMORY, address, *length);
    std::memcpy(request + KZ_LEGACY_DATA_OFFSET, data, *length);
    std::uint32_t returned = sizeof request;
    // The reply echoes the length written in byte 4: never more than was sent.
    if (!Command(request, &returned) || returned < 5 || request[4] > *length) {
        return KZ_E_MEMORY_WRITE;
    }
    *length = request[4];
    return 0;
}

bool KzQeTorvelSvcImpl::ReadStatus(std::uint8_t* reply, const char* failureTrace) {
    // Only the command byte and the status sub-command are set; the rest of the buffer stays zero.
    std::uint8_t request[KZ_VENDOR_MEMORY_REQUEST_BYTES] = {KZ_CMD_VENDOR, KZ_VENDOR_READ_STATUS};
    // Only the status bytes are sent, and the same count is the least a reply may return.
    std::uint32_t returned = KZ_VENDOR_STATUS_BYTES;
    if (!Command(request, &returned) || returned < KZ_VENDOR_STATUS_BYTES) {
        KzDMTrace(KZDM_TRACE_ERROR, "%s", failureTrace);
        return false;
    }
    std::memcpy(reply, request, KZ_VENDOR_STATUS_BYTES);
    return true;
}

std::uint32_t KzQeTorvelSvcImpl::GetFirmwareStatus(std::uint8_t* status) {
    if (status == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *status = 0;
    std::uint8_t reply[KZ_VENDOR_STATUS_BYTES] = {};
    if (!ReadStatus(reply, "Error reading CatrixQe firmware status.\n")) {
        return KZ_E_MEMORY_READ;
    }
    *status = reply[2];
    return 0;
}

std::uint32_t KzQeTorvelSvcImpl::GetFirmwareVersion(std::uint16_t* version) {
    if (version == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *version = 0;
    std::uint8_t reply[KZ_VENDOR_STATUS_BYTES] = {};
    if (!ReadStatus(reply, "Error reading CatrixQe firmware version.\n")) {
        return KZ_E_MEMORY_READ;
    }
    // A status reply whose first two bytes equal the marker holds no version, so the version is
    // read from device memory.
    if (reply[0] == KZ_QE_VERSION_IN_MEMORY[0] && reply[1] == KZ_QE_VERSION_IN_MEMORY[1]) {
        std::uint8_t bytes[2] = {};
        std::uint32_t length = sizeof bytes;
        const std::uint32_t result = ReadMemory(KZ_QE_FIRMWARE_VERSION_ADDRESS, bytes, &length);
        // Little-endian: memory bytes {0x34, 0x12} give 0x1234.
        if (!KzFailed(result)) {
            *version = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
        }
        // The read's result is passed on either way, so a failed read answers KZ_E_MEMORY_READ
        // with *version left at 0.
        return result;
    }
    *version = static_cast<std::uint16_t>(reply[0] | reply[1] << 8);
    // Otherwise the version is bytes 0 and 1, little-endian: 0x02, 0x01 gives 0x0102.
    return 0;
}
