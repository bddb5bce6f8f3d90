/*
 * Reads and writes device memory through the Quarrow driver. ReadMemory and WriteMemory both go
 * through Exchange, which opens the device, builds a request of address, length and (for writes)
 * data, sends it in place and closes the device again. GetFirmwareVersion is a two-byte read at a
 * fixed address.
 */
#include "devmgr/quarrow/kz_zd_torvel_service.h"

#include <cstring>
#include <new>

#include "devmgr/quarrow/kz_quarrow_replies.h"
#include "shared/kz_quarrow_interface.h"
#include "shared/kz_user_results.h"

KzZdTorvelSvcImpl::KzZdTorvelSvcImpl()
    : device_(new (std::nothrow) KzDeviceControl(GUID_DEVINTERFACE_KZ_QUARROW)) {}

KzZdTorvelSvcImpl::~KzZdTorvelSvcImpl() = default;

std::uint32_t KzZdTorvelSvcImpl::Exchange(std::uint32_t code, std::uint16_t address,
                                          std::uint8_t* bytes, std::uint32_t* length) {
    KzDMLock hold(lock_);
    if (device_ == nullptr || !device_->Open()) {
        return KZ_E_DEVICE_NOT_OPEN;
    }
    std::uint32_t result = 0;
    if (bytes == nullptr || length == nullptr || *length > KZ_QUARROW_MEMORY_MAX_BYTES) {
        result = KZ_E_INVALIDARG;
    } else if (*length > 0) {
        const std::uint32_t asked = *length;
        // Address low byte first, then high byte, then the byte count.
        std::uint8_t request[KZ_QUARROW_MEMORY_REQUEST_BYTES] = {
            static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(asked)};
        const bool read = code == IOCTL_KZQUARROW_MEMORY_READ;
        if (!read) {
            std::memcpy(request + KZ_QUARROW_MEMORY_DATA_OFFSET, bytes, asked);
        } else {
            // Zeroed first, so a failed read leaves zeros rather than old contents.
            std::memset(bytes, 0, asked);
        }
        std::uint32_t returned = sizeof request;
        const bool sent = device_->ControlInPlaceVar(code, request, &returned);
        if (read) {
            // The reply overwrites the request buffer in place, and the destination's room is the
            // asked length itself.
            result = sent && KzZdTakeMemoryReply(request, returned, asked, bytes, asked)
                         ? 0
                         : KZ_E_MEMORY_READ;
        } else {
            result = sent ? 0 : KZ_E_MEMORY_READ;
        }
    }
    // The handle is not kept between calls, whatever the outcome.
    device_->Close();
    return result;
}

std::uint32_t KzZdTorvelSvcImpl::ReadMemory(std::uint16_t address, std::uint8_t* buffer,
                                            std::uint32_t* length) {
    return Exchange(IOCTL_KZQUARROW_MEMORY_READ, address, buffer, length);
}

std::uint32_t KzZdTorvelSvcImpl::WriteMemory(std::uint16_t address, const std::uint8_t* data,
                                             std::uint32_t* length) {
    // The data are only read: they are copied into the request.
    return Exchange(IOCTL_KZQUARROW_MEMORY_WRITE, address, const_cast<std::uint8_t*>(data), length);
}

std::uint32_t KzZdTorvelSvcImpl::GetFirmwareVersion(std::uint16_t* version) {
    if (version == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *version = 0;
    std::uint8_t bytes[2] = {};
    std::uint32_t length = sizeof bytes;
    const std::uint32_t result = ReadMemory(KZ_QUARROW_FIRMWARE_ADDRESS, bytes, &length);
    if (!KzFailed(result)) {
        *version = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    }
    return result;
}
