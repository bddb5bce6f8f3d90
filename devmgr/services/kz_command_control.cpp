// The command control's acquire and release steps, the serial number, and the
// memory, signal-processor, configuration and event-record services.
#include "devmgr/services/kz_command_control.h"

#include <cstdio>
#include <cstring>

#include "devmgr/support/kzdm_trace.h"
#include "platform/win32/sync.h"
#include "shared/kz_user_results.h"

namespace {

// A packed version word is one at or above 2.5.0; a smaller word carries its parts a byte each.
constexpr std::uint32_t kPackedVersionFloor = 0x2500000u;

}  // namespace

// Only the reference and pointer are stored here; a null `tunnel` makes every OnTunnel request
// answer KZ_E_NOTIMPL before any argument check or lock.
KzCommandControl::KzCommandControl(KzLegacyCommands& client, KzTunnelCommands* tunnel)
    : client_(client), tunnel_(tunnel) {}

void KzCommandControl::OfferCommandServices() {
    // Indexed by service id: slots 0, 2, 3, 4 and 6 hold the control's own interfaces, and every
    // other slot, including any past the seven listed, is null. Each static_cast picks the base of
    // that id's interface, so the pointer a client later casts back to that interface lands on the
    // right part of this object.
    KzBaseService* const self[KZ_SERVICE_COUNT] = {static_cast<KzTorvelService*>(this),
                                                   nullptr,
                                                   static_cast<KzBwAudioService*>(this),
                                                   static_cast<KzSPService*>(this),
                                                   static_cast<KzStudioCatrixConfigService*>(this),
                                                   nullptr,
                                                   static_cast<KzKEvService*>(this)};
    for (std::uint32_t id = 0; id < KZ_SERVICE_COUNT; ++id) {
        // A slot is offered only when three things agree: the control has an interface for it, the
        // class's UsesCommandClient keeps it, and the base's HasService accepts the id.
        if (self[id] != nullptr && UsesCommandClient(id) && HasService(id)) {
            SetService(id, self[id]);
        }
    }
}

// The five ids served over the command client; a derived class may override this to narrow the
// set, and acquire and release follow that choice.
bool KzCommandControl::UsesCommandClient(std::uint32_t id) const {
    return id == KZ_SERVICE_TORVEL || id == KZ_SERVICE_BW_AUDIO || id == KZ_SERVICE_SP ||
           id == KZ_SERVICE_STUDIOCATRIX_CONFIG || id == KZ_SERVICE_KEV;
}

void KzCommandControl::OfferChannelServices(const KzChannelPlan& plan) {
    channels_ = std::make_unique<KzChannelServices>(plan);
    for (std::uint32_t id = 0; id < KZ_SERVICE_COUNT; ++id) {
        // Ids for which the channel services give null are not touched in the table.
        if (KzBaseService* service = channels_->Service(id)) {
            SetService(id, service);
        }
    }
}

// The command ids share one count. Only the acquire that takes it from 0 to 1 opens the client;
// for example, acquiring 0 and then 3 opens once and leaves the count at 2.
std::uint32_t KzCommandControl::OnServiceAcquired(std::uint32_t id) {
    if (!UsesCommandClient(id)) {
        return channels_ != nullptr ? channels_->OnAcquired(id) : 0;
    }
    KzDMLock hold(openLock_);
    if (openCount_++ > 0) {
        return 0;
    }
    if (!OpenClient()) {
        KzDMTrace(KZDM_TRACE_ERROR, "KzBwControl open failed when acquiring service.\n");
        // The post-increment had already made the count 1; resetting it lets the next acquire try
        // the open again.
        openCount_ = 0;
        return KZ_E_OPEN_ON_ACQUIRE;
    }
    // A client that never answers is not refused here: its requests fail on their own.
    for (std::uint32_t poll = 0; poll < KZ_READY_POLLS && !client_.IsReady(); ++poll) {
        Sleep(KZ_READY_POLL_INTERVAL_MS);
    }
    return 0;
}

void KzCommandControl::OnServiceReleased(std::uint32_t id) {
    if (!UsesCommandClient(id)) {
        if (channels_ != nullptr) {
            // The channel services get the id's current use count and decide for themselves
            // whether to close anything.
            channels_->OnReleased(id, UseCount(id));
        }
        return;
    }
    KzDMLock hold(openLock_);
    // Only the release that brings the count below 1 closes the client; clamping keeps an
    // unmatched release from leaving the count negative.
    if (--openCount_ < 1) {
        openCount_ = 0;
        CloseClient();
    }
}

std::int32_t KzCommandControl::OpenCount() {
    // Read under the open lock so the value matches a finished acquire or release.
    KzDMLock hold(openLock_);
    return openCount_;
}

