// The machine's registry: a tree of keys under \REGISTRY\MACHINE with typed
// values. The simulated machine owns one; tests read and write it through
// this plain C++ interface, the driver through the Zw calls (zw_registry.h).
// Names of keys and values compare case-insensitively; full paths are
// written with backslashes, e.g. u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kernel/nt_types.h"

inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;

struct KzRegistryValue {
    ULONG type = REG_NONE;
    std::vector<std::uint8_t> data;
};

// What a caller that finds one key by one path again and again (a key handle) keeps of the key it
// found: the registry answers from it, without the path's look-up, while no key has gone since
// (the key it names still stands where it stood). Filled by the calls that take it; a fresh one
// names nothing.
struct KzRegistryKeyMemo {
    const void* key = nullptr;
    std::uint64_t epoch = 0;
};

class KzRegistry {
  public:
    // A fresh registry holds \REGISTRY\MACHINE\SYSTEM\CurrentControlSet\Services.
    KzRegistry();

    // Keys. CreateKey makes the missing parents too; DeleteKey removes the subtree.
    bool CreateKey(std::u16string_view path);
    bool KeyExists(std::u16string_view path) const;
    bool DeleteKey(std::u16string_view path);
    // Creates one key whose parent must exist (the rule of ZwCreateKey).
    // Answers false when the parent is missing; *created tells new from existing.
    bool CreateKeyUnderExistingParent(std::u16string_view path, bool* created);

    // Values. Setting a value creates its key (and parents).
    void SetValue(std::u16string_view key, std::u16string_view name, KzRegistryValue value);
    void SetDword(std::u16string_view key, std::u16string_view name, std::uint32_t value);
    void SetBinary(std::u16string_view key, std::u16string_view name,
                   std::vector<std::uint8_t> data);
    void SetString(std::u16string_view key, std::u16string_view name, std::u16string_view text);
    // Answers false when the key does not exist. The caller's bytes are copied into the storage
    // of the value the name held before (a driver writes the same values again at every start:
    // no allocation then).
    bool SetValueIfKeyExists(std::u16string_view key, std::u16string_view name, ULONG type,
                             std::span<const std::uint8_t> data, KzRegistryKeyMemo* memo = nullptr);
    bool DeleteValue(std::u16string_view key, std::u16string_view name);

    std::optional<KzRegistryValue> GetValue(std::u16string_view key,
                                            std::u16string_view name) const;
    // Hands the value of the name to `use` under the registry's lock, where GetValue copies it
    // (an allocation for its bytes): a reader that copies the bytes out at once. Tells a missing
    // key from a missing name with one look-up of the key.
    enum class Lookup { kNoKey, kNoValue, kFound };
    template <class Use>
    Lookup UseValue(std::u16string_view key, std::u16string_view name, Use&& use,
                    KzRegistryKeyMemo* memo = nullptr) const {
        std::lock_guard<std::mutex> hold(lock_);
        const Key* k = FindKey(key, memo);
        if (k == nullptr) {
            return Lookup::kNoKey;
        }
        const auto it = FindValue(*const_cast<Key*>(k), FoldName(name));
        if (it == k->values.end()) {
            return Lookup::kNoValue;
        }
        use(static_cast<const KzRegistryValue&>(it->second.second));
        return Lookup::kFound;
    }
    // The value when it is 4 bytes of REG_DWORD, else nothing.
    std::optional<std::uint32_t> GetDword(std::u16string_view key, std::u16string_view name) const;
    std::optional<std::u16string> GetString(std::u16string_view key,
                                            std::u16string_view name) const;
    std::vector<std::u16string> ValueNames(std::u16string_view key) const;
    // A key's values with their names, in ValueNames' order: one look-up of the key for all of
    // them, where a GetValue for each name finds the key and the name again.
    std::vector<std::pair<std::u16string, KzRegistryValue>> Values(std::u16string_view key) const;
    // The same into `into`, its strings' and byte vectors' storage reused (a caller that reads a
    // key's values again and again allocates for them once).
    void ValuesInto(std::u16string_view key,
                    std::vector<std::pair<std::u16string, KzRegistryValue>>& into) const;
    // The names of a key's direct subkeys, as first written, ordered without case.
    std::vector<std::u16string> SubkeyNames(std::u16string_view key) const;

