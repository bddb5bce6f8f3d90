// KzFramedModelControl: sending and receiving device messages, the version,
// posting to the hub, and the persisted settings.
#include "kernel/driver/model/kz_framed_model_control.h"

#include <bit>
#include <cstring>
#include <string>

#include "kernel/driver/midi/kz_midi_client_hub.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/uncounted.h"
#include "platform/kernel/wait.h"
#include "platform/kit/registry_key.h"

namespace {

constexpr ULONG kFramedMessageTag = KzPoolTag("KzDm");
constexpr char16_t kServicesPath[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";
constexpr char16_t kParameters[] = u"\\Parameters";
constexpr std::uint32_t kPathChars = 160;
// Room for a command of up to three argument words with its header and word 1 (24 bytes), and
// its one frame.
constexpr std::uint32_t kSmallMessageBlock = 64;
static_assert(24 + KzDevMsgFramedBytes(24) <= kSmallMessageBlock);

// Appends text to a bounded string; false (nothing appended) when it does not fit. One pass for
// the length and one copy, where a check of the room for every character doubled the compares:
// the name of every setting is built this way, hundreds of them at each start. Uncounted in the
// fuzz build, as are the names built with it: their compares are lengths, the room left and the
// digits of the driver's own indexes, never what a setting holds (LoadValue's callers compare
// that where they read it).
KZ_UNCOUNTED bool Append(char16_t* out, std::uint32_t chars, std::uint32_t* at,
                         const char16_t* text) {
    const std::size_t length = std::char_traits<char16_t>::length(text);
    if (length >= chars - *at) {
        return false;
    }
    std::memcpy(out + *at, text, length * sizeof(char16_t));
    *at += static_cast<std::uint32_t>(length);
    out[*at] = 0;
    return true;
}

KZ_UNCOUNTED bool AppendNumber(char16_t* out, std::uint32_t chars, std::uint32_t* at,
                               std::uint32_t value) {
    char16_t digits[11] = {};
    int n = 10;
    do {
        digits[--n] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    return Append(out, chars, at, digits + n);
}

// "%s%d" (indexes 1) or "%s%d-%d" (indexes 2) into a 32-character name.
KZ_UNCOUNTED bool ValueName(char16_t* out, const char16_t* base, int indexes, std::uint32_t a,
                            std::uint32_t b) {
    std::uint32_t at = 0;
    out[0] = 0;
    bool ok = Append(out, KZ_SETTING_NAME_CHARS, &at, base);
    if (indexes >= 1) {
        ok = ok && AppendNumber(out, KZ_SETTING_NAME_CHARS, &at, a);
    }
    if (indexes >= 2) {
        ok = ok && Append(out, KZ_SETTING_NAME_CHARS, &at, u"-") &&
             AppendNumber(out, KZ_SETTING_NAME_CHARS, &at, b);
    }
    return ok;
}

}  // namespace

std::uint32_t KzFloatBits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

float KzBitsFloat(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

KzFramedModelControl::KzFramedModelControl(std::uint32_t modelClass) : KzModelControl(modelClass) {
    KeInitializeEvent(&versionEvent_, NotificationEvent, FALSE);
    writer_.mutex = &writerMutex_;
}

KzFramedModelControl::~KzFramedModelControl() {
    KeSetEvent(&versionEvent_, IO_NO_INCREMENT, FALSE);
}

void KzFramedModelControl::KeepDevice(PDEVICE_OBJECT deviceObject, KzUsbDevice* device,
                                      const char16_t* key) {
    deviceObject_ = deviceObject;
    device_ = device;
    settingsKey_ = key;
    writer_.pipe = device != nullptr ? device->BulkOutPipe() : nullptr;
}

// --- sending ----------------------------------------------------------------------------------

KzResult KzFramedModelControl::WriteFrames(const std::uint8_t* frames, std::uint32_t length) {
    return WriteDevicePipe(frames, length, &writer_);
}

KzResult KzFramedModelControl::SendFrames(const std::uint8_t* message, std::uint32_t length) {
    if (message == nullptr) {
        return KZ_E_INVALIDARG;
    }
    const std::uint32_t framed = KzDevMsgFramedBytes(length);
    if (framed < length) {
        return KZ_E_INVALIDARG;  // a length whose frames cannot be counted
    }
    auto* frames =
        static_cast<std::uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, framed, kFramedMessageTag));
    if (frames == nullptr) {
        return KZ_E_OUTOFMEMORY;
    }
    const std::uint32_t written = KzFrameMessage(message, length, frames);
    const KzResult result = WriteFrames(frames, written);
    ExFreePoolWithTag(frames, kFramedMessageTag);
    return result;
}

KzResult KzFramedModelControl::SendDeviceMessage(const void* payload, std::uint32_t length,
                                                 std::uint8_t cls, std::uint8_t mode) {
    if (length > KZ_DEVMSG_MAX_BYTES || (payload == nullptr && length != 0)) {
        return KZ_E_INVALIDARG;
    }
    const std::uint32_t total = (8 + length + 3) & ~3u;
    const std::uint32_t framed = KzDevMsgFramedBytes(total);
    // The message, then its frames, in one block: on the stack for a command of a few words
    // (a bind sends well over a hundred), from the pool for anything longer.
    alignas(4) std::uint8_t small[kSmallMessageBlock];
    auto* block = total + framed <= sizeof(small)
                      ? small
                      : static_cast<std::uint8_t*>(
                            ExAllocatePoolWithTag(NonPagedPool, total + framed, kFramedMessageTag));
    if (block == nullptr) {
        return KZ_E_OUTOFMEMORY;
    }
    std::memset(block, 0, total);
    const std::uint32_t header =
        KzDevMsgHeader(static_cast<std::uint16_t>((total - 4) / 4), KZ_DEVMSG_KIND_COMMAND, cls);
    const std::uint32_t word1 = KzDevMsgWord1(mode);
    std::memcpy(block, &header, 4);
    std::memcpy(block + 4, &word1, 4);
    if (length != 0) {
        std::memcpy(block + 8, payload, length);
    }
    const std::uint32_t written = KzFrameMessage(block, total, block + total);
    const KzResult result = WriteFrames(block + total, written);
    if (block != small) {
        ExFreePoolWithTag(block, kFramedMessageTag);
    }
    return result;
}

KzResult KzFramedModelControl::SendCommand(std::uint32_t command, const std::uint32_t* args,
                                           std::uint32_t count, std::uint8_t mode,
                                           std::uint8_t cls) {
    std::uint32_t words[4] = {command};
    if (count > 3 || (count != 0 && args == nullptr)) {
        return KZ_E_INVALIDARG;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        words[1 + i] = args[i];
    }
    return SendDeviceMessage(words, 4 * (1 + count), cls, mode);
}

// --- the version ------------------------------------------------------------------------------

void KzFramedModelControl::OnVersion(std::uint32_t version) {
    firmwareVersion_.store(version);
    KeSetEvent(&versionEvent_, IO_NO_INCREMENT + 8, FALSE);
}

KzResult KzFramedModelControl::GetFirmwareVersion(std::uint32_t* version) {
    if (version == nullptr) {
        return KZ_E_INVALIDARG;
    }
    if (firmwareVersion_.load() == 0) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(KZ_VERSION_REPLY_WAIT_MS);
        KeWaitForSingleObject(&versionEvent_, Executive, KernelMode, FALSE, &timeout);
    }
    *version = firmwareVersion_.load();
    return KZ_S_OK;
}

