// The two event maps in the registry, under the Parameters key of a service
// chosen by model: one subkey "KevID<n>" per entry with the primary map's
// type, data and length ("...ZQ") and the secondary map's ("...3RD"), and on
// keyboard models "KBSavedDefVer" in the key itself.
#pragma once

#include <cstdint>

#include "kernel/driver/controls/kz_event_map.h"

struct KzDeviceCaps;
class RegistryKey;

// The version of the keyboard defaults; a saved map of an older one is replaced.
inline constexpr std::uint32_t KZ_EVENT_MAP_DEFAULTS_VERSION = 7;
inline constexpr std::uint32_t KZ_EVENT_MAP_PATH_CHARS = 128;

class KzEventMapStore {
  public:
    // Chooses the service key and the entries the model keeps.
    explicit KzEventMapStore(const KzDeviceCaps& caps);

    KzEventMapSet DefaultSet() const { return set_; }
    const char16_t* KeyPath() const { return path_; }
    // True when entry `index` is one the model keeps in the registry.
    bool Stores(std::uint32_t index) const;

    // Reads every kept entry; false when a value is missing or (keyboard
    // models) the saved defaults are older than KZ_EVENT_MAP_DEFAULTS_VERSION.
    bool Load(KzEventMaps* maps, std::uint32_t* savedVersion) const;
    // Writes every kept entry (and the defaults version on keyboard models).
    // Write failures are not reported: the maps in memory stay as they are.
    void Save(const KzEventMaps& maps) const;
    // Writes one map's three values of an entry.
    void SaveEntry(std::uint32_t index, const KzEventMapEntry& entry, bool secondary) const;

  private:
    // Opens (making them when missing) the service's key and its Parameters key.
    bool OpenParameters(RegistryKey* serviceKey, RegistryKey* key) const;
    // Opens or makes the key of entry `index` under the open Parameters key.
    bool CreateEntryKey(std::uint32_t index, const RegistryKey& key, RegistryKey* entryKey) const;

    KzEventMapSet set_;
    char16_t path_[KZ_EVENT_MAP_PATH_CHARS] = {};
};
