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
#include <string>
#include <string_view>
#include <unordered_map>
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
    // Answers false when the key does not exist.
    bool SetValueIfKeyExists(std::u16string_view key, std::u16string_view name,
                             KzRegistryValue value);
    bool DeleteValue(std::u16string_view key, std::u16string_view name);

    std::optional<KzRegistryValue> GetValue(std::u16string_view key,
                                            std::u16string_view name) const;
    // The value when it is 4 bytes of REG_DWORD, else nothing.
    std::optional<std::uint32_t> GetDword(std::u16string_view key, std::u16string_view name) const;
    std::optional<std::u16string> GetString(std::u16string_view key,
                                            std::u16string_view name) const;
    std::vector<std::u16string> ValueNames(std::u16string_view key) const;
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

  private:
    // Orders names as their upper-cased forms compare, without making them: a value is found by
    // its name as the caller wrote it.
    struct FoldedLess {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const noexcept;
    };
    struct Key {
        std::u16string name;  // as first written (for saving)
        // By upper-cased name: the name as last written, and the value.
        std::map<std::u16string, std::pair<std::u16string, KzRegistryValue>, FoldedLess> values;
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
    using KeyMap = std::map<std::u16string, Key>;

    Key* FindKey(std::u16string_view path);
    const Key* FindKey(std::u16string_view path) const;
    Key& MakeKey(const std::u16string& normalised, std::u16string_view displayPath);
    // Finds the key, or makes it and its missing parents.
    Key& FindOrMakeKey(std::u16string_view path);
    // Replaces the whole tree (the parse of a file).
    void ReplaceKeys(KeyMap keys);
    static void StoreValue(Key& key, std::u16string_view name, KzRegistryValue value);

    mutable std::mutex lock_;
    KeyMap keys_;  // by normalised full path: the order of enumeration and saving
    std::unordered_map<ChildRef, Key*, ChildHash, ChildEqual> children_;  // every key of keys_
};

// The registry that the Zw calls of the current machine reach (set by the
// simulated machine; null when no machine runs: every Zw call then fails).
void KzRegistrySetActive(KzRegistry* registry);
KzRegistry* KzRegistryActive();
