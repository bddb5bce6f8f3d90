// The device writer's URB train.
#include "kernel/driver/readers/kz_device_writer.h"

#include <cstring>

#include "platform/io/irp.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kit/kernel_mutex.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usb_pipe.h"

namespace {

constexpr ULONG kWriterTag = KzPoolTag("KzDw");
constexpr ULONG kUrbBytes = sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER) > 152
                                ? sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER)
                                : 152;

// What one piece's completion frees (32 bytes on x64).
struct PieceContext {
    PURB urb;
    UCHAR* copy;
    PIRP irp;
    PVOID reserved;
};

NTSTATUS OnPieceComplete(PDEVICE_OBJECT, PIRP irp, PVOID contextPointer) {
    auto* context = static_cast<PieceContext*>(contextPointer);
    ExFreePoolWithTag(context->urb, kWriterTag);
    ExFreePoolWithTag(context->copy, kWriterTag);
    ExFreePoolWithTag(context, kWriterTag);
    IoFreeIrp(irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void FreePiece(PieceContext* context) {
    if (context->urb != nullptr) {
        ExFreePoolWithTag(context->urb, kWriterTag);
    }
    if (context->copy != nullptr) {
        ExFreePoolWithTag(context->copy, kWriterTag);
    }
    if (context->irp != nullptr) {
        IoFreeIrp(context->irp);
    }
    ExFreePoolWithTag(context, kWriterTag);
}

KzResult SendPiece(UsbPipe* pipe, const UCHAR* bytes, ULONG length) {
    UsbLowerDevice* lower = pipe->Device();
    if (lower == nullptr || !pipe->IsOpen()) {
        return KZ_E_NO_DEVICE;
    }
    auto* context = static_cast<PieceContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(PieceContext), kWriterTag));
    if (context == nullptr) {
        return KZ_E_OUTOFMEMORY;
    }
    *context = PieceContext{};
    context->urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, kUrbBytes, kWriterTag));
    context->copy = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, length, kWriterTag));
    context->irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackRequirement() + 1), FALSE);
    if (context->urb == nullptr || context->copy == nullptr || context->irp == nullptr) {
        FreePiece(context);
        return KZ_E_OUTOFMEMORY;
    }
    std::memcpy(context->copy, bytes, length);
    std::memset(context->urb, 0, kUrbBytes);
    UsbBuildInterruptOrBulkTransferRequest(
        context->urb, static_cast<USHORT>(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER)),
        pipe->Handle(), context->copy, nullptr, length,
        USBD_TRANSFER_DIRECTION_OUT | USBD_SHORT_TRANSFER_OK, nullptr);
    // From here the completion owns the piece, whatever the answer.
    const NTSTATUS status = lower->SubmitUrb(context->irp, context->urb, &OnPieceComplete, context);
    return NT_SUCCESS(status) ? KZ_S_OK : KZ_E_FAIL;
}

}  // namespace

KzResult WriteDevicePipe(const void* data, ULONG length, KzDeviceWriter* writer) {
    if (KeGetCurrentIrql() > APC_LEVEL) {
        return KZ_E_WRONG_IRQL;
    }
    if (data == nullptr || writer == nullptr) {
        return KZ_E_INVALIDARG;
    }
    if (writer->mutex != nullptr) {
        const NTSTATUS waited = writer->mutex->WaitMs(KZ_DEVICE_WRITE_MUTEX_MS);
        if (waited == STATUS_TIMEOUT) {
            return KZ_E_TIMEOUT;
        }
        if (waited != STATUS_SUCCESS) {
            return KZ_E_FAIL;
        }
    }
    KzResult result = KZ_S_OK;
    const auto* bytes = static_cast<const UCHAR*>(data);
    if (writer->pipe == nullptr) {
        result = length != 0 ? KZ_E_NO_DEVICE : KZ_S_OK;
    }
    for (ULONG offset = 0; result == KZ_S_OK && offset < length; offset += KZ_DEVICE_WRITE_PIECE) {
        const ULONG piece =
            length - offset < KZ_DEVICE_WRITE_PIECE ? length - offset : KZ_DEVICE_WRITE_PIECE;
        result = SendPiece(writer->pipe, bytes + offset, piece);
    }
    if (writer->mutex != nullptr) {
        writer->mutex->Release();
    }
    return result;
}