std::uint32_t KzReadSerialText(KzTorvelService& service, char* text) {
    // The text is cleared first so it is empty on every failure path.
    text[0] = '\0';
    std::uint8_t bytes[4] = {};
    std::uint32_t length = sizeof bytes;
    std::uint32_t result = service.ReadMemory(KZ_SERIAL_NUMBER_ADDRESS, bytes, &length);
    if (!KzFailed(result) && length == sizeof bytes) {
        std::uint32_t serial = 0;
        // The four bytes become the word in host order. On this little-endian platform, bytes 78
        // 56 34 12 give 0x12345678 and the text "12345678".
        std::memcpy(&serial, bytes, sizeof serial);
        // Eight hex digits and the terminator fill the 9 characters of room.
        std::snprintf(text, 9, "%08X", serial);
    } else if (!KzFailed(result)) {
        // A read that succeeded but returned fewer than 4 bytes becomes a failure, and the text
        // stays empty.
        result = KZ_E_MEMORY_READ;  // fewer bytes than a serial number
    }
    return result;
}

std::uint32_t KzCommandControl::GetESNString(char* text) {
    if (text == nullptr) {
        return KZ_E_INVALIDARG;
    }
    text[0] = '\0';
    std::uint32_t result = KZ_E_FAIL;
    // Going through AcquireService runs OnServiceAcquired, so the client is opened when no other
    // user holds it, and the release below closes it again when it was the last.
    KzBaseService* service = AcquireService(KZ_SERVICE_TORVEL, &result);
    // Returns whatever the acquire reported, or KZ_E_FAIL when it wrote nothing.
    if (service == nullptr || KzFailed(result)) {
        return result;
    }
    result = KzReadSerialText(*static_cast<KzTorvelService*>(service), text);
    ReleaseService(KZ_SERVICE_TORVEL);
    return result;
}

// --- device memory and firmware ---------------------------------------------------------------

std::uint32_t KzCommandControl::ReadMemory(std::uint16_t address, std::uint8_t* buffer,
                                           std::uint32_t* length) {
    // The length limit is checked before the client sees the request; a zero length passes.
    if (buffer == nullptr || length == nullptr || *length > KZ_VENDOR_MEMORY_MAX_BYTES) {
        return KZ_E_INVALIDARG;
    }
    return OnClient(KZ_E_MEMORY_READ,
                    [&](KzLegacyCommands& c) { return c.ReadMemory(address, buffer, length); });
}

std::uint32_t KzCommandControl::WriteMemory(std::uint16_t address, const std::uint8_t* data,
                                            std::uint32_t* length) {
    if (data == nullptr || length == nullptr || *length > KZ_VENDOR_MEMORY_MAX_BYTES) {
        return KZ_E_INVALIDARG;
    }
    return OnClient(KZ_E_MEMORY_WRITE,
                    [&](KzLegacyCommands& c) { return c.WriteMemory(address, data, length); });
}

bool KzCommandControl::ReadFirmware(std::uint8_t* reply, const char* failureTrace) {
    // OnClient maps any client failure to a nonzero result, so a nonzero answer here always means
    // the reply bytes are not usable.
    if (OnClient(KZ_E_MEMORY_READ,
                 [&](KzLegacyCommands& c) { return c.ReadFirmwareBytes(reply); }) != 0) {
        KzDMTrace(KZDM_TRACE_ERROR, "%s", failureTrace);
        return false;
    }
    return true;
}

std::uint32_t KzCommandControl::GetFirmwareStatus(std::uint8_t* status) {
    if (status == nullptr) {
        return KZ_E_INVALIDARG;
    }
    // The reply holds the status request's bytes; byte 2 is the status, and the caller gets 0 on
    // failure.
    std::uint8_t reply[KZ_VENDOR_STATUS_BYTES] = {};
    const bool read = ReadFirmware(reply, "Error reading Brenlow firmware status.\n");
    *status = read ? reply[2] : 0;
    return read ? 0 : KZ_E_MEMORY_READ;
}

std::uint32_t KzCommandControl::GetFirmwareVersion(std::uint16_t* version) {
    if (version == nullptr) {
        return KZ_E_INVALIDARG;
    }
    std::uint8_t reply[KZ_VENDOR_STATUS_BYTES] = {};
    const bool read = ReadFirmware(reply, "Error reading Brenlow firmware version.\n");
    *version = read ? static_cast<std::uint16_t>(reply[0] | reply[1] << 8) : 0;
    return read ? 0 : KZ_E_MEMORY_READ;
}

std::uint32_t KzCommandControl::GetDeviceWordA(std::uint16_t* value) {
    return OnTunnel(value != nullptr, [&](KzTunnelCommands& c) { return c.GetDeviceWordA(value); });
}

