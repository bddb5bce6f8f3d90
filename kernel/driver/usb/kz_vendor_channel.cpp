/*
 * Carries vendor control requests to the lower USB device. Submit lets one request through at a
 * time: it counts the request in inFlight_ under lock_, clears channelIdle_ while it runs, and
 * hands it to KzSendVendorUrb, which builds, sends and frees the URB. The timed memory sequences
 * take the driver-wide vendor mutex, send their command through Submit, poll the busy status until
 * the device reports done, and for reads then fetch the data. The direct senders call
 * KzSendVendorUrb themselves, so they skip the count and the removed check. A single published
 * pointer lets other objects find the channel.
 */
#include "kernel/driver/usb/kz_vendor_channel.h"

#include <atomic>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/usb/kz_vendor_mutex.h"
#include "kernel/driver/usb/ports/model_control_port.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"
#include "platform/usb/usb_lower_device.h"

namespace {

// The channel other objects reach. Publish sets it, Published reads it, and a channel's destructor
// clears it only while it still points at that channel.
std::atomic<KzVendorChannel*> g_publishedChannel{nullptr};

// Sleeps for `milliseconds` on the clock.
void VendorPauseMs(ULONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = KzRelativeMs(milliseconds);
    // A kernel-mode wait that is not alertable, so the caller must be able to block.
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Takes the vendor mutex for a timed sequence; false when it is not owned.
bool BeginTimedSequence(NTSTATUS* status) {
    *status = KzVendorMutexAcquire();
    // An alertable wait may end without ownership (alerted, APC): only
    // STATUS_SUCCESS means the mutex is ours to release later.
    if (*status != STATUS_SUCCESS) {
        // STATUS_ALERTED and STATUS_USER_APC pass NT_SUCCESS, so they are turned into
        // STATUS_UNSUCCESSFUL; callers that test NT_SUCCESS then see a failure.
        if (NT_SUCCESS(*status)) {
            *status = STATUS_UNSUCCESSFUL;
        }
        return false;
    }
    // The flag is raised only once ownership is certain, and EndTimedSequence lowers it before the
    // release, so it stays inside the span in which the mutex is held.
    KzVendorSetTimedSequenceActive(true);
    return true;
}

void EndTimedSequence() {
    KzVendorSetTimedSequenceActive(false);
    KzVendorMutexRelease();
}

}  // namespace

KzVendorChannel::KzVendorChannel() {
    KeInitializeSpinLock(&lock_);
    // A notification event that starts signalled, so WaitIdle returns at once until the first
    // Submit clears it.
    KeInitializeEvent(&channelIdle_, NotificationEvent, TRUE);
}

KzVendorChannel::~KzVendorChannel() {
    KzVendorChannel* self = this;
    // The pointer is cleared only if it still holds this channel, so a channel published later is
    // left in place.
    g_publishedChannel.compare_exchange_strong(self, nullptr);
    device_ = nullptr;
}

void KzVendorChannel::Bind(KzVendorChannelHost* host, UsbLowerDevice* device) {
    host_ = host;
    device_ = device;
}

void KzVendorChannel::Reset() {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    // The count is forced to zero and the removed flag lifted, then idle is signalled so that no
    // waiter stays blocked.
    inFlight_ = 0;
    removed_ = false;
    KeReleaseSpinLock(&lock_, irql);
    KeSetEvent(&channelIdle_, IO_NO_INCREMENT, FALSE);
}

void KzVendorChannel::Publish(KzVendorChannel* channel) {
    g_publishedChannel.store(channel);
}

KzVendorChannel* KzVendorChannel::Published() {
    return g_publishedChannel.load();
}

bool KzVendorChannel::DeviceGone() const {
    // With no host bound, the device counts as present.
    return host_ != nullptr && host_->IsDeviceGone();
}

void KzVendorChannel::MarkRemoved() {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    // Only the flag changes. A request already in flight still finishes, and every later Submit
    // checks the flag before it sends.
    removed_ = true;
    KeReleaseSpinLock(&lock_, irql);
}

NTSTATUS KzVendorChannel::WaitIdle(ULONG milliseconds) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = KzRelativeMs(milliseconds);
    return KeWaitForSingleObject(&channelIdle_, Executive, KernelMode, FALSE, &timeout);
}

