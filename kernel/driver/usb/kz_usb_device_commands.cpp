// KzUsbDevice: the legacy requests and engine messages of the tunnel property
// (KSPROPSETID_KzDrvIO ids 0 and 4). They run in the caller's thread; the
// adapter checks the property's buffers and copies the reply out.
#include <cstring>

#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/usb/kz_usb_device.h"

NTSTATUS KzUsbDevice::ExecuteCommand(KzDrvIoRequest* request, KzDrvIoReply* reply) {
    if (request->payloadLength == 0) {
        request->replyLength = 0;
        return STATUS_SUCCESS;  // no payload: nothing to run
    }
    if (IsDeviceGone()) {
        request->replyLength = 0;
        return STATUS_UNSUCCESSFUL;
    }
    std::uint8_t* payload = KzDrvIoPayload(request);
    ULONG replyLength = 0;
    NTSTATUS status;
    if (payload[0] == KZ_CMD_CAPTURE && reply->capacity > KZ_DRVIO_PAYLOAD_BYTES) {
        // The engine capture runs in the large reply area behind the reply's head.
        std::uint8_t* large = reinterpret_cast<std::uint8_t*>(reply) + KZ_DRVIO_REPLY_BYTES;
        std::memcpy(large, payload, 8);
        status = KzRunLegacyCommand(this, large, reply->capacity, &replyLength);
    } else {
        status = KzRunLegacyCommand(this, payload, request->payloadLength, &replyLength);
    }
    request->replyLength = replyLength;
    return status;
}

NTSTATUS KzUsbDevice::SendEngineMessage32(KzDrvIoRequest* request) {
    return SendEngineMessageIn(request, true);
}

NTSTATUS KzUsbDevice::SendEngineMessage(KzDrvIoRequest* request) {
    return SendEngineMessageIn(request, false);
}

NTSTATUS KzUsbDevice::SendEngineMessageIn(KzDrvIoRequest* request, bool packed) {
    const std::uint32_t length = request->payloadLength;
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    if (IsDeviceGone()) {
        request->replyLength = 0;
        return STATUS_UNSUCCESSFUL;
    }
    std::uint8_t* payload = KzDrvIoPayload(request);
    const std::uint32_t result = KzSendTunnelEngineMessage(this, payload, length, packed);
    std::memcpy(payload, &result, sizeof(result));
    request->replyLength = sizeof(result);
    return STATUS_SUCCESS;
}
