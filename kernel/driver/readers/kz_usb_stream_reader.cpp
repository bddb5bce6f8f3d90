// The continuously re-submitted IN transfer.
#include "kernel/driver/readers/kz_usb_stream_reader.h"

#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "platform/usb/io_cancel_irp.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usb_pipe.h"
#include "platform/usb/usbd_status.h"

namespace {

// Every allocation and free in this file uses this one tag, so the URB and each Context go back to
// the pool under the tag they came from.
constexpr ULONG kReaderTag = KzPoolTag("KzSr");
// The URB is allocated at its platform size (152 bytes on x64) or more.
constexpr ULONG kReaderUrbBytes = KZ_READER_URB_BYTES > 152 ? KZ_READER_URB_BYTES : 152;
// A stop cancels the IRP again at this pace while it waits, in case a
// completion resubmitted it just before it saw the stop.
constexpr ULONG kCancelRetryMs = 50;

}  // namespace

// The per-start context (32 bytes on x64): freed when the chain ends.
struct KzUsbStreamReader::Context {
    // OnComplete is static, so the reader pointer is how it finds its object; callback and
    // userData are the ones Start was given.
    KzUsbStreamReader* reader;
    KZ_READER_CALLBACK callback;
    PVOID userData;
    PVOID reserved;
};

// A failed allocation is only recorded here; Start frees and reallocates the URB and IRP anyway,
// so a later Start can still succeed.
KzUsbStreamReader::KzUsbStreamReader(UsbPipe* pipe) : pipe_(pipe) {
    if (!AllocateUrbAndIrp()) {
        constructionStatus_ = STATUS_INSUFFICIENT_RESOURCES;
    }
}

KzUsbStreamReader::~KzUsbStreamReader() {
    FreeUrbAndIrp();
}

bool KzUsbStreamReader::AllocateUrbAndIrp() {
    UsbLowerDevice* lower = pipe_ != nullptr ? pipe_->Device() : nullptr;
    // One stack location more than the lower device asks for; with no lower device the requirement
    // counts as 1, giving 2.
    stackSize_ = static_cast<CCHAR>((lower != nullptr ? lower->StackRequirement() : 1) + 1);
    urb_ = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, kReaderUrbBytes, kReaderTag));
    irp_ = IoAllocateIrp(stackSize_, FALSE);
    // Either allocation can fail alone; FreeUrbAndIrp frees whichever one succeeded, so a
    // half-made pair leaves nothing behind.
    if (urb_ == nullptr || irp_ == nullptr) {
        FreeUrbAndIrp();
        return false;
    }
    std::memset(urb_, 0, kReaderUrbBytes);
    return true;
}

// Nulling each pointer after its free lets this run twice (a failed Start, then the destructor)
// without freeing anything twice.
void KzUsbStreamReader::FreeUrbAndIrp() {
    if (urb_ != nullptr) {
        ExFreePoolWithTag(urb_, kReaderTag);
        urb_ = nullptr;
    }
    if (irp_ != nullptr) {
        IoFreeIrp(irp_);
        irp_ = nullptr;
    }
}

void KzUsbStreamReader::Rearm() {
    // The whole allocation is zeroed, not just the URB struct, and the request is rebuilt with
    // length_: a 10-byte short packet into a 64-byte transfer leaves 10 in the URB, and this puts
    // 64 back.
    std::memset(urb_, 0, kReaderUrbBytes);
    UsbBuildInterruptOrBulkTransferRequest(
        urb_, static_cast<USHORT>(KZ_READER_URB_BYTES), pipe_->Handle(), buffer_, nullptr, length_,
        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    IoReuseIrp(irp_, STATUS_SUCCESS);
}

NTSTATUS KzUsbStreamReader::Start(PVOID buffer, ULONG length, KZ_READER_CALLBACK callback,
                                  PVOID userData) {
    // The checks run in order: pipe state, then busy, then arguments, so a closed pipe reports
    // INVALID_DEVICE_STATE even with a bad buffer.
    if (pipe_ == nullptr || pipe_->Device() == nullptr || !pipe_->IsOpen()) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (Pending()) {
        return STATUS_DEVICE_BUSY;
    }
    if (buffer == nullptr || length == 0 || length > pipe_->MaximumTransferSize()) {
        return STATUS_INVALID_PARAMETER;
    }
    if (lastEnd_.load() == KzReaderEnd::Stalled) {
        pipe_->Reset();  // the endpoint stays halted until its pipe is reset
    }
    // Cleared before submitting, so a stop meant for the last chain cannot end this one at its
    // first completion.
    stopRequested_.store(0);
    // The Pending check above makes this safe: the old IRP is no longer with the lower driver when
    // it is freed.
    FreeUrbAndIrp();
    if (!AllocateUrbAndIrp()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* context =
        static_cast<Context*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Context), kReaderTag));
    if (context == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *context = Context{this, callback, userData, nullptr};
    buffer_ = buffer;
    length_ = length;
    Rearm();
    // The event and flags are set before the submission, because a completion can end the chain
    // and set them before SubmitUrb returns.
    stoppedEvent_.Clear();
    lastEnd_.store(KzReaderEnd::None);
    resetSincePacket_.store(false);
    pending_.store(1);
    return pipe_->Device()->SubmitUrb(irp_, urb_, &KzUsbStreamReader::OnComplete, context);
}

