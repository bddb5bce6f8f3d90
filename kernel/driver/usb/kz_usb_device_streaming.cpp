// KzUsbDevice: the users of the isochronous stream and the format rule.
//
// Three counts: all users, command users (the legacy start-stream command)
// and format-setting users (pins, ASIO, debug channel). The stream runs
// while any user exists. The first user decides the format; a later
// format-setting user joins only with the same format, except that a stream
// held by command users alone restarts with the newcomer's format. With the
// format lock in force the format never changes while the lock holds.
//
// Every start and stop holds the engine fast mutex (at APC_LEVEL); the
// counts change under the streaming spin lock, which is never held while the
// engine is called.
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/usb/kz_usb_device.h"

namespace {

// Holds the engine fast mutex for a scope.
class EngineMutexScope {
  public:
    explicit EngineMutexScope(PFAST_MUTEX mutex) : mutex_(mutex) { ExAcquireFastMutex(mutex_); }
    ~EngineMutexScope() { ExReleaseFastMutex(mutex_); }
    EngineMutexScope(const EngineMutexScope&) = delete;
    EngineMutexScope& operator=(const EngineMutexScope&) = delete;

  private:
    PFAST_MUTEX mutex_;
};

void CountStartFailure() {
    KzStatisticsCount(KzStatStreamStartFailed);
}

}  // namespace

void KzUsbDevice::PublishCounts() {
    g_KzStreaming.totalUsers = static_cast<std::uint32_t>(allUsers_);
    g_KzStreaming.formatUsers = static_cast<std::uint32_t>(formatUsers_);
    g_KzStreaming.commandStreamMark = commandUsers_ > 0;
    KzStatisticsStore(KzStatStreamUsers, static_cast<std::uint32_t>(allUsers_));
}

LONG KzUsbDevice::TakeBackUser(bool formatUser, bool* lastCommandLeft) {
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&streamLock_);
    if (allUsers_ > 0) {
        --allUsers_;
    }
    LONG& count = formatUser ? formatUsers_ : commandUsers_;
    if (count > 0) {
        --count;
    }
    const LONG all = allUsers_;
    if (lastCommandLeft != nullptr) {
        *lastCommandLeft = !formatUser && commandUsers_ == 0 && formatUsers_ > 0;
    }
    PublishCounts();
    KeReleaseSpinLock(&streamLock_, irql);
    return all;
}

NTSTATUS KzUsbDevice::StartStreamingLocked() {
    if (engine_ == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // One restart: a running stream is stopped first, with no other caller's start between.
    return NT_SUCCESS(engine_->Restart()) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void KzUsbDevice::ConfigureUnlessCommandHolds() {
    if (commandUsers_ > 0) {
        commandHeldStream_ = true;
        return;
    }
    engine_->ConfigureToneEngine();
}

NTSTATUS KzUsbDevice::RestartWithFormat(ULONG rate, ULONG wordSize) {
    g_KzStreaming.currentSampleRate = rate;
    g_KzStreaming.currentWordSize = wordSize;
    engine_->PrepareOutputWriter();
    engine_->SetFormat(rate, wordSize);
    const NTSTATUS status = StartStreamingLocked();
    if (NT_SUCCESS(status)) {
        ConfigureUnlessCommandHolds();
    }
    return status;
}

NTSTATUS KzUsbDevice::StartStreaming(ULONG wordSize, ULONG rate) {
    if (IsDeviceGone() || engine_ == nullptr) {
        CountStartFailure();
        return STATUS_UNSUCCESSFUL;
    }
    if (caps_.stream32Bit) {
        wordSize = 32;
    }
    EngineMutexScope engineMutex(&engineMutex_);

    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&streamLock_);
    const LONG all = ++allUsers_;
    const LONG formatUsers = ++formatUsers_;
    PublishCounts();
    KeReleaseSpinLock(&streamLock_, irql);

    const bool sameFormat =
        rate == g_KzStreaming.currentSampleRate && wordSize == g_KzStreaming.currentWordSize;
    const bool locked = g_KzStreaming.formatLockInForce;
    NTSTATUS status;
    if (all == 1) {
        status = locked && !sameFormat ? STATUS_UNSUCCESSFUL : RestartWithFormat(rate, wordSize);
    } else if (sameFormat) {
        engine_->PrepareOutputWriter();
        status = STATUS_SUCCESS;
    } else if (formatUsers > 1 || locked) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        // Only command users hold the stream: it follows this user's format.
        engine_->StopStream();
        status = RestartWithFormat(rate, wordSize);
    }

    if (!NT_SUCCESS(status)) {
        TakeBackUser(true);
        CountStartFailure();
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS KzUsbDevice::AcquireStreamingForCommand() {
    if (IsDeviceGone() || engine_ == nullptr) {
        CountStartFailure();
        return STATUS_UNSUCCESSFUL;
    }
    // The fast mutex keeps this start from interleaving with a pin's.
    EngineMutexScope engineMutex(&engineMutex_);

    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&streamLock_);
    const LONG all = ++allUsers_;
    ++commandUsers_;
    PublishCounts();
    KeReleaseSpinLock(&streamLock_, irql);

    engine_->RampCommandGainToUnity();
    if (all == 1) {
        const ULONG rate = engine_->CurrentRate();
        const ULONG wordSize = engine_->CurrentWordSize();
        g_KzStreaming.currentSampleRate = rate;
        g_KzStreaming.currentWordSize = wordSize;
        engine_->SetFormat(rate, wordSize);
        NTSTATUS status = StartStreamingLocked();
        if (!NT_SUCCESS(status)) {
            TakeBackUser(false);
            CountStartFailure();
            return STATUS_UNSUCCESSFUL;
        }
        // Only command users hold the stream: the tone engine is left as it
        // is until the last of them leaves a format-setting user behind.
        commandHeldStream_ = true;
    }
    return STATUS_SUCCESS;
}

void KzUsbDevice::StopStreaming(bool formatUser) {
    EngineMutexScope engineMutex(&engineMutex_);
    bool lastCommandLeft = false;
    const LONG all = TakeBackUser(formatUser, &lastCommandLeft);

    if (engine_ == nullptr) {
        return;
    }
    if (lastCommandLeft && commandHeldStream_) {
        commandHeldStream_ = false;
        engine_->ConfigureToneEngine();
    }
    if (commandUsers_ == 0 && all == 0) {
        commandHeldStream_ = false;
    }
    if (all == 0 && !IsDeviceGone()) {
        engine_->StopStream();
    }
}
