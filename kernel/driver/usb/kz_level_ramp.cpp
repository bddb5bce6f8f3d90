/*
 * Walks an index into kKzLevelTable toward a target and sends each entry it lands on as an indexed
 * vendor control request. Each Tick moves current by at most stepUp or stepDown, except on the
 * first tick of a hold, where it jumps straight to target. Every send holds the vendor mutex, and
 * SendStep keeps rampIdle_ cleared while its request is out. So MarkRemoved followed by WaitIdle
 * stops new sends and waits for one already in flight.
 */
#include "kernel/driver/usb/kz_level_ramp.h"

#include "kernel/driver/usb/kz_vendor_channel.h"
#include "kernel/driver/usb/kz_vendor_mutex.h"
#include "kernel/driver/usb/kz_vendor_request.h"
#include "platform/kernel/wait.h"

KzLevelRamp::KzLevelRamp() {
    KeInitializeSpinLock(&lock_);
    // A notification event that starts signalled, so WaitIdle returns at once when no request is
    // out.
    KeInitializeEvent(&rampIdle_, NotificationEvent, TRUE);
}

void KzLevelRamp::MarkRemoved() {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    removed_ = true;
    KeReleaseSpinLock(&lock_, irql);
}

NTSTATUS KzLevelRamp::WaitIdle(ULONG milliseconds) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = KzRelativeMs(milliseconds);
    return KeWaitForSingleObject(&rampIdle_, Executive, KernelMode, FALSE, &timeout);
}

void KzLevelRamp::Tick() {
    // Only the table's entries are ever sent, whatever the owner wrote.
    if (target >= KZ_LEVEL_ENTRIES) {
        target = KZ_LEVEL_ENTRIES - 1;
    }
    if (current >= KZ_LEVEL_ENTRIES) {
        current = KZ_LEVEL_ENTRIES - 1;
    }
    if (holdCount != 0) {
        const std::uint32_t was = holdCount--;
        // Example: holdTicks 3, holdCount 3: the first tick jumps, the second only counts down,
        // and the third lowers target from 5 to 4 and steps current toward it.
        if (was == holdTicks) {
            // First tick of a hold: jump straight to the target.
            if (current != target) {
                current = target;
                SendCurrentEntry();
            }
            return;
        }
        if (was == 1 && target != 0) {
            --target;  // last tick of the hold: start walking down
        }
    }
    if (current == target || holdCount != 0) {
        return;
    }
    if (current > target) {
        current = current - target > stepDown ? current - stepDown : target;
    } else {
        // Example: current 2, target 10, stepUp 3 goes 5, 8, then 10, since the last gap of 2 fits
        // in one step.
        current = target - current > stepUp ? current + stepUp : target;
    }
    SendCurrentEntry();
}

NTSTATUS KzLevelRamp::SendCurrentEntry() {
    if (device_ == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const KzLevelEntry entry = kKzLevelTable[current];
    const NTSTATUS wait = KzVendorMutexAcquire();
    if (wait != STATUS_SUCCESS) {
        return NT_SUCCESS(wait) ? STATUS_UNSUCCESSFUL : wait;  // not owned: nothing to release
    }
    const NTSTATUS status = SendStep(entry.control, entry.value);
    KzVendorMutexRelease();
    return status;
}

NTSTATUS KzLevelRamp::ResetLevel() {
    holdCount = 0;
    current = 0;
    target = 0;
    return SendCurrentEntry();
}

NTSTATUS KzLevelRamp::SendStep(std::uint8_t control, std::uint8_t value) {
    // The lock covers the flags only: the synchronous request below must
    // never go out at DISPATCH_LEVEL.
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    if (removed_ || device_ == nullptr) {
        KeReleaseSpinLock(&lock_, irql);
        return STATUS_DEVICE_REMOVED;
    }
    // Cleared under the lock that MarkRemoved takes, so once removed_ is set no later send can
    // clear the event.
    KeClearEvent(&rampIdle_);
    KeReleaseSpinLock(&lock_, irql);

    const NTSTATUS status =
        KzSendVendorUrb(device_, KzVendorOut(KZ_VREQ_CONTROL_INDEXED, control, value), nullptr);
    KeSetEvent(&rampIdle_, IO_NO_INCREMENT, FALSE);
    return status;
}
