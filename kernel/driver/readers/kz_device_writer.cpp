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
// The whole URB area is zeroed before the request is built, whichever of the two sizes it takes.
constexpr ULONG kUrbBytes = sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER) > 152
                                ? sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER)
                                : 152;

// One piece in flight: the record, then its URB, then a copy of its bytes, in one pool block
// that its completion frees with the IRP.
struct PieceContext {
    PURB urb;
    UCHAR* copy;
    PIRP irp;
    PVOID reserved;
};
// Rounds the record up to a multiple of 8 so the URB after it starts 8-aligned. For example, a
// 28-byte record puts the URB at 32.
constexpr ULONG kUrbAt = (sizeof(PieceContext) + 7) & ~7u;
constexpr ULONG kCopyAt = kUrbAt + kUrbBytes;

// The context pointer is the start of the pool block, so one free releases the record, the URB and
// the copy. STATUS_MORE_PROCESSING_REQUIRED keeps the I/O manager away from the IRP freed here.
NTSTATUS OnPieceComplete(PDEVICE_OBJECT, PIRP irp, PVOID contextPointer) {
    ExFreePoolWithTag(contextPointer, kWriterTag);
    IoFreeIrp(irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

KzResult SendPiece(UsbPipe* pipe, const UCHAR* bytes, ULONG length) {
    UsbLowerDevice* lower = pipe->Device();
    if (lower == nullptr || !pipe->IsOpen()) {
        return KZ_E_NO_DEVICE;
    }
    auto* block =
        static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kCopyAt + length, kWriterTag));
    if (block == nullptr) {
        return KZ_E_OUTOFMEMORY;
    }
    auto* context = reinterpret_cast<PieceContext*>(block);
    *context = PieceContext{};
    context->urb = reinterpret_cast<PURB>(block + kUrbAt);
    context->copy = block + kCopyAt;
    context->irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackRequirement() + 1), FALSE);
    if (context->irp == nullptr) {
        ExFreePoolWithTag(block, kWriterTag);
        return KZ_E_OUTOFMEMORY;
    }
    // The bytes are copied because the piece is not awaited. The caller's buffer may change as
    // soon as WriteDevicePipe returns.
    std::memcpy(context->copy, bytes, length);
    std::memset(context->urb, 0, kUrbBytes);
    UsbBuildInterruptOrBulkTransferRequest(
        context->urb, static_cast<USHORT>(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER)),
        pipe->Handle(), context->copy, nullptr, length,
        USBD_TRANSFER_DIRECTION_OUT | USBD_SHORT_TRANSFER_OK, nullptr);
    // From here the completion owns the piece, whatever the answer.
    const NTSTATUS status = lower->SubmitUrb(context->irp, context->urb, &OnPieceComplete, context);
    // Success means only that the piece was submitted, not that it reached the device.
    return NT_SUCCESS(status) ? KZ_S_OK : KZ_E_FAIL;
}

}  // namespace

KzResult WriteDevicePipe(const void* data, ULONG length, KzDeviceWriter* writer) {
    // Waiting on the mutex needs IRQL at or below APC_LEVEL.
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
        // With no pipe, an empty write still succeeds, but any bytes give KZ_E_NO_DEVICE.
        result = length != 0 ? KZ_E_NO_DEVICE : KZ_S_OK;
    }
    // Example: 150 bytes go out as pieces of 64, 64 and 22. The loop ends at the first piece that
    // fails.
    for (ULONG offset = 0; result == KZ_S_OK && offset < length; offset += KZ_DEVICE_WRITE_PIECE) {
        const ULONG piece =
            length - offset < KZ_DEVICE_WRITE_PIECE ? length - offset : KZ_DEVICE_WRITE_PIECE;
        result = SendPiece(writer->pipe, bytes + offset, piece);
    }
    // The mutex is released on every path once taken, including a failed piece.
    if (writer->mutex != nullptr) {
        writer->mutex->Release();
    }
    return result;
}
