/*
 * Keeps one kernel mutex for the whole load behind an initialised flag.
 * KzVendorMutexInitializeOnce sets the mutex up on its first call and registers ForgetVendorMutex
 * on the exit list; until then, acquiring returns STATUS_UNSUCCESSFUL. A second flag records an
 * active timed sequence, and a one-shot injected status lets tests make the next acquisition fail.
 */
#include "kernel/driver/usb/kz_vendor_mutex.h"

#include <atomic>

#include "kernel/driver/driver/kz_exit_list.h"
#include "platform/kit/kernel_mutex.h"

namespace {

KernelMutex g_vendorMutex;
std::atomic<bool> g_initialised{false};
std::atomic<bool> g_timedSequence{false};
std::atomic<NTSTATUS> g_failNextWait{STATUS_SUCCESS};

void ForgetVendorMutex() {
    g_initialised.store(false);
    g_timedSequence.store(false);
}

}  // namespace

void KzVendorMutexInitializeOnce() {
    bool expected = false;
    // The compare-exchange lets only the first caller initialise; every later caller returns at
    // once.
    if (!g_initialised.compare_exchange_strong(expected, true)) {
        return;
    }
    g_vendorMutex.Initialize();
    g_timedSequence.store(false);
    // Unload forgets the mutex so that the next load initialises it afresh.
    KzExitListPush(&ForgetVendorMutex);
}

NTSTATUS KzVendorMutexAcquire() {
    if (!g_initialised.load()) {
        return STATUS_UNSUCCESSFUL;
    }
    // The exchange uses up the injected status, so only one acquisition fails and the next one
    // waits normally.
    const NTSTATUS injected = g_failNextWait.exchange(STATUS_SUCCESS);
    if (injected != STATUS_SUCCESS) {
        return injected;
    }
    // An alertable wait with no time-out; it can end with STATUS_ALERTED or STATUS_USER_APC
    // without ownership.
    return g_vendorMutex.Wait(nullptr, TRUE);
}

void KzVendorMutexRelease() {
    g_vendorMutex.Release();
}

bool KzVendorTimedSequenceActive() {
    return g_timedSequence.load();
}

void KzVendorSetTimedSequenceActive(bool active) {
    g_timedSequence.store(active);
}

void KzVendorMutexFailNextWaitForTesting(NTSTATUS status) {
    g_failNextWait.store(status);
}
