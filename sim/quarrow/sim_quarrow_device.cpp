/*
 * Simulates the interface's hardware behind its own driver. It keeps 64 KiB of byte memory, a MIDI
 * input queue, a MIDI output buffer and the MIDI reads waiting for input, all behind one mutex.
 * Tests act on it directly (feed MIDI, read and write memory, set faults), and the driver passes
 * its device-control requests to DeviceControl. A request is handled under the lock, but every IRP
 * completion happens after the lock is released, so a woken caller can call back into the device
 * without deadlocking. Once Remove has run, every later request fails and further input is
 * ignored.
 */
#include "sim/quarrow/sim_quarrow_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "shared/kz_quarrow_interface.h"

namespace {

// Size of the simulated memory; the 16-bit addresses of the memory requests cover it exactly,
// 0x0000 through 0xFFFF.
constexpr std::uint32_t kMemoryBytes = 65536;

}  // namespace

// Every byte starts as 0; only the firmware version and the serial text are seeded. No lock is
// taken because no other thread can see the object yet.
KzSimQuarrowDevice::KzSimQuarrowDevice() : memory_(kMemoryBytes, 0) {
    // The version is stored little-endian, low byte first, matching how DeviceControl decodes the
    // 16-bit addresses of memory requests.
    memory_[KZ_QUARROW_FIRMWARE_ADDRESS] =
        static_cast<std::uint8_t>(KZ_SIM_QUARROW_FIRMWARE_VERSION);
    memory_[KZ_QUARROW_FIRMWARE_ADDRESS + 1] =
        static_cast<std::uint8_t>(KZ_SIM_QUARROW_FIRMWARE_VERSION >> 8);
    // The serial text is split across two regions: the first eight characters go to one and the
    // next seven to the other. The string's terminator is not copied.
    std::memcpy(&memory_[KZ_QUARROW_SERIAL_ADDRESS], KZ_SIM_QUARROW_SERIAL, 8);
    std::memcpy(&memory_[KZ_QUARROW_SERIAL_ADDRESS_2], KZ_SIM_QUARROW_SERIAL + 8, 7);
}

// A write that runs past the end is cut short rather than wrapped. For example, 4 bytes at 0xFFFE
// give a count of min(4, 65536 - 65534) = 2, so only two bytes are stored.
void KzSimQuarrowDevice::WriteMemory(std::uint16_t address, std::span<const std::uint8_t> bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::size_t count = std::min<std::size_t>(bytes.size(), kMemoryBytes - address);
    std::copy_n(bytes.begin(), count, memory_.begin() + address);
}

// Clamped the same way as WriteMemory, so a length past the end returns fewer bytes rather than
// failing.
std::vector<std::uint8_t> KzSimQuarrowDevice::ReadMemory(std::uint16_t address,
                                                         std::uint32_t length) const {
    std::lock_guard<std::mutex> hold(lock_);
    const std::size_t count = std::min<std::size_t>(length, kMemoryBytes - address);
    return {memory_.begin() + address, memory_.begin() + address + count};
}

// Bytes are dropped silently while input is stopped or after removal. Otherwise they queue up, and
// any waiting reads are filled at once; those reads complete only after the lock is released.
void KzSimQuarrowDevice::FeedMidiIn(std::span<const std::uint8_t> bytes) {
    std::vector<Completion> done;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!inputStarted_ || removed_) {
            return;
        }
        midiIn_.insert(midiIn_.end(), bytes.begin(), bytes.end());
        ServeReadsLocked(&done);
    }
    CompleteAll(done);
}

// Hands over everything collected and leaves the buffer empty, so each call returns only the bytes
// written since the previous call.
std::vector<std::uint8_t> KzSimQuarrowDevice::TakeMidiOut() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(midiOut_, {});
}

bool KzSimQuarrowDevice::MidiInputStarted() const {
    std::lock_guard<std::mutex> hold(lock_);
    return inputStarted_;
}

std::size_t KzSimQuarrowDevice::WaitingReads() const {
    std::lock_guard<std::mutex> hold(lock_);
    return reads_.size();
}

std::vector<std::uint32_t> KzSimQuarrowDevice::Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

