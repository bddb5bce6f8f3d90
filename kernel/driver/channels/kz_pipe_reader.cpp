// KzPipeReader: the ring, its two sources and the raw pipe writes.
#include "kernel/driver/channels/kz_pipe_reader.h"

#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kernel/wait.h"

// The USB source: one 16-byte read pending on the second MIDI IN pipe.
class KzPipeReader::UsbSource final : public KzUsbRingReader {
  public:
    // The raw pipe source takes its shape from KZ_RAW_PIPE_READER_SHAPE, and Start gives it this
    // KzPipeReader as its target, whose OnReaderBytes feeds DeliverPipeBytes.
    UsbSource() : KzUsbRingReader(KZ_RAW_PIPE_READER_SHAPE) {}
    // Deleting the source in Teardown also ends its transfer and thread.
    ~UsbSource() override { Stop(); }

  protected:
    UsbPipe* PipeOf(KzUsbDevice* device) const override { return device->SecondMidiInPipe(); }
    // The raw pipe ends its reading at any error; the next open starts it again.
    bool GoesOnAfterErrors() const override { return false; }
};

// The spin lock is set up here, before Create or any delivery can take it.
KzPipeReader::KzPipeReader(KzUsbDevice* device) : device_(device) {
    KeInitializeSpinLock(&lock_);
}

KzPipeReader::~KzPipeReader() {
    Teardown();
}

// True on units with the MIDI-in reader: their bytes arrive from the model control through
// DeliverPipeBytes, no USB source is made, and Write hands the whole buffer to one device write.
bool KzPipeReader::ViaDeviceMessages() const {
    return device_ != nullptr && device_->Caps().hasMidiInReader;
}

bool KzPipeReader::Create() {
    if (!ring_.Allocate(KZ_PIPE_RING_BYTES)) {
        return false;
    }
    // Starts paused, so bytes delivered before the first StartReading are dropped; the idle event
    // starts set so a StopReading with no read in progress does not wait.
    dataEvent_.Clear();
    idleEvent_.Set();
    paused_.store(true);
    reading_.store(true);
    stopped_.store(false);
    return true;
}

// Takes the lock because deliveries change the ring's fill from another context.
ULONG KzPipeReader::Buffered() {
    KIRQL irql;
    Lock(&irql);
    const ULONG used = ring_.Used();
    Unlock(irql);
    return used;
}

bool KzPipeReader::StartReading() {
    if (!Ready() || stopped_.load() || device_ == nullptr || device_->IsDeviceGone()) {
        return false;
    }
    // Every open reads again: a client read waits for the unit's bytes (a close cleared this).
    reading_.store(true);
    // Already delivering: the ring keeps its bytes and the USB source is left running.
    if (!paused_.load()) {
        return true;
    }
    // The ring and the data event are emptied before paused_ is lowered, so only bytes arriving
    // after this open reach the client.
    KIRQL irql;
    Lock(&irql);
    ring_.Clear();
    dataEvent_.Clear();
    Unlock(irql);
    paused_.store(false);
    if (ViaDeviceMessages()) {
        return true;
    }
    // The source is made once and reused by later opens; Teardown deletes it.
    if (usb_ == nullptr) {
        usb_ = new (NonPagedPool) UsbSource();
    }
    // On any failure the reader goes back to paused, so client reads fail with
    // STATUS_IO_DEVICE_ERROR until the next open succeeds.
    if (usb_ == nullptr || !usb_->Start(device_, this) || !usb_->StartTransfer()) {
        paused_.store(true);
        if (usb_ != nullptr) {
            usb_->Stop();
        }
        return false;
    }
    return true;
}

void KzPipeReader::StopReading() {
    // reading_ off keeps a read from waiting, paused_ on drops further deliveries and makes a
    // woken read return STATUS_CANCELLED, and the data event wakes a read already waiting.
    reading_.store(false);
    paused_.store(true);
    dataEvent_.Set();
    if (usb_ != nullptr) {
        usb_->StopAll();
        usb_->Stop();
    }
    dataEvent_.Set();
    // A read still taking bytes finishes before the caller goes on.
    if (!NT_SUCCESS(idleEvent_.WaitMs(2000)) || !idleEvent_.IsSignaled()) {
        dataEvent_.Set();
    }
}