void KzUsbStreamReader::EndChain(Context* context, KzReaderEnd end) {
    // pending_ drops only after the context is freed and the end is stored, so a caller that sees
    // Pending false also sees LastEnd.
    ExFreePoolWithTag(context, kReaderTag);
    lastEnd_.store(end);
    pending_.store(0);
    stoppedEvent_.Set();  // last: the owner may delete the reader once it sees this
}

NTSTATUS KzUsbStreamReader::OnComplete(PDEVICE_OBJECT, PIRP irp, PVOID contextPointer) {
    auto* context = static_cast<Context*>(contextPointer);
    KzUsbStreamReader* reader = context->reader;
    PURB urb = reader->urb_;
    KzReaderNext next = KZ_READER_STOP;
    // A successful IRP lets the callback choose; a failed IRP ends the chain unless it is a stall
    // on a reader told to go on.
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        reader->completions_.fetch_add(1);
        if (USBD_SUCCESS(urb->UrbHeader.Status)) {
            reader->resetSincePacket_.store(false);
        }
        if (context->callback != nullptr) {
            next = context->callback(urb, context->userData);
        }
    } else if (urb->UrbHeader.Status == USBD_STATUS_STALL_PID && reader->goesOnAfterStall_) {
        next = KZ_READER_RESET;
    }
    // A requested stop overrides a reset: control falls through to the ending branch and records
    // Stopped.
    if (next == KZ_READER_RESET && reader->stopRequested_.load() == 0) {
        if (reader->resetSincePacket_.load()) {
            // Stalled again straight after its reset: the endpoint stays halted.
            reader->EndChain(context, KzReaderEnd::Stalled);
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
        // The chain stays pending while the pipe is reset at PASSIVE_LEVEL.
        reader->resetContext_ = context;
        KzWorkItemInit(&reader->resetItem_, &KzUsbStreamReader::ResetAndResubmit, reader);
        KzWorkItemQueue(&reader->resetItem_);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (next == KZ_READER_STOP || next == KZ_READER_RESET || reader->stopRequested_.load() != 0) {
        const USBD_STATUS status = urb->UrbHeader.Status;
        KzReaderEnd end = KzReaderEnd::Stopped;
        // An end reason is derived only without a requested stop: a cancelled URB with no stop
        // asked gives Cancelled, a callback answering STOP on a good packet gives Stopped.
        if (reader->stopRequested_.load() == 0) {
            end = status == USBD_STATUS_STALL_PID  ? KzReaderEnd::Stalled
                  : status == USBD_STATUS_CANCELED ? KzReaderEnd::Cancelled
                  : !USBD_SUCCESS(status) || !NT_SUCCESS(irp->IoStatus.Status)
                      ? KzReaderEnd::Failed
                      : KzReaderEnd::Stopped;
        }
        reader->EndChain(context, end);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // KZ_READER_RESUBMIT skips this because the callback re-armed the URB itself.
    if (next == KZ_READER_REARM) {
        reader->Rearm();
    }
    reader->pipe_->Device()->SubmitUrb(irp, urb, &KzUsbStreamReader::OnComplete, context);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void KzUsbStreamReader::ResetAndResubmit(KzWorkItem*, PVOID self) {
    auto* reader = static_cast<KzUsbStreamReader*>(self);
    Context* context = reader->resetContext_;
    // A stop that came while the item was queued ends the chain with no reset.
    if (reader->stopRequested_.load() != 0) {
        reader->EndChain(context, KzReaderEnd::Stopped);
        return;  // the owner may delete the reader now
    }
    // A failed reset is recorded as Stalled, so the next Start tries the reset again.
    if (!NT_SUCCESS(reader->pipe_->Reset())) {
        reader->EndChain(context, KzReaderEnd::Stalled);
        return;
    }
    reader->stallResets_.fetch_add(1);
    // Set before resubmitting, so a stall on this very transfer ends the chain instead of
    // resetting again.
    reader->resetSincePacket_.store(true);
    reader->Rearm();
    reader->pipe_->Device()->SubmitUrb(reader->irp_, reader->urb_, &KzUsbStreamReader::OnComplete,
                                       context);
}

bool KzUsbStreamReader::Stop(ULONG timeoutMs) {
    RequestStop();
    // Interrupt time counts 100 ns units: 5000 ms gives a deadline 50,000,000 units away.
    const ULONGLONG deadline = KeQueryInterruptTime() + static_cast<ULONGLONG>(timeoutMs) * 10000;
    while (Pending()) {
        IoCancelIrp(irp_);
        if (stoppedEvent_.WaitMs(kCancelRetryMs) == STATUS_SUCCESS) {
            break;
        }
        if (KeQueryInterruptTime() >= deadline) {
            break;
        }
    }
    // False on timeout; the destructor needs the chain ended, so the reader must not be deleted
    // then.
    return !Pending();
}