NTSTATUS KzSendVendorUrb(UsbLowerDevice* device, const KzVendorSetup& setup, void* data) {
    PURB urb = device->BuildVendorRequest(data, setup.length, 0, setup.request, setup.value,
                                          setup.IsIn(), setup.index, URB_FUNCTION_VENDOR_DEVICE);
    if (urb == nullptr) {
        KzStatisticsCount(KzStatAllocationFailed);
        return STATUS_NO_MEMORY;
    }
    // SubmitUrb's result covers the submission. The USBD status in the URB header, read before the
    // URB is freed, covers the transfer itself.
    NTSTATUS status = device->SubmitUrb(urb, 0);
    const USBD_STATUS urbStatus = urb->UrbHeader.Status;
    ExFreePool(urb);
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urbStatus)) {
        status = STATUS_UNSUCCESSFUL;  // the bus failed the transfer itself
    }
    if (!NT_SUCCESS(status)) {
        KzStatisticsCount(KzStatVendorFailed);
        // Both the USBD and the NT status of the last failure are kept, so a failed submission can
        // be told apart from a failed transfer.
        KzStatisticsStore(KzStatLastVendorUrbStatus, static_cast<std::uint32_t>(urbStatus));
        KzStatisticsStore(KzStatLastVendorStatus, static_cast<std::uint32_t>(status));
    }
    return status;
}

