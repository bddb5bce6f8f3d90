// KzMeterChannel: the meter feed and the hand-over of one meter set per buffer.
#include "kernel/driver/channels/kz_meter_channel.h"

#include <cstring>

#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/driver/usb/ports/stream_engine_port.h"
#include "platform/kernel/wait.h"

KzMeterChannel::KzMeterChannel(KzUsbDevice* device) : device_(device) {}

KzMeterChannel::~KzMeterChannel() {
    Shutdown();
}

KzLevelMeters* KzMeterChannel::Meters() const {
    KzStreamEnginePort* engine = device_ != nullptr ? device_->StreamEngine() : nullptr;
    return engine != nullptr ? engine->LevelMeters() : nullptr;
}

void KzMeterChannel::ResetNotify(KzLevelMeters* meters) {
    meters->ResetNotify();
    // A client may ask for its first set before it starts the feed (the device manager's
    // listener asks as soon as it connects): the hand-over then waits already, armed before
    // this reset disarmed it, and no read would wake it until the close. Arm again for it.
    // The hand-over marks itself waiting before it arms, so a reset that does not see it
    // waiting came before its arm.
    if (handOverWaiting_.load()) {
        meters->Arm();
    }
}

bool KzMeterChannel::Start() {
    KzLevelMeters* meters = Meters();
    if (closing.load() || meters == nullptr) {
        return false;
    }
    ResetNotify(meters);
    feedRunning_.store(true);
    return true;
}

bool KzMeterChannel::Stop() {
    feedRunning_.store(false);
    return true;
}

bool KzMeterChannel::Open() {
    feedRunning_.store(false);
    // A new client reads again after an earlier one closed the feed.
    feedClosing_.store(false);
    if (KzLevelMeters* meters = Meters()) {
        ResetNotify(meters);
    }
    return true;
}

bool KzMeterChannel::Close() {
    feedClosing_.store(true);
    feedRunning_.store(false);
    if (KzLevelMeters* meters = Meters()) {
        meters->Event().Set();
    }
    return true;
}

bool KzMeterChannel::OnBufferReady(std::uint8_t* buffer, std::uint32_t size) {
    if (size < sizeof(std::uint32_t)) {
        if (ReplyEvent() != nullptr) {
            KeSetEvent(ReplyEvent(), IO_NO_INCREMENT, FALSE);
        }
        return false;
    }
    std::uint32_t count = 0;
    KzLevelMeters* meters = Meters();
    if (size >= KZ_METER_CHANNEL_BUFFER_BYTES && meters != nullptr) {
        // The next read of the meters wakes this wait; so do a close and the worker's stop.
        handOverWaiting_.store(true);
        meters->Arm();
        PVOID objects[2] = {meters->Event().Object(), wakeEvent->Object()};
        KWAIT_BLOCK blocks[2];
        KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, TRUE, nullptr, blocks);
        handOverWaiting_.store(false);
        if (!feedClosing_.load() && !closing.load()) {
            meters->Event().Clear();
            KzMeterEntry entries[KZ_LEVEL_METER_ENTRIES];
            meters->CopyEntries(entries);
            std::memcpy(buffer + sizeof(count), entries, sizeof(entries));
            count = KZ_LEVEL_METER_ENTRIES;
        }
    }
    std::memcpy(buffer, &count, sizeof(count));
    if (feedClosing_.load() || closing.load()) {
        abort.store(true);
        if (ReplyEvent() != nullptr) {
            KeSetEvent(ReplyEvent(), IO_NO_INCREMENT, FALSE);
        }
        return false;
    }
    return SignalData();
}
