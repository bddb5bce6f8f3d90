/*
 * Writes and removes the registry entries of an in-process COM server and of its ASIO host entry.
 * RegisterComServer and UnregisterComServer both start with FindServerNames, which finds the
 * loaded module's lower-case path and the class id's braced text. If that fails, they return its
 * negative code before any registry key is touched. Registration keeps an existing class key only
 * when its InprocServer32 default already names this module, ignoring case; otherwise the class
 * key is deleted and rebuilt. The SOFTWARE\ASIO key for keyName is deleted when present and then
 * written again. DeleteRegKeyTree collects every key below a name before deleting any, because
 * RegDeleteKeyA refuses a key that still has subkeys.
 */
#include "asio/com/kz_com_registration.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/module/module.h"
#include "platform/win32/text_encoding.h"

namespace {

// Buffer sizes, in characters, for module paths, for enumerated key names and for the converted
// class-id text.
constexpr DWORD kModulePathRoom = 360;
constexpr DWORD kKeyNameRoom = 360;
constexpr int kClsidTextRoom = 100;
constexpr char kAsioKey[] = "SOFTWARE\\ASIO";

// FindServerNames sets classKey and clsidText only on its success path, after modulePath.
struct ServerNames {
    std::string modulePath;  // lower case
    std::string classKey;    // "CLSID\{...}"
    std::string clsidText;   // "{...}"
};

// GetModuleHandleA only finds a module that is already loaded; it never loads one, so an unloaded
// name fails with KZ_REG_NO_MODULE. The path is lower-cased so that RegisterComServer can compare
// it with the registered path without regard to case.
long FindServerNames(const CLSID& clsid, const char* moduleName, ServerNames* names) {
    HMODULE module = GetModuleHandleA(moduleName);
    if (module == nullptr) {
        return KZ_REG_NO_MODULE;
    }
    char path[kModulePathRoom] = "";
    const DWORD length = GetModuleFileNameA(module, path, kModulePathRoom);
    // GetModuleFileNameA returns the full room when it had to cut the path, so that length counts
    // as a failure like zero does.
    if (length == 0 || length >= kModulePathRoom) {
        return KZ_REG_NO_MODULE_PATH;
    }
    names->modulePath.assign(path, length);
    for (char& c : names->modulePath) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    LPOLESTR wide = nullptr;
    if (FAILED(StringFromCLSID(clsid, &wide)) || wide == nullptr) {
        return KZ_REG_NO_CLSID_TEXT;
    }
    char text[kClsidTextRoom] = "";
    // A length of -1 converts through the terminator, so text is terminated whenever converted is
    // nonzero. The wide string is freed on both outcomes.
    const int converted =
        WideCharToMultiByte(CP_ACP, 0, wide, -1, text, kClsidTextRoom, nullptr, nullptr);
    CoTaskMemFree(wide);
    if (converted == 0) {
        return KZ_REG_NO_ANSI_CLSID;
    }
    names->clsidText = text;
    names->classKey = std::string("CLSID\\") + text;
    return 0;
}

// A REG_SZ value, written with its terminator.
long SetText(HKEY key, const char* valueName, const std::string& text) {
    // Only 0 or -1 comes back, and the callers in this file ignore it.
    return RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS
               ? 0
               : -1;
}

// The default value of a key below root, or nothing.
bool ReadDefault(HKEY root, const std::string& subKey, std::string* text) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    // The buffer has one byte more than size admits and starts zeroed. A value stored without a
    // terminator therefore still ends in a zero, and strnlen stops within the bytes read.
    char value[kModulePathRoom + 1] = "";
    DWORD size = kModulePathRoom;
    DWORD type = 0;
    const LSTATUS read =
        RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // A value longer than the buffer fails with ERROR_MORE_DATA, and it counts as absent, as does
    // a value of any non-string type.
    if (read != ERROR_SUCCESS || type != REG_SZ) {
        return false;
    }
    *text = std::string(value, strnlen(value, size));
    return true;
}

bool KeyExists(HKEY root, const char* subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Creates subKey below root with its default value, answers the open key.
HKEY CreateWithDefault(HKEY root, const std::string& subKey, const std::string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyA(root, subKey.c_str(), &key) != ERROR_SUCCESS) {
        return nullptr;
    }
    SetText(key, nullptr, value);
    return key;
}

// subKey is appended after all of its descendants, so the list runs leaves first: for A holding B,
// which holds C, it yields A\B\C, A\B, A. Child names are copied out and the key is closed before
// the recursion, so no handle stays open down the tree. Enumeration stops at the first error,
// including a name too long for the buffer. A key that cannot be opened adds nothing, not even its
// own name.
void CollectTree(HKEY root, const std::string& subKey, std::vector<std::string>* keys) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    std::vector<std::string> children;
    char name[kKeyNameRoom];
    for (DWORD index = 0; RegEnumKeyA(key, index, name, kKeyNameRoom) == ERROR_SUCCESS; ++index) {
        children.emplace_back(name);
    }
    RegCloseKey(key);
    for (const std::string& child : children) {
        CollectTree(root, subKey + "\\" + child, keys);
    }
    keys->push_back(subKey);
}

}  // namespace