NTSTATUS KzVendorChannel::Submit(const KzVendorSetup& setup, void* data) {
    if (device_ == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // wLength carries only its low byte, so lengths above 255 are refused. A nonzero length needs
    // a buffer; zero with a null buffer is allowed.
    if (setup.length > KZ_VENDOR_MAX_LENGTH || (setup.length != 0 && data == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    KzVerifierCheckCanWait("KzVendorChannel::Submit");

    // The spin lock guards only the count and the removed flag; the request
    // itself goes out with no lock held.
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    if (removed_ || DeviceGone()) {
        KeReleaseSpinLock(&lock_, irql);
        return STATUS_DEVICE_REMOVED;
    }
    // Example: with one request in flight the count becomes 2, is put back to 1, and the newcomer
    // fails without sending. There is no queue and no waiting.
    if (++inFlight_ > 1) {
        --inFlight_;
        KeReleaseSpinLock(&lock_, irql);
        return STATUS_UNSUCCESSFUL;
    }
    // The event is cleared under the same lock that raised the count, so WaitIdle cannot see idle
    // while this request is on the wire.
    KeClearEvent(&channelIdle_);
    KeReleaseSpinLock(&lock_, irql);

    const NTSTATUS status = KzSendVendorUrb(device_, setup, data);

    // The idle event changes with the count, under the lock: set outside it,
    // it could report idle while the next request is already on the wire.
    KeAcquireSpinLock(&lock_, &irql);
    --inFlight_;
    KeSetEvent(&channelIdle_, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&lock_, irql);
    return status;
}

NTSTATUS KzVendorChannel::SendControl(UCHAR controlId) {
    return Submit(KzVendorOut(KZ_VREQ_CONTROL, controlId, 0), nullptr);
}

NTSTATUS KzVendorChannel::SendControlIndexed(UCHAR controlId, UCHAR value) {
    return Submit(KzVendorOut(KZ_VREQ_CONTROL_INDEXED, controlId, value), nullptr);
}

NTSTATUS KzVendorChannel::SetSwitchA(bool on) {
    if (host_ != nullptr && host_->Caps().hasMidiInReader) {
        KzModelControlPort* control = host_->ModelControl();
        return control != nullptr ? control->SetSwitch(on) : STATUS_UNSUCCESSFUL;
    }
    return SendControl(on ? KZ_CONTROL_SWITCH_A_ON : KZ_CONTROL_SWITCH_A_OFF);
}

NTSTATUS KzVendorChannel::ReadFirmwareStatus(KzFirmwareStatus* out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR bytes[3] = {};
    const NTSTATUS status = Submit(KzVendorIn(KZ_VREQ_FIRMWARE_STATUS, 0, 0, 3), bytes);
    if (NT_SUCCESS(status)) {
        // Little-endian: bytes 0x34, 0x12 give version 0x1234.
        out->version = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
        out->state = bytes[2];
    }
    return status;
}

NTSTATUS KzVendorChannel::ReadBusyStatus(UCHAR* out) {
    return Submit(KzVendorIn(KZ_VREQ_BUSY_STATUS, 0, 0, 1), out);
}

NTSTATUS KzVendorChannel::PollUntilDone() {
    // A one-second limit on the kernel's interrupt time: read at every poll,
    // so the limit holds however busy the polling keeps the processor.
    const ULONGLONG deadline =
        KeQueryInterruptTime() + static_cast<ULONGLONG>(KZ_VENDOR_POLL_LIMIT_MS) * 10000;
    // 1000 ms times 10000 gives 10,000,000 units of the 100-nanosecond interrupt time. A busy
    // answer loops straight to another read with no pause, so requests go out back to back until
    // done, failed or the deadline.
    for (;;) {
        if (KeQueryInterruptTime() >= deadline) {
            KzStatisticsCount(KzStatTimedRequestFailed);
            return STATUS_TIMEOUT;
        }
        UCHAR busy = 0;
        const NTSTATUS status = ReadBusyStatus(&busy);
        // Any read failure ends the poll at once with no retry, including STATUS_UNSUCCESSFUL from
        // a request already in flight.
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (busy == KZ_BUSY_STATUS_BUSY) {
            continue;
        }
        // KZ_BUSY_STATUS_FAILED maps to failure; any other value that is not busy counts as done.
        return busy == KZ_BUSY_STATUS_FAILED ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    }
}

NTSTATUS KzVendorChannel::ReadMemory(USHORT address, ULONG length, void* out) {
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    if (out == nullptr || length > KZ_VENDOR_MAX_LENGTH) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status;
    if (!BeginTimedSequence(&status)) {
        return status;
    }
    // The length fits a UCHAR because lengths above 255 were refused. It rides in the high byte of
    // wValue, and the address rides in wIndex.
    status = Submit(KzVendorOut(KZ_VREQ_MEMORY_READ, static_cast<UCHAR>(length), address), nullptr);
    if (NT_SUCCESS(status)) {
        status = PollUntilDone();
    }
    // STATUS_TIMEOUT counts as success to NT_SUCCESS: only a finished poll fetches.
    if (status == STATUS_SUCCESS) {
        // Example: length 12 sends the read command and polls, then fails with
        // STATUS_INVALID_PARAMETER because one fetch carries at most 8 bytes.
        status =
            length <= KZ_VENDOR_MEMORY_FETCH_MAX
                ? Submit(KzVendorIn(KZ_VREQ_MEMORY_DATA, 0, 0, static_cast<USHORT>(length)), out)
                : STATUS_INVALID_PARAMETER;
    }
    // Reached on every path after a successful BeginTimedSequence, so the mutex is released even
    // when the send or the poll fails.
    EndTimedSequence();
    return status;
}

NTSTATUS KzVendorChannel::WriteMemory(USHORT address, ULONG length, const void* data) {
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    if (data == nullptr || length > KZ_VENDOR_MAX_LENGTH) {
        return STATUS_INVALID_PARAMETER;
    }
    if (host_ != nullptr && host_->Caps().timedWriteFlag) {
        // The pause comes before the mutex is taken, so it does not hold other sequences back.
        VendorPauseMs(KZ_VENDOR_WRITE_PAUSE_MS);
    }
    NTSTATUS status;
    if (!BeginTimedSequence(&status)) {
        return status;
    }
    // The request only reads the data; the URB wants a non-const buffer.
    status = Submit(KzVendorOut(KZ_VREQ_MEMORY_WRITE, 0, address, static_cast<USHORT>(length)),
                    const_cast<void*>(data));
    if (NT_SUCCESS(status)) {
        status = PollUntilDone();
    }
    EndTimedSequence();
    return status;
}

NTSTATUS KzVendorChannel::SendDirectControl(UCHAR controlId, USHORT index) {
    if (device_ == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Goes straight to KzSendVendorUrb, with no in-flight count, no removed or gone check and no
    // length check.
    return KzSendVendorUrb(device_, KzVendorOut(KZ_VREQ_CONTROL, controlId, index), nullptr);
}

NTSTATUS KzVendorChannel::SendLeds(UCHAR bits) {
    return SendDirectControl(KZ_CONTROL_LEDS, bits);
}

NTSTATUS KzVendorChannel::SendMeterBytes(UCHAR first, UCHAR second) {
    // Example: first 0x12 and second 0x34 give index 0x3412.
    return SendDirectControl(KZ_CONTROL_METER_BYTES, static_cast<USHORT>(first | second << 8));
}

NTSTATUS KzVendorChannel::SendEventRequest(USHORT value) {
    return SendDirectControl(KZ_CONTROL_EVENT_REQUEST, value);
}

NTSTATUS KzVendorChannel::SendKeyboardInit(USHORT value) {
    return SendDirectControl(KZ_CONTROL_KEYBOARD_INIT, value);
}
