// The readers' shared machinery: transfer chain into a ring, worker thread
// out of it.
#include "kernel/driver/readers/kz_usb_ring_reader.h"

#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/wait.h"
#include "platform/usb/usb_pipe.h"
#include "platform/usb/usbd_status.h"

namespace {

KzNullReaderTarget g_nullTarget;

ULONG AtMost(ULONG value, ULONG limit) {
    return value < limit ? value : limit;
}

KzRingReaderShape Bounded(const KzRingReaderShape& shape) {
    return KzRingReaderShape{AtMost(shape.transferBytes, KZ_READER_MAX_BYTES), shape.ringCapacity,
                             AtMost(shape.passBytes, KZ_READER_MAX_BYTES),
                             shape.recordBytes == 0 ? 1 : shape.recordBytes};
}

}  // namespace

KzUsbRingReader::KzUsbRingReader(const KzRingReaderShape& shape) : shape_(Bounded(shape)) {
    KeInitializeSpinLock(&ringLock_);
}

KzUsbRingReader::~KzUsbRingReader() {
    Stop();
}

bool KzUsbRingReader::Gone() const {
    return deviceGone_.load() || (device_ != nullptr && device_->IsDeviceGone());
}

void KzUsbRingReader::LockRing(KIRQL* irql) {
    KeAcquireSpinLock(&ringLock_, irql);
}

void KzUsbRingReader::UnlockRing(KIRQL irql) {
    KeReleaseSpinLock(&ringLock_, irql);
}

ULONG KzUsbRingReader::Buffered() {
    KIRQL irql;
    LockRing(&irql);
    const ULONG used = ring_.Used();
    UnlockRing(irql);
    return used;
}

void KzUsbRingReader::CloseEvents() {
    delete dataEvent_;
    delete runBusy_;
    dataEvent_ = nullptr;
    runBusy_ = nullptr;
}

bool KzUsbRingReader::Start(KzUsbDevice* device, KzReaderTarget* target) {
    device_ = device;
    target_ = target != nullptr ? target : &g_nullTarget;
    deviceGone_.store(false);
    idle = false;
    abort = false;
    paused = true;  // the thread waits for the events and the ring below
    if (!KzWorkerThread::Start()) {
        return false;
    }
    if (TransferRunning()) {
        return false;  // never replace the ring under a running transfer
    }
    CloseEvents();
    dataEvent_ = new (NonPagedPool) KernelEvent(NotificationEvent, FALSE);
    runBusy_ = new (NonPagedPool) KernelEvent(NotificationEvent, TRUE);
    if (dataEvent_ == nullptr || runBusy_ == nullptr || !ring_.Allocate(shape_.ringCapacity)) {
        return false;
    }
    blockingReads_.store(true);
    return NT_SUCCESS(Resume());
}

KzUsbStreamReader* KzUsbRingReader::NewTransfer(UsbPipe* pipe) {
    return new (NonPagedPool) KzUsbStreamReader(pipe);
}

bool KzUsbRingReader::StartTransfer() {
    if (Gone() || device_ == nullptr || dataEvent_ == nullptr || !ring_.Allocated()) {
        return false;
    }
    UsbPipe* pipe = PipeOf(device_);
    if (pipe == nullptr) {
        return false;
    }
    if (TransferRunning()) {
        return true;
    }
    // A chain that ended by itself (a stall, an error) is as stopped as one
    // the owner stopped, and starts again.
    if (transfer_ == nullptr) {
        pipe_ = pipe;
        transfer_ = NewTransfer(pipe);
        if (transfer_ == nullptr || !NT_SUCCESS(transfer_->ConstructionStatus())) {
            delete transfer_;
            transfer_ = nullptr;
            return false;
        }
        if (stallSeen_) {
            pipe->Reset();  // a halted endpoint answers nothing until its pipe is reset
        }
        transfer_->SetGoesOnAfterStall(GoesOnAfterErrors());
    }
    stallSeen_ = false;
    KIRQL irql;
    LockRing(&irql);
    ring_.Clear();
    dataEvent_->Clear();
    UnlockRing(irql);
    stopped_.store(false);
    transfer_->Start(transferBuffer_, shape_.transferBytes, &KzUsbRingReader::OnPacket, this);
    if (transfer_->Pending()) {
        return true;
    }
    stopped_.store(true);
    delete transfer_;
    transfer_ = nullptr;
    return false;
}

void KzUsbRingReader::ReleaseRun() {
    if (dataEvent_ == nullptr || runBusy_ == nullptr) {
        return;
    }
    dataEvent_->Set();
    if (runBusy_->WaitMs(KZ_READER_RUN_STOP_MS) != STATUS_SUCCESS) {
        dataEvent_->Set();
    }
}

void KzUsbRingReader::StopTransfer() {
    if (stopped_.exchange(true)) {
        return;
    }
    if (!Gone() && pipe_ != nullptr && pipe_->IsOpen()) {
        pipe_->Abort();
    }
    if (transfer_ != nullptr) {
        transfer_->Stop(KZ_READER_TRANSFER_STOP_MS);
    }
    ReleaseRun();
}