void KzFramedModelControl::PostToClient(KzClientId clientId, const std::uint8_t* message,
                                        std::uint32_t length) {
    KzMidiClientHub* hub = Links().hub;
    if (hub == nullptr) {
        return;
    }
    void* connection = hub->FindRegisteredClient(clientId);
    if (connection != nullptr) {
        hub->PostMessage(connection, KZ_HUB_POST_DEVICE_MESSAGE, message, length);
    }
}

// --- settings ---------------------------------------------------------------------------------

bool KzFramedModelControl::SettingsPath(char16_t* path, std::uint32_t chars) const {
    if (settingsKey_ == nullptr) {
        return false;
    }
    std::uint32_t at = 0;
    return Append(path, chars, &at, kServicesPath) && Append(path, chars, &at, settingsKey_) &&
           Append(path, chars, &at, kParameters);
}

KzFramedModelControl::SettingsKeyHold::SettingsKeyHold(KzFramedModelControl& control)
    : control_(control) {
    // Claimed before it is opened: one thread at a time opens the held key.
    PKTHREAD none = nullptr;
    if (!control_.keyHolder_.compare_exchange_strong(none, KeGetCurrentThread())) {
        return;  // held already, by this thread or another
    }
    char16_t path[kPathChars];
    if (!control_.SettingsPath(path, kPathChars) ||
        !NT_SUCCESS(control_.heldKey_.Open(path, KEY_READ | KEY_WRITE))) {
        control_.keyHolder_.store(nullptr);
        return;
    }
    took_ = true;
}

