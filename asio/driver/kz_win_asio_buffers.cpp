// KzWinAsioDrv: the double buffers (create, dispose), start and stop, and the
// buffer-switch thread that calls the host at every half.
#include <cstdio>
#include <cstring>
#include <memory>

#include "asio/driver/kz_win_asio_drv.h"
#include "platform/win32/mm_time.h"
#include "platform/win32/threads.h"

namespace {

constexpr double kTwoTo32 = 4294967296.0;

// The shared words are written by the audio driver and by this thread
// without a lock: single-byte and 32-bit accesses.
std::uint8_t LoadHalf(const std::uint8_t* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
void AddOne(std::uint32_t* word) {
    __atomic_fetch_add(word, 1u, __ATOMIC_RELAXED);
}

}  // namespace

KzAsioSwitchLink::KzAsioSwitchLink() : bufferEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

KzAsioSwitchLink::~KzAsioSwitchLink() {
    if (bufferEvent != nullptr) {
        CloseHandle(bufferEvent);
    }
}

ASIOError KzWinAsioDrv::start() {
    if (callbacks_.load() == nullptr) {
        return ASE_NotPresent;
    }
    running_ = false;
    samplePosition_ = 0.0;
    timeStamp_ = 0;
    switchCount_ = 0;
    expectedHalf_ = 1;
    if (!lower_.Start()) {
        return ASE_NotPresent;
    }
    running_ = true;
    return ASE_OK;
}

ASIOError KzWinAsioDrv::stop() {
    running_ = false;
    return lower_.Stop() ? ASE_OK : ASE_NotPresent;
}

ASIOError KzWinAsioDrv::createBuffers(ASIOBufferInfo* infos, std::int32_t count,
                                      std::int32_t bufferSize, ASIOCallbacks* callbacks) {
    // Checked before the driver is asked: a null list, or more entries than
    // the device has channels, would have the loop below read past the host's
    // array or fill more buffer pointers than exist.
    const auto channels = static_cast<std::int32_t>(build_.inputs + build_.outputs);
    if (infos == nullptr || count <= 0 || count > channels || bufferSize <= 0) {
        return ASE_InvalidParameter;
    }
    if (IsBufferSwitchThreadRunning() || switchThreadLeft_) {
        return ASE_InvalidMode;  // the host's earlier buffers are still in use
    }
    stream_.event = switchLink_->bufferEvent;
    stream_.bufferFrames = static_cast<std::uint32_t>(bufferSize);
    if (!lower_.CreateBuffers(stream_)) {
        char text[128];
        std::snprintf(text, sizeof text, "%s: Create Buffers Failure ", build_.driverName);
        errorText_ = text;
        return stream_.result;
    }
    currentHalf_ = stream_.currentHalf;
    lateCounter_ = stream_.lateCounter;
    overrunCounter_ = stream_.overrunCounter;
    __atomic_store_n(lateCounter_, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(overrunCounter_, 0u, __ATOMIC_RELAXED);
    lateSwitches_ = 0;
    activeInputs_.clear();
    activeOutputs_.clear();

    bool missing = false;
    for (std::int32_t i = 0; i < count; ++i) {
        ASIOBufferInfo& info = infos[i];
        const bool input = info.isInput != ASIOFalse;
        const auto limit = static_cast<std::int32_t>(input ? build_.inputs : build_.outputs);
        std::vector<std::int32_t>& active = input ? activeInputs_ : activeOutputs_;
        if (info.channelNum < 0 || info.channelNum >= limit ||
            active.size() >= static_cast<std::size_t>(limit)) {
            disposeBuffers();
            return ASE_InvalidParameter;
        }
        const std::uint32_t model =
            input ? static_cast<std::uint32_t>(info.channelNum)
                  : build_.inputs + static_cast<std::uint32_t>(info.channelNum);
        std::uint8_t* buffer = stream_.channels[model];
        if (buffer == nullptr) {
            info.buffers[0] = info.buffers[1] = nullptr;
            missing = true;
        } else {
            info.buffers[0] = buffer;
            info.buffers[1] = buffer + stream_.halfBytes;
        }
        active.push_back(info.channelNum);
    }
    if (missing) {
        disposeBuffers();
        return ASE_NoMemory;
    }

    timeInfoMode_ = false;
    if (callbacks != nullptr && callbacks->asioMessage != nullptr &&
        callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1) {
        timeInfoMode_ = true;
        ASIOTime& time = switchLink_->time;  // no thread runs yet
        std::memset(&time, 0, sizeof time);
        time.timeInfo.sampleRate = sampleRate_.load();
        time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    }
    pendingTimeFlags_ = 0;
    callbacks_ = callbacks;
    StartBufferSwitchThread();
    return ASE_OK;
}

ASIOError KzWinAsioDrv::disposeBuffers() {
    // The thread reads the callbacks and the shared words: both go only once
    // it has ended.
    callbacks_ = nullptr;
    stop();
    if (!StopBufferSwitchThread()) {
        // Still inside the host's callback: its buffers stay mapped until the
        // process ends rather than vanish under it.
        return ASE_OK;
    }
    lower_.DisposeBuffers();
    ForgetSharedWords();
    lateSwitches_ = 0;
    return ASE_OK;
}

void KzWinAsioDrv::ForgetSharedWords() {
    currentHalf_ = nullptr;
    lateCounter_ = nullptr;
    overrunCounter_ = nullptr;
}

bool KzWinAsioDrv::StartBufferSwitchThread() {
    if (switchThread_ != nullptr) {
        return true;
    }
    switchLink_->stop = false;
    // The thread's own reference to the link, taken over by the thread.
    auto* reference = new std::shared_ptr<KzAsioSwitchLink>(switchLink_);
    const std::uintptr_t thread =
        _beginthreadex(nullptr, 0, &KzWinAsioDrv::BufferSwitchThreadProc, reference, 0, nullptr);
    if (thread == 0) {
        delete reference;
        return false;
    }
    switchThread_ = reinterpret_cast<HANDLE>(thread);
    // The realtime priority class the host process would take is left alone.
    SetThreadPriority(switchThread_, THREAD_PRIORITY_TIME_CRITICAL);
    return true;
}

bool KzWinAsioDrv::StopBufferSwitchThread() {
    if (switchThread_ == nullptr) {
        return !switchThreadLeft_;
    }
    switchLink_->stop = true;
    const DWORD waited = KzWinWaitOrLeaveThread(switchThread_, KZ_ASIO_SWITCH_STOP_WAIT_MS,
                                                "KzWinAsioDrv::StopBufferSwitchThread");
    if (waited != WAIT_OBJECT_0) {
        // Left to end alone; the destructor waits for it once more.
        switchThreadLeft_ = true;
        return false;
    }
    CloseHandle(switchThread_);
    switchThread_ = nullptr;
    switchThreadLeft_ = false;
    return true;
}

unsigned KzWinAsioDrv::BufferSwitchThreadProc(void* argument) {
    auto* reference = static_cast<std::shared_ptr<KzAsioSwitchLink>*>(argument);
    const std::shared_ptr<KzAsioSwitchLink> link = std::move(*reference);
    delete reference;
    while (!link->stop.load()) {
        if (WaitForSingleObject(link->bufferEvent, KZ_ASIO_SWITCH_POLL_MS) != WAIT_OBJECT_0 ||
            link->stop.load()) {
            continue;
        }
        std::unique_lock<std::mutex> hold(link->lock);
        if (link->driver == nullptr) {
            break;  // the object let this thread go
        }
        link->driver->OnBufferSwitch(hold);
        if (link->driver == nullptr) {
            break;  // it went while the host's callback ran
        }
    }
    return 0;
}

void KzWinAsioDrv::OnBufferSwitch(std::unique_lock<std::mutex>& hold) {
    ASIOCallbacks* callbacks = callbacks_.load();
    if (!running_.load() || callbacks == nullptr || callbacks->bufferSwitch == nullptr ||
        currentHalf_ == nullptr) {
        return;
    }
    const std::uint64_t nanoseconds = static_cast<std::uint64_t>(timeGetTime()) * 1000000ull;
    timeStamp_ = nanoseconds;
    const double position = samplePosition_.load() + stream_.bufferFrames;
    samplePosition_ = position;

    std::uint8_t half = LoadHalf(currentHalf_);
    if (half != static_cast<std::uint8_t>(expectedHalf_)) {
        // The driver flipped again before this switch ran: a late switch.
        expectedHalf_ = half;
        AddOne(lateCounter_);
        ++lateSwitches_;
    }
    // The host's callback runs without the lock: the object may go meanwhile
    // (its destructor waits only a bounded time), and then nothing of it is
    // touched once the callback returns.
    KzAsioSwitchLink* link = switchLink_.get();
    if (timeInfoMode_ && callbacks->bufferSwitchTimeInfo != nullptr) {
        ASIOTime& time = link->time;
        time.timeInfo.samplePosition.hi = static_cast<std::uint32_t>(position / kTwoTo32);
        time.timeInfo.samplePosition.lo =
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(position));
        time.timeInfo.systemTime.hi = static_cast<std::uint32_t>(nanoseconds >> 32);
        time.timeInfo.systemTime.lo = static_cast<std::uint32_t>(nanoseconds);
        time.timeInfo.sampleRate = sampleRate_.load();
        time.timeInfo.flags |= pendingTimeFlags_.exchange(0);
        hold.unlock();
        callbacks->bufferSwitchTimeInfo(&time, half, ASIOTrue);
        hold.lock();
        if (link->driver == nullptr) {
            return;
        }
        time.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
    } else {
        hold.unlock();
        callbacks->bufferSwitch(half, ASIOFalse);
        hold.lock();
        if (link->driver == nullptr) {
            return;
        }
    }
    const std::uint8_t now = LoadHalf(currentHalf_);
    if (now != static_cast<std::uint8_t>(expectedHalf_)) {
        // The host took longer than a half: the driver flipped meanwhile.
        expectedHalf_ = now;
        AddOne(overrunCounter_);
    }
    ++switchCount_;
    expectedHalf_ = expectedHalf_ == 0 ? 1 : 0;
}