std::uint32_t KzCommandControl::GetDeviceWordB(std::uint16_t* value) {
    return OnTunnel(value != nullptr, [&](KzTunnelCommands& c) { return c.GetDeviceWordB(value); });
}

// --- the tone engine --------------------------------------------------------------------------

KzVersion KzCommandControl::GetVersion() {
    std::uint32_t word = 0;
    {
        KzDMLock hold(openLock_);
        // The lock is taken directly, not through OnClient, because the raw word is needed. A
        // failed read leaves 0, which falls below the floor and becomes version 0.0.0.0.
        if (client_.GetEngineVersion(&word) != KZ_CLIENT_OK) {
            word = 0;
        }
    }
    // For example, 0x01020304 is below the floor and splits into the parts 1, 2, 3 and 4, while
    // 0x02600000 is taken as already packed.
    if (word >= kPackedVersionFloor) {
        return KzVersion(word);
    }
    return KzVersion::FromParts(
        static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
        static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word), 0);
}

std::uint32_t KzCommandControl::Write(std::uint32_t word, std::uint32_t value) {
    // A write that a capture keeps from the engine did not happen: it says so.
    if (busy_.load()) {
        return KZ_CLIENT_NOT_DELIVERED;
    }
    KzDMLock hold(openLock_);
    return client_.EngineWrite(word, value);
}

std::uint32_t KzCommandControl::WriteBlock(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr || length == 0) {
        return KZ_E_INVALIDARG;
    }
    // Argument checks come before the capture check, so a null or empty block answers
    // KZ_E_INVALIDARG even during a capture.
    if (busy_.load()) {
        return KZ_CLIENT_NOT_DELIVERED;
    }
    KzDMLock hold(openLock_);
    return client_.EngineWriteBlock(bytes, length);
}

// --- the desktop-interface configuration ------------------------------------------------------

std::uint32_t KzCommandControl::SelectInput(std::uint8_t input) {
    // Selecting an input goes over every command client, but reading it back needs the tunnel
    // client.
    return OnClient(KZ_E_DEVICE_COMMAND, [&](KzLegacyCommands& c) { return c.SelectInput(input); });
}

std::uint32_t KzCommandControl::GetSelectedInput(std::uint8_t* input) {
    return OnTunnel(input != nullptr,
                    [&](KzTunnelCommands& c) { return c.GetSelectedInput(input); });
}

std::uint32_t KzCommandControl::SetSwitchB(std::uint8_t value) {
    // SetSwitchB goes over every client; SetSwitchA below is tunnel-only and answers KZ_E_NOTIMPL
    // on the proxy's.
    return OnClient(KZ_E_DEVICE_COMMAND, [&](KzLegacyCommands& c) { return c.SetSwitchB(value); });
}

std::uint32_t KzCommandControl::SetSwitchA(std::uint8_t value) {
    return OnTunnel(true, [&](KzTunnelCommands& c) { return c.SetSwitchA(value); });
}

std::uint32_t KzCommandControl::SelectHardwareMeters(std::uint8_t left, std::uint8_t right) {
    return OnClient(KZ_E_DEVICE_COMMAND,
                    [&](KzLegacyCommands& c) { return c.SelectHardwareMeters(left, right); });
}

std::uint32_t KzCommandControl::GetMonitorLevel(std::uint8_t* level) {
    return OnTunnel(level != nullptr,
                    [&](KzTunnelCommands& c) { return c.GetMonitorLevel(level); });
}

// --- the event records ------------------------------------------------------------------------

std::uint32_t KzCommandControl::SetRecord(std::uint32_t key, const std::uint8_t* record) {
    // Only the pointer is checked; the caller must provide a whole entry of KZ_EVMAP_ENTRY_BYTES.
    return OnTunnel(record != nullptr,
                    [&](KzTunnelCommands& c) { return c.SetRecord(key, record); });
}

std::uint32_t KzCommandControl::GetRecord(std::uint32_t key, std::uint8_t* record) {
    return OnTunnel(record != nullptr,
                    [&](KzTunnelCommands& c) { return c.GetRecord(key, record); });
}

// Blocks follow the same rules as records: the tunnel client only, and a non-null buffer of one
// entry.
std::uint32_t KzCommandControl::SetBlock(std::uint32_t code, const std::uint8_t* block) {
    return OnTunnel(block != nullptr, [&](KzTunnelCommands& c) { return c.SetBlock(code, block); });
}

std::uint32_t KzCommandControl::GetBlock(std::uint32_t code, std::uint8_t* block) {
    return OnTunnel(block != nullptr, [&](KzTunnelCommands& c) { return c.GetBlock(code, block); });
}