    // Persistence: a text file of its own format (see registry_file.cpp).
    // Save writes a temporary file beside the target and renames it over the
    // target, so the old file stays whole until the new one is complete.
    // Load replaces the whole tree and answers false (tree unchanged) for a
    // missing or malformed file, with the reason ("line 3: ...") in *error.
    bool SaveToFile(const std::string& file) const;
    // The file's text for the tree as it is.
    std::string SaveToText() const;
    bool LoadFromFile(const std::string& file, std::string* error = nullptr);
    // The same parse from any stream of the file's text.
    bool LoadFromStream(std::istream& in, std::string* error = nullptr);

    // Normalises a path: upper-cased, no repeated or trailing backslashes.
    static std::u16string NormalisePath(std::u16string_view path);

    // Brings the tree back to a fresh registry's, through the same calls that made that one. The
    // storage of every key and value that goes is kept for the keys and values made next (as it is
    // whenever a key or value is deleted): a registry kept across machines, each of which writes
    // hundreds of values at its driver's start, allocates nothing for them once it has held as
    // many. It never keeps more than it held at its fullest.
    void Reset();

  private:
    // Orders names as their upper-cased forms compare, without making them: a value is found by
    // its name as the caller wrote it.
    // A name already upper-cased (FoldName's): compared with the map's upper-cased names as
    // they are, where a name as written folds every character at every step of the search.
    struct FoldedName {
        std::u16string_view text;
    };
    struct FoldedLess {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const noexcept;
        bool operator()(FoldedName a, std::u16string_view b) const noexcept;
        bool operator()(std::u16string_view a, FoldedName b) const noexcept;
    };
    // By upper-cased name: the name as last written, and the value.
    using ValueMap =
        std::map<std::u16string, std::pair<std::u16string, KzRegistryValue>, FoldedLess>;
    struct Key {
        std::u16string name;  // as first written (for saving)
        ValueMap values;
        const Key* parent = nullptr;    // the key one level up (none at the top)
        std::u16string_view upperName;  // the last part of its path, upper-cased (in keys_)
    };
    // A key's place among its parent's subkeys. Hash and equality fold case, so a path is looked
    // up part by part as the caller wrote it, without building its normalised form: a lookup is
    // one short hash per part, where the ordered map compares whole paths a dozen times.
    struct ChildRef {
        const Key* parent;
        std::u16string_view name;
    };
    struct ChildHash {
        std::size_t operator()(const ChildRef& ref) const noexcept;
    };
    struct ChildEqual {
        bool operator()(const ChildRef& a, const ChildRef& b) const noexcept;
    };
    // Orders paths as std::less does (character codes, then length), four characters a step: the
    // keys of one service share their first fifty characters, and a key made compares its path
    // with a dozen others.
    struct PathLess {
        bool operator()(const std::u16string& a, const std::u16string& b) const noexcept;
    };
    using KeyMap = std::map<std::u16string, Key, PathLess>;
    using ChildMap = std::unordered_map<ChildRef, Key*, ChildHash, ChildEqual>;

    // One key of a snapshot: its normalised path, its path as first written and its values.
    struct SavedKey {
        std::u16string path;
        std::u16string name;
        ValueMap values;
    };

  public:
    // A key with its values and its subkeys as they stood when taken (empty when the key did not
    // exist), for Restore.
    class Snapshot {
      private:
        friend class KzRegistry;
        std::u16string root_;         // normalised
        std::vector<SavedKey> keys_;  // in the order of the tree: the key first, then its subkeys
    };
    Snapshot TakeSnapshot(std::u16string_view path) const;
    // Puts the snapshot's key back as it stood: subkeys made since are removed, removed ones made
    // again, values set back; a key whose values did not change is not written. (A test or a fuzz
    // run that starts each case from the same tree restores it without replaying the calls that
    // made it.)
    void Restore(const Snapshot& snapshot);

