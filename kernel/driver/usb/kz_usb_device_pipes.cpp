// KzUsbDevice: MIDI pipe reads and writes, the throttled out-of-band write,
// pipe aborts and the MIDI-in reader.
#include <cstring>

#include "kernel/driver/driver/kz_work_item.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/wait.h"

namespace {

// Pool tags for throttled-write messages and for queued abort records.
constexpr ULONG kThrottleTag = KzPoolTag("KzTw");
constexpr ULONG kAbortTag = KzPoolTag("KzAb");
// Words of a throttled write up to which the pause is short.
constexpr ULONG kThrottleShortWords = 128;
// For example, 127 bytes make 128 words and pause 1 ms; 128 bytes make 129 words and pause 200 ms.
constexpr ULONG kThrottleShortPauseMs = 1;
constexpr ULONG kThrottleLongPauseMs = 200;

// `item` must stay the first member, because AbortWorkRoutine casts the KzWorkItem pointer back to
// the record; the routine frees the record.
struct AbortRecord {
    KzWorkItem item;  // first: the work item's record
    KzUsbDevice* device;
    UsbPipe* pipe;
};

// KeDelayExecutionThread needs IRQL at or below APC_LEVEL, so callers of PauseMs must run there.
void PauseMs(ULONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = KzRelativeMs(milliseconds);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

}  // namespace

// The URB is freed on every path. The byte count is read back from the URB only on exactly
// STATUS_SUCCESS; other statuses leave *transferred at zero.
NTSTATUS KzUsbDevice::TransferSync(UsbPipe& pipe, void* buffer, ULONG length, ULONG timeoutMs,
                                   ULONG* transferred) {
    if (transferred != nullptr) {
        *transferred = 0;
    }
    PURB urb = pipe.BuildTransfer(buffer, length, true);
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = pipe.SubmitUrb(urb, timeoutMs);
    if (status == STATUS_SUCCESS && transferred != nullptr) {
        *transferred = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    }
    ExFreePool(urb);
    return status;
}

NTSTATUS KzUsbDevice::WriteMidiPipe(const void* data, ULONG length) {
    if (IsDeviceGone()) {
        return STATUS_IO_DEVICE_ERROR;
    }
    if (data == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    // Each call sends at most one packet; longer data is rejected, not split.
    if (length > midiOutPacketSize_) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!midiOut_.IsOpen()) {
        return STATUS_UNSUCCESSFUL;
    }
    return TransferSync(midiOut_, const_cast<void*>(data), length, KZ_MIDI_WRITE_TIMEOUT_MS,
                        nullptr);
}

// *length is both the requested size and the result; it is zeroed first, so every failure after
// the null check reports zero bytes.
NTSTATUS KzUsbDevice::ReadMidiPipe(void* buffer, ULONG* length) {
    if (length == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG asked = *length;
    *length = 0;
    if (IsDeviceGone()) {
        return STATUS_IO_DEVICE_ERROR;
    }
    if (buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (asked == 0) {
        return STATUS_SUCCESS;
    }
    // An uninitialised pipe gives STATUS_UNSUCCESSFUL even for an oversized request; only an
    // initialised pipe gives STATUS_INVALID_PARAMETER.
    if (asked > midiIn_.MaximumTransferSize() || !midiIn_.IsInitialized()) {
        return midiIn_.IsInitialized() ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL;
    }
    if (!midiIn_.IsOpen()) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG received = 0;
    const NTSTATUS status = TransferSync(midiIn_, buffer, asked, 0, &received);
    if (status == STATUS_SUCCESS) {
        *length = received <= asked ? received : asked;
    }
    return status;
}

NTSTATUS KzUsbDevice::WriteOutThrottled(const void* data, ULONG length) {
    if (IsDeviceGone()) {
        return STATUS_IO_DEVICE_ERROR;
    }
    if (data == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    // Models with both a MIDI-in reader and the second port send through the model control; a
    // missing control silently succeeds.
    if (caps_.hasMidiInReader && caps_.hasOrselPort) {
        KzModelControlPort* control = modelControl_;
        if (control == nullptr) {
            return STATUS_SUCCESS;
        }
        // One 32-bit word per byte behind the header word the control fills in.
        const ULONG words = length + 1;
        // Catches wrap-around: a length of 0xFFFFFFFF gives words == 0.
        if (words < length) {
            return STATUS_INVALID_PARAMETER;
        }
        auto* message = static_cast<std::uint32_t*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(std::uint32_t) * words, kThrottleTag));
        if (message == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        message[0] = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (ULONG i = 0; i < length; ++i) {
            message[i + 1] = bytes[i];
        }
        PauseMs(words <= kThrottleShortWords ? kThrottleShortPauseMs : kThrottleLongPauseMs);
        const std::uint32_t result = control->SendRawMessage(message, words);
        ExFreePoolWithTag(message, kThrottleTag);
        // The control's raw result maps to success only when it is zero.
        return result == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    if (length > midiOutPacketSize_) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!midi2Out_.IsOpen()) {
        return STATUS_IO_DEVICE_ERROR;
    }
    const NTSTATUS status =
        TransferSync(midi2Out_, const_cast<void*>(data), length, KZ_MIDI_WRITE_TIMEOUT_MS, nullptr);
    // A timeout on the second MIDI OUT pipe is reported as STATUS_UNSUCCESSFUL.
    return status == STATUS_TIMEOUT ? STATUS_UNSUCCESSFUL : status;
}

// The device pointer is read before the record is freed; decrementing after the free means the
// destructor's wait ends only when no abort record remains.
void KzUsbDevice::AbortWorkRoutine(KzWorkItem* record, PVOID) {
    auto* abort = reinterpret_cast<AbortRecord*>(record);
    KzUsbDevice* device = abort->device;
    if (abort->pipe->IsOpen()) {
        abort->pipe->Abort();
    }
    ExFreePoolWithTag(abort, kAbortTag);
    if (InterlockedDecrement(&device->abortsPending_) == 0) {
        KeSetEvent(&device->abortsIdle_, IO_NO_INCREMENT, FALSE);
    }
}

NTSTATUS KzUsbDevice::QueueAbort(UsbPipe& pipe) {
    if (!pipe.IsOpen()) {
        return STATUS_SUCCESS;  // nothing can be pending on a closed pipe
    }
    // At PASSIVE_LEVEL the abort runs synchronously; above it, the abort is deferred to a work
    // item and STATUS_PENDING is returned.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        return pipe.Abort();
    }
    auto* record = static_cast<AbortRecord*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(AbortRecord), kAbortTag));
    if (record == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KzWorkItemInit(&record->item, &KzUsbDevice::AbortWorkRoutine, nullptr);
    record->device = this;
    record->pipe = &pipe;
    // Counted before queuing so the routine's decrement cannot run first; the transition from 0 to
    // 1 un-signals the event the destructor waits on.
    if (InterlockedIncrement(&abortsPending_) == 1) {
        KeClearEvent(&abortsIdle_);
    }
    KzWorkItemQueue(&record->item, DelayedWorkQueue);
    return STATUS_PENDING;
}

NTSTATUS KzUsbDevice::QueueAbortPipe() {
    if (IsDeviceGone()) {
        return STATUS_IO_DEVICE_ERROR;
    }
    return midiIn_.IsInitialized() ? QueueAbort(midiIn_) : STATUS_SUCCESS;
}

NTSTATUS KzUsbDevice::QueueAbortMidiOutPipe() {
    if (IsDeviceGone()) {
        return STATUS_IO_DEVICE_ERROR;
    }
    return midiOut_.IsInitialized() ? QueueAbort(midiOut_) : STATUS_SUCCESS;
}

NTSTATUS KzUsbDevice::AbortControlEventPipe() {
    if (IsDeviceGone()) {
        return STATUS_IO_DEVICE_ERROR;
    }
    if (!eventPipe_.IsOpen()) {
        return STATUS_SUCCESS;
    }
    return eventPipe_.Abort();
}

NTSTATUS KzUsbDevice::StartMidiIn() {
    if (!caps_.hasMidiInReader) {
        return STATUS_UNSUCCESSFUL;
    }
    if (IsDeviceGone()) {
        return STATUS_IO_DEVICE_ERROR;
    }
    // Binds the reader to the model control as it is now, which is null before a start; a failure
    // in either Bind or Start gives STATUS_UNSUCCESSFUL.
    if (!NT_SUCCESS(midiInReader_->Bind(this, modelControl_)) ||
        !NT_SUCCESS(midiInReader_->Start())) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

void KzUsbDevice::StopMidiIn() {
    // Does nothing on models without a MIDI-in reader or when the reader has no thread.
    if (caps_.hasMidiInReader && midiInReader_->HasThreadAndEvent()) {
        midiInReader_->StopAndRelease();
    }
}