// Replaces any earlier setting. The count is consumed once per request of any kind, including
// requests that would have failed anyway.
void KzSimQuarrowDevice::FailNextRequests(std::uint32_t count, NTSTATUS status) {
    std::lock_guard<std::mutex> hold(lock_);
    failCount_ = count;
    failStatus_ = status;
}

// A one-shot fault. The next memory read or MIDI read consumes it; memory writes never look at it.
void KzSimQuarrowDevice::LieAboutNextReadLength(std::uint32_t returned) {
    std::lock_guard<std::mutex> hold(lock_);
    lieAboutLength_ = true;
    liedLength_ = returned;
}

// Removal takes precedence: once removed, every request fails with STATUS_NO_SUCH_DEVICE and the
// injected-failure count is no longer consumed.
NTSTATUS KzSimQuarrowDevice::TakeFailureLocked() {
    if (removed_) {
        return STATUS_NO_SUCH_DEVICE;
    }
    if (failCount_ > 0) {
        --failCount_;
        return failStatus_;
    }
    return STATUS_SUCCESS;
}

// Clears the flag as it applies it, so only one reply reports the false length.
ULONG_PTR KzSimQuarrowDevice::ReportedLocked(ULONG_PTR right) {
    if (!lieAboutLength_) {
        return right;
    }
    lieAboutLength_ = false;
    return liedLength_;
}

// A failed request always reports an information length of 0, whatever value the caller passes.
void KzSimQuarrowDevice::Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Each request is recorded in requests_ before the fault check, so tests also see requests that
// failed. A MIDI read is either queued and answered with STATUS_PENDING, or completed right here;
// every other request is completed before returning.
NTSTATUS KzSimQuarrowDevice::DeviceControl(PIRP irp, PFILE_OBJECT file) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    std::vector<Completion> done;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    bool pending = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(code);
        status = TakeFailureLocked();
        if (NT_SUCCESS(status)) {
            switch (code) {
                // A MIDI read is rejected when it has no output room, or when input is stopped,
                // since no bytes could ever arrive for it.
                case IOCTL_KZQUARROW_MIDI_READ:
                    if (outLength == 0 || buffer == nullptr) {
                        status = STATUS_INVALID_PARAMETER;
                    } else if (!inputStarted_) {
                        status = STATUS_INVALID_DEVICE_STATE;  // nothing would ever arrive
                    } else {
                        // Waits in the queue; bytes already there serve it at once.
                        IoMarkIrpPending(irp);
                        reads_.push_back({irp, file});
                        ServeReadsLocked(&done);
                        pending = true;
                    }
                    break;
                // Appends the outgoing bytes for TakeMidiOut to collect. The request succeeds with
                // information 0, and an empty write is accepted as a no-op.
                case IOCTL_KZQUARROW_MIDI_WRITE:
                    if (inLength > 0 && buffer != nullptr) {
                        midiOut_.insert(midiOut_.end(), buffer, buffer + inLength);
                    }
                    break;
                case IOCTL_KZQUARROW_MEMORY_READ:
                case IOCTL_KZQUARROW_MEMORY_WRITE:
                    if (inLength < KZ_QUARROW_MEMORY_REQUEST_BYTES ||
                        outLength < KZ_QUARROW_MEMORY_REQUEST_BYTES || buffer == nullptr) {
                        status = STATUS_INVALID_PARAMETER;
                        break;
                    }
                    {
                        // The request header reads the address from bytes 0 and 1 (little-endian)
                        // and the length from byte 2. For example, header bytes 0x10 0x02 0x04
                        // give address 0x0210 and length 4, which reaches through 0x0213.
                        const std::uint32_t address = buffer[0] | buffer[1] << 8;
                        const std::uint32_t length = buffer[2];
                        std::uint8_t* data = buffer + KZ_QUARROW_MEMORY_DATA_OFFSET;
                        // Rejects a request that would run past the end instead of wrapping. For
                        // example, address 0xFFFE with length 4 gives 65538, which is greater than
                        // 65536, so the request fails.
                        if (length < 1 || length > KZ_QUARROW_MEMORY_MAX_BYTES ||
                            address + length > kMemoryBytes) {
                            status = STATUS_INVALID_PARAMETER;  // addresses never wrap
                        } else if (code == IOCTL_KZQUARROW_MEMORY_READ) {
                            // Data is read back into the same system buffer at the data offset.
                            // The reply length is the whole request block, unless a length fault
                            // is set.
                            std::copy_n(memory_.begin() + address, length, data);
                            information = ReportedLocked(KZ_QUARROW_MEMORY_REQUEST_BYTES);
                        } else {
                            std::copy_n(data, length, memory_.begin() + address);
                            information = KZ_QUARROW_MEMORY_REQUEST_BYTES;
                        }
                    }
                    break;
                // Only the size of the start argument is checked; its contents are not used.
                case IOCTL_KZQUARROW_START_MIDI_IN:
                    if (inLength < KZ_QUARROW_START_ARGUMENT_BYTES) {
                        status = STATUS_INVALID_PARAMETER;
                    } else {
                        inputStarted_ = true;
                    }
                    break;
                // Stopping discards queued input and cancels the waiting reads of every handle,
                // not only the caller's. The cancellations are completed after the lock is
                // released.
                case IOCTL_KZQUARROW_STOP_MIDI_IN:
                    inputStarted_ = false;
                    midiIn_.clear();
                    for (const WaitingRead& read : reads_) {
                        done.push_back({read.irp, STATUS_CANCELLED, 0});
                    }
                    reads_.clear();
                    break;
                default:
                    status = STATUS_INVALID_DEVICE_REQUEST;
                    break;
            }
        }
    }
    CompleteAll(done);
    // A pending read must not be completed here: ServeReadsLocked or a later event completes it.
    if (pending) {
        return STATUS_PENDING;
    }
    Complete(irp, status, information);
    return status;
}