  private:
    Key* FindKey(std::u16string_view path);
    const Key* FindKey(std::u16string_view path) const;
    // The same through a caller's memo of the key `path` found before (null: none).
    Key* FindKey(std::u16string_view path, KzRegistryKeyMemo* memo) const;
    // FindKey's walk of the index, part by part.
    const Key* WalkToKey(std::u16string_view path) const;
    // `displayPath` is the path as written, cleaned (CleanPath) and of `normalised`'s length.
    Key& MakeKey(std::u16string_view normalised, std::u16string_view displayPath);
    // The constructor's keys.
    void MakeFreshKeys();
    // Cleans `path` into cleanPath_ and its folded form into foldedPath_ (kept strings: a key
    // made allocates no path of its own).
    void CleanAndFold(std::u16string_view path);
    // Finds the key, or makes it and its missing parents.
    Key& FindOrMakeKey(std::u16string_view path);
    // Replaces the whole tree (the parse of a file).
    void ReplaceKeys(KeyMap keys);
    // `name` upper-cased into foldedName_, for a search of a key's values.
    FoldedName FoldName(std::u16string_view name) const;
    // The value of an upper-cased name among the key's, or the end of its values: first where a
    // hash of the key and the name last found it.
    ValueMap::iterator FindValue(Key& key, FoldedName folded) const;
    // The first of the two slots of `foundValues_` for the key and the upper-cased name.
    struct FoundValue;
    FoundValue* FoundPair(const Key& key, FoldedName folded) const;
    // A value's node, just taken out of `key`'s values, kept for the next one made (no slot of
    // foundValues_ names it after).
    void KeepValueNode(const Key& key, ValueMap::node_type node);
    // The value of the name, made empty when the name is new; the name kept as last written.
    KzRegistryValue& ValueOf(Key& key, std::u16string_view name);
    // Sets `values` to `saved` (both by upper-cased name) in place: a value both hold keeps its
    // node and storage, one only `values` holds goes to the kept nodes, one only `saved` holds
    // is made from them.
    void PutValues(Key& key, const ValueMap& saved);
    // Moves a key's values into the kept nodes.
    void KeepValueNodes(ValueMap& values);
    // Removes one key of keys_ and its place in the index, keeping their nodes and its values';
    // answers the key after it. The key's node goes to `keptKeys` (spareKeys_ by default).
    KeyMap::iterator EraseKey(KeyMap::iterator at);
    KeyMap::iterator EraseKey(KeyMap::iterator at, std::vector<KeyMap::node_type>& keptKeys);
    // The first key of keys_ below `normalised` (its subkeys are the run of keys from there whose
    // path starts with `normalised` and a backslash).
    KeyMap::iterator FirstSubkey(const std::u16string& normalised);
    // DeleteKey's work, under the lock.
    bool DeleteTree(const std::u16string& normalised);
    static bool IsBelow(const std::u16string& path, const std::u16string& normalised);

    // The keys last found, by their path exactly as the caller spelled it: a driver opens a key,
    // then reads or writes its values through the handle, and each call finds the key by the
    // same path again. Emptied whenever a key goes (a found key stays where it is until then).
    struct RecentKey {
        std::u16string path;
        const Key* key = nullptr;
    };
    static constexpr std::size_t kRecentKeys = 8;
    // Also starts a new epoch: a memo of an earlier one names nothing.
    void ForgetRecentKeys() const;

    mutable std::mutex lock_;
    mutable RecentKey recent_[kRecentKeys];
    mutable std::size_t nextRecent_ = 0;
    // Of every registry's epochs, each one's own: a memo of a registry gone never matches another.
    mutable std::uint64_t epoch_;
    mutable std::size_t lastFound_ = 0;  // the slot of the key FindKey found last
    // The parent of the key FindKey last walked to, by the path before that one's last part.
    mutable RecentKey recentParent_;
    KeyMap keys_;        // by normalised full path: the order of enumeration and saving
    ChildMap children_;  // every key of keys_
    // The nodes of deleted keys (their values gone to spareValues_), of their places in
    // children_, and of deleted values, each with the storage of its strings and bytes: taken
    // for the next ones made.
    std::vector<KeyMap::node_type> spareKeys_;
    std::vector<ChildMap::node_type> spareChildren_;
    std::vector<ValueMap::node_type> spareValues_;
    std::u16string cleanPath_;           // CleanAndFold's, under the lock
    std::u16string foldedPath_;          // the same folded
    mutable std::u16string foldedName_;  // FoldName's, under the lock

  private:
    // Where a value was found, by a hash of its key and upper-cased name: a driver's start reads
    // and writes a few hundred values of one key that share long beginnings, and each search of
    // the ordered map compared a dozen of them. Two slots a hash, the one found last first, so two
    // names of one hash both stay found. A slot holds only while no key has gone since it was
    // filled (valueGeneration_), and a value node that leaves a map empties its hash's two slots,
    // so a slot's node is one of its key's.
    struct FoundValue {
        const Key* key = nullptr;
        std::uint64_t generation = 0;
        ValueMap::iterator at;
    };
    static constexpr std::size_t kFoundValues = 1024;
    mutable std::vector<FoundValue> foundValues_ = std::vector<FoundValue>(kFoundValues);
    mutable std::uint64_t valueGeneration_ = 1;
};

// The registry that the Zw calls of the current machine reach (set by the
// simulated machine; null when no machine runs: every Zw call then fails).
void KzRegistrySetActive(KzRegistry* registry);
KzRegistry* KzRegistryActive();
