// The meter service: its channel and the latest entries.
#include "devmgr/kmsg/kz_meter_io.h"

#include <cstring>

#include "shared/kz_user_results.h"

// ResetMeters fills every entry with flag 0 and KZ_METER_RESET_DB, so a reader sees the reset
// level before any delivery arrives.
KzMeterIO::KzMeterIO(const char* description, const GUID& set) {
    Init(description, set);
    ResetMeters();
}

KzMeterIO::~KzMeterIO() {
    Close();
}

std::uint32_t KzMeterIO::GetMeter(std::uint32_t index, void* out) {
    if (index >= KZ_METER_ENTRIES || out == nullptr) {
        return KZ_E_INVALIDARG;
    }
    // The copy is taken under entryLock_, so it never overlaps OnData writing the same entry.
    KzDMLock hold(entryLock_);
    std::memcpy(out, &entries_[index], sizeof entries_[index]);
    return 0;
}

std::uint32_t KzMeterIO::ResetMeters() {
    KzDMLock hold(entryLock_);
    for (KzMeterEntry32& entry : entries_) {
        entry = KzMeterEntry32{0, KZ_METER_RESET_DB};
    }
    return 0;
}

bool KzMeterIO::StartMeters() {
    KzDMLock hold(stateLock_);
    // After an earlier release closed it, the filter is found again, so that the service can
    // be taken again.
    return OpenChannel(channel_, KZ_METER_BUFFER_BYTES, false) && channel_.started.load();
}

void KzMeterIO::Close() {
    KzDMLock hold(stateLock_);
    // Close is also reached from Init and from the destructor. With nothing initialised or
    // connected, there is nothing to stop.
    if (!channel_.initialised.load() && !IsConnected()) {
        return;
    }
    if (channel_.started.load()) {
        Stop();
        channel_.started.store(false);
    }
    if (IsConnected() && !IsStopping()) {
        Disconnect();
    }
    channel_.connected.store(false);
    channel_.initialised.store(false);
}

bool KzMeterIO::Init(const char* description, const GUID& set) {
    // Close takes stateLock_ on its own and returns before this lock is taken, ending any earlier
    // channel first.
    Close();
    KzDMLock hold(stateLock_);
    channel_.initialised.store(KzKMsgClient::Init(description, set));
    return channel_.initialised.load();
}

bool KzMeterIO::InitList(const char* const* descriptions, std::uint32_t count, const GUID& set) {
    Close();
    KzDMLock hold(stateLock_);
    channel_.initialised.store(SetDeviceNames(descriptions, count, set));
    return channel_.initialised.load();
}

void KzMeterIO::OnData() {
    const std::uint8_t* buffer = SharedBuffer();
    // `count` is bounded by the buffer and by 30 entries. `claimed` is the raw word, used only for
    // the two-entry threshold. Example: claimed 40 on a 480-byte buffer copies 30 entries.
    const std::uint32_t count = KzMeterDeliveryCount(buffer, BufferSize(), KZ_METER_ENTRIES);
    std::uint32_t claimed = 0;
    if (buffer != nullptr) {
        std::memcpy(&claimed, buffer, sizeof claimed);
    }
    if (claimed < 2) {
        return;  // a delivery of fewer than two entries changes nothing
    }
    KzDMLock hold(entryLock_);
    // Only `count` entries are copied; entries past them keep the values of an earlier delivery.
    std::memcpy(entries_, buffer + 4, count * sizeof(KzMeterEntry32));
}
