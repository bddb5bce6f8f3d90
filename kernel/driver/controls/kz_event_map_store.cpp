// KzEventMapStore: the event maps' registry values.
#include "kernel/driver/controls/kz_event_map_store.h"

#include <cstddef>
#include <cstring>

#include "kernel/driver/device_caps.h"
#include "platform/io/unicode_string.h"
#include "platform/kit/registry_key.h"
#include "platform/registry/registry.h"
#include "platform/registry/zw_registry.h"
#include "shared/kz_device_ids.h"

namespace {

constexpr char16_t kServices[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services";
constexpr char16_t kVersionValue[] = u"KBSavedDefVer";
// Desktop-interface models keep entries 0 to 17. Eight-input models keep those plus the pedal's 84
// and 85, 20 in all, and keyboard models keep every entry.
constexpr std::uint32_t kDesktopEntries = 18;            // entries 0 to 17
constexpr std::uint32_t kEightInputExtra[2] = {84, 85};  // the pedal's pair
// This is room for "KevID" (5 characters), up to four digits and the terminator, which use at most
// 10 of the 16.
constexpr std::uint32_t kNameChars = 16;

struct ValueNames {
    const char16_t* type;
    const char16_t* data;
    const char16_t* length;
};
constexpr ValueNames kPrimaryNames{u"EventTypeZQ", u"EventDataZQ", u"EventDataLengthZQ"};
constexpr ValueNames kSecondaryNames{u"EventType3RD", u"EventData3RD", u"EventDataLength3RD"};

// This checks hasKeyboard before eightInputKeys, in the same order as the constructor's choice of
// set_. A model with both flags therefore gets a keyboard service and the keyboard set.
const char16_t* ServiceOf(const KzDeviceCaps& caps) {
    if (caps.hasKeyboard) {
        return caps.productId == KZ_PID_VELLOQ_OCHRE ? u"KzVloqO" : u"KzOchre";
    }
    if (caps.eightInputKeys) {
        return caps.productId == KZ_PID_VELLOQ_TAWNY ? u"KzVloqTawny" : u"KzTawny";
    }
    return caps.productId == KZ_PID_VELLOQ_SORREL ? u"KzVloqB" : u"KzSorrel";
}

// This stops one character short of KZ_EVENT_MAP_PATH_CHARS and writes a terminator after every
// call, so an overlong piece is cut off at the end of the path buffer.
void Append(char16_t* out, std::uint32_t* at, const char16_t* text) {
    while (*text != 0 && *at + 1 < KZ_EVENT_MAP_PATH_CHARS) {
        out[(*at)++] = *text++;
    }
    out[*at] = 0;
}

// "KevID<n>".
void EntryKeyName(std::uint32_t index, char16_t (&name)[kNameChars]) {
    const char16_t prefix[] = u"KevID";
    std::uint32_t at = 0;
    for (; prefix[at] != 0; ++at) {
        name[at] = prefix[at];
    }
    char16_t digits[4];
    std::uint32_t n = 0;
    // The digits are written lowest first and copied back reversed: 105 gives '5','0','1' and the
    // name KevID105. At most four digits are kept, the lowest ones, so 12345 would give KevID2345.
    do {
        digits[n++] = static_cast<char16_t>(u'0' + index % 10);
        index /= 10;
    } while (index != 0 && n < 4);
    while (n != 0) {
        name[at++] = digits[--n];
    }
    name[at] = 0;
}

bool QueryBinary(const RegistryKey& key, const char16_t* name, std::uint8_t* out,
                 std::uint32_t bytes) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    // The buffer has room for the value header and exactly 256 data bytes. A longer value fails
    // the query, and a value of another type or size is refused without touching out.
    alignas(8)
        std::uint8_t buffer[offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + KZ_EVENT_DATA_BYTES] =
            {};
    ULONG got = 0;
    const NTSTATUS status = ZwQueryValueKey(key.Handle(), &valueName, KeyValuePartialInformation,
                                            buffer, sizeof(buffer), &got);
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    if (!NT_SUCCESS(status) || info->Type != REG_BINARY || info->DataLength != bytes) {
        return false;
    }
    std::memcpy(out, info->Data, bytes);
    return true;
}

bool ReadEntry(const RegistryKey& key, const ValueNames& names, KzEventMapEntry* entry) {
    ULONG type = 0;
    ULONG length = 0;
    // The entry changes only when its type, length and data all read. QueryBinary copies the data
    // as the last check, and type and length are set after it.
    if (!NT_SUCCESS(key.QueryDword(names.type, &type)) ||
        !NT_SUCCESS(key.QueryDword(names.length, &length)) ||
        !QueryBinary(key, names.data, entry->data, KZ_EVENT_DATA_BYTES)) {
        return false;
    }
    entry->type = type;
    entry->length = length;
    return true;
}

void WriteEntry(const RegistryKey& key, const ValueNames& names, const KzEventMapEntry& entry) {
    // All 256 data bytes are written whatever the length, which is the size QueryBinary demands
    // when reading back. The three writes' results are not checked.
    key.WriteDword(names.type, entry.type);
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, names.data);
    ZwSetValueKey(key.Handle(), &valueName, 0, REG_BINARY, const_cast<std::uint8_t*>(entry.data),
                  KZ_EVENT_DATA_BYTES);
    key.WriteDword(names.length, entry.length);
}

}  // namespace