// Called only after the lock has been released.
void KzSimQuarrowDevice::CompleteAll(const std::vector<Completion>& done) {
    for (const Completion& c : done) {
        Complete(c.irp, c.status, c.information);
    }
}

// Serves reads in FIFO order while both queues are non-empty. Each read takes up to min(its output
// length, KZ_QUARROW_MIDI_READ_BYTES) bytes. For example, with 5 bytes queued and two reads that
// each have room for 3, the first read takes 3 bytes and the second takes 2. A read stays queued
// while there is no input.
void KzSimQuarrowDevice::ServeReadsLocked(std::vector<Completion>* done) {
    while (!reads_.empty() && !midiIn_.empty()) {
        const WaitingRead read = reads_.front();
        reads_.erase(reads_.begin());
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(read.irp);
        const ULONG room = std::min<ULONG>(stack->Parameters.DeviceIoControl.OutputBufferLength,
                                           KZ_QUARROW_MIDI_READ_BYTES);
        const std::size_t count = std::min<std::size_t>(room, midiIn_.size());
        auto* buffer = static_cast<std::uint8_t*>(read.irp->AssociatedIrp.SystemBuffer);
        std::copy_n(midiIn_.begin(), count, buffer);
        midiIn_.erase(midiIn_.begin(), midiIn_.begin() + static_cast<std::ptrdiff_t>(count));
        done->push_back({read.irp, STATUS_SUCCESS, ReportedLocked(count)});
    }
}

// Cancels only the waiting reads of this handle; other handles' reads stay queued.
void KzSimQuarrowDevice::Cleanup(PFILE_OBJECT file) {
    std::vector<PIRP> ended;
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::erase_if(reads_, [&](const WaitingRead& read) {
            if (read.file == file) {
                ended.push_back(read.irp);
                return true;
            }
            return false;
        });
    }
    for (PIRP irp : ended) {
        Complete(irp, STATUS_CANCELLED, 0);
    }
}

// Removal is permanent. Input stops, queued bytes are dropped, and every waiting read is completed
// with STATUS_NO_SUCH_DEVICE outside the lock.
void KzSimQuarrowDevice::Remove() {
    std::vector<WaitingRead> ended;
    {
        std::lock_guard<std::mutex> hold(lock_);
        removed_ = true;
        inputStarted_ = false;
        midiIn_.clear();
        ended.swap(reads_);
    }
    for (const WaitingRead& read : ended) {
        Complete(read.irp, STATUS_NO_SUCH_DEVICE, 0);
    }
}