KzFramedModelControl::SettingsKeyHold::~SettingsKeyHold() {
    if (took_) {
        control_.heldKey_.Close();
        control_.keyHolder_.store(nullptr);
    }
}

const RegistryKey* KzFramedModelControl::HeldKey() const {
    return keyHolder_.load() == KeGetCurrentThread() ? &heldKey_ : nullptr;
}

void KzFramedModelControl::SaveValue(const char16_t* name, std::uint32_t value) {
    if (const RegistryKey* held = HeldKey(); held != nullptr && name != nullptr) {
        held->WriteDword(name, value);
        return;
    }
    char16_t path[kPathChars];
    RegistryKey key;
    if (name == nullptr || !SettingsPath(path, kPathChars) ||
        !NT_SUCCESS(key.Open(path, KEY_READ | KEY_WRITE))) {
        return;  // a write failure is not reported
    }
    key.WriteDword(name, value);
}

void KzFramedModelControl::SaveValue1(const char16_t* name, std::uint32_t a, std::uint32_t value) {
    char16_t full[KZ_SETTING_NAME_CHARS];
    if (ValueName(full, name, 1, a, 0)) {
        SaveValue(full, value);
    }
}

void KzFramedModelControl::SaveValue2(const char16_t* name, std::uint32_t a, std::uint32_t b,
                                      std::uint32_t value) {
    char16_t full[KZ_SETTING_NAME_CHARS];
    if (ValueName(full, name, 2, a, b)) {
        SaveValue(full, value);
    }
}

bool KzFramedModelControl::LoadValue(const char16_t* name, std::uint32_t* value) {
    if (name == nullptr || value == nullptr) {
        return false;
    }
    char16_t path[kPathChars];
    RegistryKey opened;
    const RegistryKey* key = HeldKey();
    if (key == nullptr) {
        if (!SettingsPath(path, kPathChars) || !NT_SUCCESS(opened.Open(path, KEY_READ))) {
            return false;
        }
        key = &opened;
    }
    ULONG read = *value;
    if (!NT_SUCCESS(key->QueryDword(name, &read))) {
        return false;
    }
    *value = read;
    return true;
}

bool KzFramedModelControl::LoadValue1(const char16_t* name, std::uint32_t a, std::uint32_t* value) {
    char16_t full[KZ_SETTING_NAME_CHARS];
    return ValueName(full, name, 1, a, 0) && LoadValue(full, value);
}

bool KzFramedModelControl::LoadValue2(const char16_t* name, std::uint32_t a, std::uint32_t b,
                                      std::uint32_t* value) {
    char16_t full[KZ_SETTING_NAME_CHARS];
    return ValueName(full, name, 2, a, b) && LoadValue(full, value);
}