KzEventMapStore::KzEventMapStore(const KzDeviceCaps& caps)
    : set_(caps.hasKeyboard      ? KzEventMapSet::Keyboard
           : caps.eightInputKeys ? KzEventMapSet::EightInput
                                 : KzEventMapSet::DesktopInterface) {
    // The path becomes the services root, a backslash, the service name from ServiceOf, then
    // \Parameters.
    std::uint32_t at = 0;
    Append(path_, &at, kServices);
    Append(path_, &at, u"\\");
    Append(path_, &at, ServiceOf(caps));
    Append(path_, &at, u"\\Parameters");
}

bool KzEventMapStore::Stores(std::uint32_t index) const {
    if (set_ == KzEventMapSet::Keyboard) {
        return index < KZ_EVMAP_ENTRIES;
    }
    return index < kDesktopEntries ||
           (set_ == KzEventMapSet::EightInput &&
            (index == kEightInputExtra[0] || index == kEightInputExtra[1]));
}

bool KzEventMapStore::Load(KzEventMaps* maps, std::uint32_t* savedVersion) const {
    RegistryKey key;
    if (!NT_SUCCESS(key.Open(path_, KEY_READ))) {
        return false;
    }
    const bool keyboard = set_ == KzEventMapSet::Keyboard;
    if (keyboard) {
        ULONG version = 0;
        // Keyboard models read the version before any entry and report it through savedVersion. On
        // other models savedVersion is neither read nor written.
        if (!NT_SUCCESS(key.QueryDword(kVersionValue, &version))) {
            return false;
        }
        *savedVersion = version;
    }
    for (std::uint32_t index = 0; index < KZ_EVMAP_ENTRIES; ++index) {
        if (!Stores(index)) {
            continue;
        }
        char16_t name[kNameChars];
        EntryKeyName(index, name);
        RegistryKey entryKey;
        // This returns at the first missing key or value. Entries before it may already hold
        // registry contents, while the later ones keep what maps held.
        if (!NT_SUCCESS(entryKey.Open(name, KEY_READ, &key)) ||
            !ReadEntry(entryKey, kPrimaryNames, &maps->primary[index]) ||
            !ReadEntry(entryKey, kSecondaryNames, &maps->secondary[index])) {
            return false;
        }
    }
    // Every entry can read and Load still fail here: a keyboard map saved with version 6 returns
    // false, with savedVersion set to 6.
    return !keyboard || *savedVersion >= KZ_EVENT_MAP_DEFAULTS_VERSION;
}

void KzEventMapStore::Save(const KzEventMaps& maps) const {
    // The service's and Parameters keys once for the whole save, then each entry's key once for
    // both its maps: the same values in the same order as SaveEntry for every entry, without
    // opening the same three keys again for each of its 200-odd calls.
    RegistryKey serviceKey;
    RegistryKey key;
    if (OpenParameters(&serviceKey, &key)) {
        for (std::uint32_t index = 0; index < KZ_EVMAP_ENTRIES; ++index) {
            if (!Stores(index)) {
                continue;
            }
            RegistryKey entryKey;
            if (CreateEntryKey(index, key, &entryKey)) {
                WriteEntry(entryKey, kPrimaryNames, maps.primary[index]);
                WriteEntry(entryKey, kSecondaryNames, maps.secondary[index]);
            }
        }
    }
    // The version write is tried after the entries, whatever happened to the entries' own writes.
    if (set_ == KzEventMapSet::Keyboard) {
        RegistryKey versionKey;
        if (NT_SUCCESS(versionKey.Open(path_, KEY_READ | KEY_WRITE))) {
            versionKey.WriteDword(kVersionValue, KZ_EVENT_MAP_DEFAULTS_VERSION);
        }
    }
}

bool KzEventMapStore::OpenParameters(RegistryKey* serviceKey, RegistryKey* key) const {
    // The service's key and its Parameters key are made when missing.
    char16_t service[KZ_EVENT_MAP_PATH_CHARS];
    // The whole path is copied and cut at its last backslash, leaving the service's key:
    // ...\Services\<name>\Parameters becomes ...\Services\<name>. The service key is created first
    // so that the Parameters key has its parent, and the caller holds both keys open.
    std::memcpy(service, path_, sizeof(service));
    std::uint32_t cut = 0;
    for (std::uint32_t i = 0; path_[i] != 0; ++i) {
        if (path_[i] == u'\\') {
            cut = i;
        }
    }
    service[cut] = 0;
    UNICODE_STRING servicePath;
    UNICODE_STRING parametersPath;
    RtlInitUnicodeString(&servicePath, service);
    RtlInitUnicodeString(&parametersPath, path_);
    return NT_SUCCESS(serviceKey->Create(&servicePath)) && NT_SUCCESS(key->Create(&parametersPath));
}

bool KzEventMapStore::CreateEntryKey(std::uint32_t index, const RegistryKey& key,
                                     RegistryKey* entryKey) const {
    char16_t name[kNameChars];
    EntryKeyName(index, name);
    UNICODE_STRING entryName;
    RtlInitUnicodeString(&entryName, name);
    return NT_SUCCESS(entryKey->Create(&entryName, KEY_READ | KEY_WRITE, &key));
}

// Only one map's three values are written; the other map's values under the same KevID key stay as
// they were.
void KzEventMapStore::SaveEntry(std::uint32_t index, const KzEventMapEntry& entry,
                                bool secondary) const {
    RegistryKey serviceKey;
    RegistryKey key;
    RegistryKey entryKey;
    if (OpenParameters(&serviceKey, &key) && CreateEntryKey(index, key, &entryKey)) {
        WriteEntry(entryKey, secondary ? kSecondaryNames : kPrimaryNames, entry);
    }
}