void KzUsbRingReader::StopAll() {
    if (dataEvent_ != nullptr) {
        dataEvent_->Set();
    }
    StopTransfer();
    // A transfer the bus still holds after the wait stays: freeing it would
    // leave the bus completing into freed memory.
    if (transfer_ != nullptr && !transfer_->Pending()) {
        stallSeen_ = transfer_->LastEnd() == KzReaderEnd::Stalled;
        delete transfer_;
        transfer_ = nullptr;
    }
}

void KzUsbRingReader::Stop() {
    blockingReads_.store(false);
    if (dataEvent_ != nullptr) {
        dataEvent_->Set();
    }
    Pause();
    KzWorkerThread::Stop();
    if (transfer_ != nullptr) {
        StopAll();
    }
    if (TransferRunning()) {
        return;  // the completion may still use the ring and the events
    }
    ring_.Free();
    CloseEvents();
    device_ = nullptr;
}

void KzUsbRingReader::OnPause() {
    if (transfer_ == nullptr || device_ == nullptr) {
        return;
    }
    blockingReads_.store(false);
    ReleaseRun();
    KIRQL irql;
    LockRing(&irql);
    if (dataEvent_ != nullptr) {
        dataEvent_->Clear();
    }
    ring_.Clear();
    UnlockRing(irql);
}

void KzUsbRingReader::WaitForData() {
    PVOID objects[2] = {dataEvent_->Object(), wakeEvent != nullptr ? wakeEvent->Object() : nullptr};
    const ULONG count = objects[1] != nullptr ? 2 : 1;
    KeWaitForMultipleObjects(count, objects, WaitAny, Executive, KernelMode, TRUE, nullptr,
                             nullptr);
}

void KzUsbRingReader::Run() {
    if (dataEvent_ == nullptr || runBusy_ == nullptr) {
        return;
    }
    runBusy_->Clear();
    NTSTATUS status = STATUS_SUCCESS;
    ULONG n = 0;
    if (transfer_ == nullptr || device_ == nullptr || stopped_.load()) {
        status = STATUS_IO_DEVICE_ERROR;
    } else if (Gone()) {
        status = STATUS_DEVICE_REMOVED;
    } else {
        KIRQL irql;
        LockRing(&irql);
        const bool wait = blockingReads_.load() && ring_.Empty();
        if (wait) {
            dataEvent_->Clear();
        }
        UnlockRing(irql);
        if (wait) {
            WaitForData();
        }
        if (Gone()) {
            status = STATUS_DEVICE_REMOVED;
        } else if (stopped_.load()) {
            status = STATUS_CANCELLED;
        } else {
            LockRing(&irql);
            n = ring_.Read(passBuffer_, shape_.passBytes);
            UnlockRing(irql);
        }
    }
    if (NT_SUCCESS(status)) {
        Deliver(passBuffer_, n);
    }
    // Set after the bytes went on, so that a stop that waited for it knows
    // the target is no longer called.
    runBusy_->Set();
    if (!NT_SUCCESS(status) && wakeEvent != nullptr) {
        wakeEvent->WaitMs(KZ_READER_IDLE_PASS_MS);  // nothing to read: do not spin
    }
}

void KzUsbRingReader::Deliver(const UCHAR* bytes, ULONG length) {
    target_->OnReaderBytes(bytes, length);
}

KzReaderNext KzUsbRingReader::OnPacket(PURB urb, PVOID self) {
    return static_cast<KzUsbRingReader*>(self)->TakePacket(urb);
}

KzReaderNext KzUsbRingReader::TakePacket(PURB urb) {
    if (transfer_ == nullptr || device_ == nullptr || urb == nullptr || Gone() || stopped_.load() ||
        dataEvent_ == nullptr) {
        return KZ_READER_STOP;
    }
    // A packet in error: a stall resets the pipe and reading goes on (the stream reader ends
    // the chain instead when the stall comes again straight after the reset); a cancel nobody
    // here asked for re-arms and reads on (the owner's own stop set `stopped` above and ended
    // it); any other error ends the chain. The raw pipe's reader ends on every error.
    if (!USBD_SUCCESS(urb->UrbHeader.Status)) {
        if (!GoesOnAfterErrors()) {
            return KZ_READER_STOP;
        }
        if (urb->UrbHeader.Status == USBD_STATUS_STALL_PID) {
            return KZ_READER_RESET;
        }
        return urb->UrbHeader.Status == USBD_STATUS_CANCELED ? KZ_READER_REARM : KZ_READER_STOP;
    }
    ULONG n = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    if (n > shape_.transferBytes) {
        n = shape_.transferBytes;  // never more than the buffer holds
    }
    n -= n % shape_.recordBytes;  // whole records only
    KeAcquireSpinLockAtDpcLevel(&ringLock_);
    const ULONG free = ring_.FreeSpace();
    if (free < n) {
        ULONG drop = n - free;
        drop += (shape_.recordBytes - drop % shape_.recordBytes) % shape_.recordBytes;
        ring_.Read(nullptr, drop);  // the oldest bytes give way
    }
    ring_.Write(transferBuffer_, n);
    KeReleaseSpinLockFromDpcLevel(&ringLock_);
    if (n != 0) {
        dataEvent_->Set();
    }
    return KZ_READER_REARM;
}