void KzPipeReader::Teardown() {
    // stopped_ is raised first, so reads, writes and opens from here on report
    // STATUS_DEVICE_REMOVED or fail instead of touching the source or ring being freed.
    stopped_.store(true);
    StopReading();
    delete usb_;
    usb_ = nullptr;
    KIRQL irql;
    Lock(&irql);
    // Freed under the lock, so a concurrent DeliverPipeBytes sees the ring unallocated and drops
    // its bytes.
    ring_.Free();
    Unlock(irql);
}

void KzPipeReader::DeliverPipeBytes(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr || length == 0) {
        return;
    }
    KIRQL irql;
    Lock(&irql);
    if (ring_.Allocated() && !paused_.load()) {
        // The newest bytes win: the oldest make room.
        const ULONG room = ring_.FreeSpace();
        // Example: with 10 bytes free and a 16-byte packet, the 6 oldest bytes are discarded
        // first.
        if (room < length) {
            ring_.Read(nullptr, length - room);
        }
        // Only a write that stored bytes wakes a waiting read.
        if (ring_.Write(bytes, length) != 0) {
            dataEvent_.Set();
        }
    }
    Unlock(irql);
}

NTSTATUS KzPipeReader::Read(std::uint8_t* out, ULONG want, ULONG* got, PKEVENT wake) {
    *got = 0;
    // Cleared for the whole call, so StopReading can wait until this read is done.
    idleEvent_.Clear();
    NTSTATUS status = STATUS_SUCCESS;
    if (stopped_.load()) {
        status = STATUS_DEVICE_REMOVED;
    } else if (!Ready() || paused_.load()) {
        status = STATUS_IO_DEVICE_ERROR;
    } else {
        KIRQL irql;
        Lock(&irql);
        const bool empty = ring_.Empty();
        // The event is cleared under the same lock as the empty check, so a delivery after the
        // unlock sets it again and the wait below cannot miss it.
        if (empty) {
            dataEvent_.Clear();  // the next delivery sets it again
        }
        Unlock(irql);
        // No timeout: the wait ends on a delivery, on StopReading, on the caller's wake event or
        // on an alert; woken by the wake event with the ring still empty, the read succeeds with
        // zero bytes.
        if (empty && reading_.load()) {
            PVOID objects[2] = {dataEvent_.Object(), wake};
            KWAIT_BLOCK blocks[2];
            KeWaitForMultipleObjects(wake != nullptr ? 2 : 1, objects, WaitAny, Executive,
                                     KernelMode, TRUE, nullptr, blocks);
        }
        // States are checked again after the wait, since a teardown or a close may have ended it.
        if (stopped_.load()) {
            status = STATUS_DEVICE_REMOVED;
        } else if (paused_.load()) {
            status = STATUS_CANCELLED;
        } else {
            Lock(&irql);
            *got = ring_.Read(out, want);
            Unlock(irql);
        }
    }
    idleEvent_.Set();
    return status;
}

NTSTATUS KzPipeReader::Write(const std::uint8_t* data, ULONG length) {
    if (stopped_.load() || device_ == nullptr) {
        return STATUS_DEVICE_REMOVED;
    }
    if (!Ready()) {
        return STATUS_IO_DEVICE_ERROR;
    }
    if (ViaDeviceMessages()) {
        return device_->WriteOutThrottled(data, length);
    }
    // Other units get the buffer in pieces of the MIDI OUT packet size: 40 bytes with 16-byte
    // packets go as 16, 16 and 8.
    const ULONG piece = device_->MidiOutPacketSize();
    if (piece == 0) {
        return STATUS_IO_DEVICE_ERROR;
    }
    for (ULONG at = 0; at < length; at += piece) {
        const ULONG n = length - at < piece ? length - at : piece;
        const NTSTATUS status = device_->WriteOutThrottled(data + at, n);
        // The first failing piece ends the write with its status, after the pieces before it were
        // sent; a zero length sends nothing and succeeds.
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}
