// User-mode registry keys: the predefined roots, and objects of the process's
// handle table naming a path of the machine's registry. Opening, creating,
// enumerating and deleting keys; values are in registry_values.cpp.
#include "platform/win32/registry.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/io/unicode_string.h"
#include "platform/win32/registry_keys.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/user_process.h"

namespace {

// A single type object is shared by every key handle; KzWinResolveKey and RegCloseKey compare an
// object's type with its address to tell key handles from other handles.
OBJECT_TYPE g_keyType{"Key"};
// This limit applies to each backslash-separated piece of a subkey path, not to the whole path.
constexpr std::size_t kMostKeyNameChars = 255;
constexpr ACCESS_MASK kGenericRead = GENERIC_READ;
constexpr ACCESS_MASK kKeyRights = KEY_ALL_ACCESS;

// A key handle holds only a path, not a link into the tree, so a key deleted under an open handle
// is caught when KzWinResolveKey checks KeyExists on each use.
class KeyObject : public KzKernelObject {
  public:
    KeyObject(std::u16string path, bool root)
        : KzKernelObject(&g_keyType), path_(std::move(path)), root_(root) {}
    const std::u16string& Path() const { return path_; }
    // A handle on a root itself: the root exists even before it is written.
    bool Root() const { return root_; }

  private:
    std::u16string path_;
    bool root_;
};

// The full path of a predefined root; empty for any other handle.
std::u16string RootPath(HKEY key) {
    // The predefined HKEYs are fixed values found by comparison, never through the handle table.
    if (key == HKEY_LOCAL_MACHINE) {
        return u"\\REGISTRY\\MACHINE";
    }
    if (key == HKEY_CLASSES_ROOT) {
        return u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes";
    }
    if (key == HKEY_CURRENT_USER) {
        return std::u16string(u"\\REGISTRY\\USER\\") + KZ_MACHINE_USER_SID;
    }
    return {};
}

// The rights a handle is given for what the program asked: generic rights
// mapped to the key's, the registry-view flags dropped (there is one view).
ACCESS_MASK GrantedRights(ACCESS_MASK desired) {
    // MAXIMUM_ALLOWED or GENERIC_ALL gives every key right, whatever else is set.
    if ((desired & (MAXIMUM_ALLOWED | GENERIC_ALL)) != 0) {
        return kKeyRights;
    }
    // Any bit outside kKeyRights is dropped here, and the generic bits are mapped next; for
    // example, GENERIC_READ together with KEY_SET_VALUE grants KEY_READ and KEY_SET_VALUE.
    ACCESS_MASK granted = desired & kKeyRights;
    if ((desired & (kGenericRead | GENERIC_EXECUTE)) != 0) {
        granted |= KEY_READ;
    }
    if ((desired & GENERIC_WRITE) != 0) {
        granted |= KEY_WRITE;
    }
    return granted;
}

// A subkey path a program may name: pieces of at most 255 characters.
bool ValidSubKey(std::u16string_view subKey) {
    // piece counts the characters since the last backslash, so a 256-character piece fails on its
    // 256th character, while any number of short pieces passes.
    std::size_t piece = 0;
    for (char16_t c : subKey) {
        piece = c == u'\\' ? 0 : piece + 1;
        if (piece > kMostKeyNameChars) {
            return false;
        }
    }
    return true;
}

std::u16string Join(const std::u16string& base, std::u16string_view subKey) {
    std::u16string path = base;
    // An empty subkey yields the base path itself, which reopens the base key.
    if (!subKey.empty()) {
        path += u'\\';
        path += subKey;
    }
    return path;
}

bool Exists(const KzWinKey& key, const std::u16string& path) {
    // A root's own path exists even before the tree holds it, but only when it is the base's path
    // and the base is a root; a path below a root must exist in the tree.
    return path == key.path ? key.root || key.registry->KeyExists(path)
                            : key.registry->KeyExists(path);
}

LSTATUS OpenHandle(const KzWinKey& base, std::u16string path, ACCESS_MASK desired, PHKEY result) {
    // The root flag passes only to a handle on the root itself; a handle on a subkey opened from a
    // root is not a root.
    const bool root = base.root && path == base.path;
    HANDLE handle =
        KzWinOpenNewObject(new KeyObject(std::move(path), root), GrantedRights(desired));
    *result = reinterpret_cast<HKEY>(handle);
    return KzWinRegStatus(ERROR_SUCCESS);
}

LSTATUS OpenKey(HKEY key, std::u16string_view subKey, ACCESS_MASK desired, PHKEY result) {
    if (result == nullptr) {
        return KzWinRegStatus(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    KzWinKey base;
    // Needed is zero, so opening a subkey asks no right of the base handle; the new handle gets
    // only what GrantedRights allows.
    if (const LSTATUS status = KzWinResolveKey(key, 0, &base); status != ERROR_SUCCESS) {
        return status;
    }
    if (!ValidSubKey(subKey)) {
        return KzWinRegStatus(ERROR_INVALID_PARAMETER);
    }
    std::u16string path = Join(base.path, subKey);
    if (!Exists(base, path)) {
        return KzWinRegStatus(ERROR_FILE_NOT_FOUND);
    }
    return OpenHandle(base, std::move(path), desired, result);
}

LSTATUS CreateKey(HKEY key, std::u16string_view subKey, DWORD options, ACCESS_MASK desired,
                  PHKEY result, LPDWORD disposition) {
    // All argument checks run before the key is resolved, so a bad option fails even with an
    // invalid handle.
    if (result == nullptr || options != REG_OPTION_NON_VOLATILE || !ValidSubKey(subKey)) {
        return KzWinRegStatus(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    KzWinKey base;
    if (const LSTATUS status = KzWinResolveKey(key, 0, &base); status != ERROR_SUCCESS) {
        return status;
    }
    std::u16string path = Join(base.path, subKey);
    // existed decides the disposition; KEY_CREATE_SUB_KEY is required only when something must be
    // created, so creating a key that already exists just opens it.
    const bool existed = Exists(base, path);
    if (!existed) {
        if ((base.access & KEY_CREATE_SUB_KEY) == 0) {
            return KzWinRegStatus(ERROR_ACCESS_DENIED);
        }
        // The registry is given the whole joined path.
        base.registry->CreateKey(path);
    }
    if (disposition != nullptr) {
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    return OpenHandle(base, std::move(path), desired, result);
}

LSTATUS DeleteKey(HKEY key, std::u16string_view subKey) {
    KzWinKey base;
    if (const LSTATUS status = KzWinResolveKey(key, 0, &base); status != ERROR_SUCCESS) {
        return status;
    }
    if (!ValidSubKey(subKey)) {
        return KzWinRegStatus(ERROR_INVALID_PARAMETER);
    }
    const std::u16string path = Join(base.path, subKey);
    // base.root is also set for a handle opened on a root with an empty subkey, so such a handle
    // cannot delete its own key either.
    if (base.root && subKey.empty()) {
        return KzWinRegStatus(ERROR_ACCESS_DENIED);  // a root stays
    }
    // Deletion asks no right of the base handle, since the key was resolved with needed zero.
    if (!base.registry->KeyExists(path)) {
        return KzWinRegStatus(ERROR_FILE_NOT_FOUND);
    }
    // Only a leaf can be deleted: a key with any subkey is refused, so a tree is removed from its
    // leaves up.
    if (!base.registry->SubkeyNames(path).empty()) {
        return KzWinRegStatus(ERROR_ACCESS_DENIED);
    }
    base.registry->DeleteKey(path);
    return KzWinRegStatus(ERROR_SUCCESS);
}

// The subkey name at `index`, or the error that ends the enumeration.
LSTATUS SubkeyAt(HKEY key, DWORD index, std::u16string* name) {
    KzWinKey base;
    if (const LSTATUS status = KzWinResolveKey(key, KEY_ENUMERATE_SUB_KEYS, &base);
        status != ERROR_SUCCESS) {
        return status;
    }
    // The name list is read again on every call, so indexes stay consistent only while no subkey
    // is added or deleted between calls.
    const std::vector<std::u16string> names = base.registry->SubkeyNames(base.path);
    // With three subkeys, indexes 0 to 2 succeed and index 3 answers ERROR_NO_MORE_ITEMS.
    if (index >= names.size()) {
        return KzWinRegStatus(ERROR_NO_MORE_ITEMS);
    }
    *name = names[index];
    return KzWinRegStatus(ERROR_SUCCESS);
}

// The enumeration's answer in either encoding: the name into the caller's
// buffer (its size in characters in and out), an empty class, no write time.
template <typename Char, typename Text>
LSTATUS DeliverSubkey(const Text& name, Char* buffer, LPDWORD size, Char* keyClass,
                      LPDWORD classSize, PVOID lastWriteTime) {
    if (buffer == nullptr || size == nullptr) {
        return KzWinRegStatus(ERROR_INVALID_PARAMETER);
    }
    // If the buffer is too small, *size is left as the caller passed it.
    if (!KzWinCopyOut(name, buffer, *size)) {
        return KzWinRegStatus(ERROR_MORE_DATA);
    }
    *size = static_cast<DWORD>(name.size());
    if (classSize != nullptr) {
        // The class buffer is written only when it has room for at least the terminating zero.
        if (keyClass != nullptr && *classSize != 0) {
            keyClass[0] = 0;
        }
        *classSize = 0;
    }
    if (lastWriteTime != nullptr) {
        std::memset(lastWriteTime, 0, 8);  // a FILETIME: the machine keeps no write times
    }
    return KzWinRegStatus(ERROR_SUCCESS);
}

}  // namespace

LSTATUS KzWinResolveKey(HKEY key, ACCESS_MASK needed, KzWinKey* out) {
    // Every lookup starts here: with no active registry, each key call answers
    // ERROR_INVALID_HANDLE.
    out->registry = KzRegistryActive();
    if (out->registry == nullptr) {
        return KzWinRegStatus(ERROR_INVALID_HANDLE);
    }
    out->path = RootPath(key);
    out->root = !out->path.empty();
    // A root keeps every right; for any other key, ReferenceHandle overwrites access with the
    // rights the handle was granted.
    out->access = kKeyRights;
    if (!out->root) {
        // KzObRef drops the reference at the end of this block, so only the path and the root flag
        // are copied out.
        KzObRef<KzKernelObject> object(
            KzWinCurrentProcess()->ReferenceHandle(reinterpret_cast<HANDLE>(key), &out->access));
        if (!object || object->ObjectType() != &g_keyType) {
            return KzWinRegStatus(ERROR_INVALID_HANDLE);
        }
        const auto* keyObject = static_cast<KeyObject*>(object.get());
        out->path = keyObject->Path();
        out->root = keyObject->Root();
        // A root handle never goes stale; any other handle whose path has left the tree answers
        // ERROR_KEY_DELETED, although it stays open and can still be closed.
        if (!out->root && !out->registry->KeyExists(out->path)) {
            return KzWinRegStatus(ERROR_KEY_DELETED);
        }
    }
    // A needed value of zero always passes; enumeration asks for KEY_ENUMERATE_SUB_KEYS.
    if ((out->access & needed) != needed) {
        return KzWinRegStatus(ERROR_ACCESS_DENIED);
    }
    return KzWinRegStatus(ERROR_SUCCESS);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, ACCESS_MASK desired, PHKEY result) {
    // The options argument is ignored.
    return OpenKey(key, KzWinWideView(subKey), desired, result);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, ACCESS_MASK desired, PHKEY result) {
    return OpenKey(key, KzWinWide(subKey), desired, result);
}

LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
    // MAXIMUM_ALLOWED becomes every key right through GrantedRights.
    return OpenKey(key, KzWinWideView(subKey), MAXIMUM_ALLOWED, result);
}

LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return OpenKey(key, KzWinWide(subKey), MAXIMUM_ALLOWED, result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, ACCESS_MASK desired,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    return CreateKey(key, KzWinWideView(subKey), options, desired, result, disposition);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, ACCESS_MASK desired,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    return CreateKey(key, KzWinWide(subKey), options, desired, result, disposition);
}

LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
    return CreateKey(key, KzWinWideView(subKey), REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, result,
                     nullptr);
}

LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return CreateKey(key, KzWinWide(subKey), REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, result,
                     nullptr);
}

LSTATUS RegCloseKey(HKEY key) {
    // A predefined root has no handle, so closing it succeeds and does nothing.
    if (!RootPath(key).empty()) {
        return KzWinRegStatus(ERROR_SUCCESS);
    }
    KzProcess* process = KzWinCurrentProcess();
    KzKernelObject* object = process->ReferenceHandle(reinterpret_cast<HANDLE>(key));
    if (object == nullptr) {
        return KzWinRegStatus(ERROR_INVALID_HANDLE);
    }
    // The type is checked first, so RegCloseKey will not close a handle of another kind; the
    // reference is dropped before the close.
    const bool isKey = object->ObjectType() == &g_keyType;
    KzObDereference(object);
    if (!isKey || !process->CloseHandle(reinterpret_cast<HANDLE>(key))) {
        return KzWinRegStatus(ERROR_INVALID_HANDLE);
    }
    return KzWinRegStatus(ERROR_SUCCESS);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD,
                      LPWSTR keyClass, LPDWORD classSize, PVOID lastWriteTime) {
    std::u16string found;
    if (const LSTATUS status = SubkeyAt(key, index, &found); status != ERROR_SUCCESS) {
        return status;
    }
    return DeliverSubkey(found, name, nameSize, keyClass, classSize, lastWriteTime);
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                      LPDWORD classSize, PVOID lastWriteTime) {
    std::u16string found;
    if (const LSTATUS status = SubkeyAt(key, index, &found); status != ERROR_SUCCESS) {
        return status;
    }
    // The name is converted to UTF-8 before it is copied, so sizes count UTF-8 code units.
    return DeliverSubkey(KzToUtf8(found), name, nameSize, keyClass, classSize, lastWriteTime);
}

LSTATUS RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameSize) {
    // nameSize is a by-value copy; its address serves as the in-out count, and the size written
    // back is discarded.
    return RegEnumKeyExW(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    return RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    // Unlike open and create, delete refuses a null subkey; an empty one reaches DeleteKey and
    // deletes the key itself.
    if (subKey == nullptr) {
        return KzWinRegStatus(ERROR_INVALID_PARAMETER);
    }
    return DeleteKey(key, KzWinWideView(subKey));
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (subKey == nullptr) {
        return KzWinRegStatus(ERROR_INVALID_PARAMETER);
    }
    return DeleteKey(key, KzWinWide(subKey));
}