long DeleteRegKeyTree(HKEY root, const char* subKey) {
    HKEY key = nullptr;
    // The open with full access only proves the key is there and reachable, and the key is closed
    // at once.
    if (subKey == nullptr ||
        RegOpenKeyExA(root, subKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return -1;
    }
    RegCloseKey(key);
    std::vector<std::string> keys;  // deepest first, the named key last
    CollectTree(root, subKey, &keys);
    long result = 0;
    // Every collected key is tried even after one fails, so -1 means that at least one deletion
    // failed.
    for (const std::string& name : keys) {
        if (RegDeleteKeyA(root, name.c_str()) != ERROR_SUCCESS) {
            result = -1;
        }
    }
    return result;
}

// Once the names resolve, 0 comes back whatever the registry calls after that do.
long RegisterComServer(const CLSID& clsid, const char* moduleName, const char* keyName,
                       const char* description, const char* threadingModel) {
    ServerNames names;
    if (const long failed = FindServerNames(clsid, moduleName, &names); failed != 0) {
        return failed;
    }
    const std::string server = names.classKey + "\\InprocServer32";
    std::string registered;
    const bool exists = KeyExists(HKEY_CLASSES_ROOT, names.classKey.c_str());
    bool keep = false;
    // Keeping needs both the class key and a readable string default on InprocServer32 that
    // matches once lower-cased. For example, C:\Drivers\Kz.dll registered for a module at
    // c:\drivers\kz.dll is kept.
    if (exists && ReadDefault(HKEY_CLASSES_ROOT, server, &registered)) {
        for (char& c : registered) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        keep = registered == names.modulePath;
    }
    if (exists && !keep) {
        DeleteRegKeyTree(HKEY_CLASSES_ROOT, names.classKey.c_str());
    }
    // ThreadingModel is written only when the InprocServer32 key could be created under a created
    // class key.
    if (!keep) {
        if (HKEY classKey = CreateWithDefault(HKEY_CLASSES_ROOT, names.classKey, description)) {
            if (HKEY serverKey = CreateWithDefault(classKey, "InprocServer32", names.modulePath)) {
                SetText(serverKey, "ThreadingModel", threadingModel);
                RegCloseKey(serverKey);
            }
            RegCloseKey(classKey);
        }
    }

    const std::string asioKey = std::string(kAsioKey) + "\\" + keyName;
    // An existing driver key goes with all of its subkeys, and a missing SOFTWARE\ASIO is created,
    // so the open below finds the parent in either case.
    if (KeyExists(HKEY_LOCAL_MACHINE, kAsioKey)) {
        if (KeyExists(HKEY_LOCAL_MACHINE, asioKey.c_str())) {
            DeleteRegKeyTree(HKEY_LOCAL_MACHINE, asioKey.c_str());  // HostPrefs with it
        }
    } else {
        HKEY made = nullptr;
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kAsioKey, &made) == ERROR_SUCCESS) {
            RegCloseKey(made);
        }
    }
    HKEY asio = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_ALL_ACCESS, &asio) == ERROR_SUCCESS) {
        HKEY driver = nullptr;
        // The driver key holds the braced class id and the description as strings.
        if (RegCreateKeyA(asio, keyName, &driver) == ERROR_SUCCESS) {
            SetText(driver, "CLSID", names.clsidText);
            SetText(driver, "Description", description);
            RegCloseKey(driver);
        }
        RegCloseKey(asio);
    }
    return 0;
}

// Each of the two keys is deleted only when present. The module must still be loaded for the names
// to resolve; otherwise a KZ_REG_* code comes back and nothing is deleted.
long UnregisterComServer(const CLSID& clsid, const char* moduleName, const char* keyName) {
    ServerNames names;
    if (const long failed = FindServerNames(clsid, moduleName, &names); failed != 0) {
        return failed;
    }
    if (KeyExists(HKEY_CLASSES_ROOT, names.classKey.c_str())) {
        DeleteRegKeyTree(HKEY_CLASSES_ROOT, names.classKey.c_str());
    }
    const std::string asioKey = std::string(kAsioKey) + "\\" + keyName;
    if (KeyExists(HKEY_LOCAL_MACHINE, asioKey.c_str())) {
        DeleteRegKeyTree(HKEY_LOCAL_MACHINE, asioKey.c_str());
    }
    return 0;
}
