// User-mode registry keys: objects of the process's handle table naming a
// path of the machine's registry.
#include "platform/win32/registry.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/io/unicode_string.h"
#include "platform/win32/user_process.h"

namespace {

OBJECT_TYPE g_keyType{"Key"};
const std::u16string kMachineRoot = u"\\REGISTRY\\MACHINE";

class KeyObject : public KzKernelObject {
  public:
    explicit KeyObject(std::u16string path) : KzKernelObject(&g_keyType), path_(std::move(path)) {}
    const std::u16string& Path() const { return path_; }

  private:
    std::u16string path_;
};

// The registry path a key handle or root names; empty when it names none.
std::u16string PathOf(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) {
        return kMachineRoot;
    }
    auto object = KzWinReferenceHandle<KeyObject>(reinterpret_cast<HANDLE>(key), &g_keyType);
    return object ? object->Path() : std::u16string();
}

// A value as a narrow program reads it: text types converted from UTF-16.
std::vector<std::uint8_t> NarrowData(const KzRegistryValue& value) {
    if (value.type != REG_SZ && value.type != REG_MULTI_SZ) {
        return value.data;
    }
    std::u16string wide(value.data.size() / 2, u'\0');
    std::memcpy(wide.data(), value.data.data(), wide.size() * 2);
    // Text kept without its terminator still reads as one terminated string.
    if (wide.empty() || wide.back() != u'\0') {
        wide.push_back(u'\0');
    }
    const std::string narrow = KzToUtf8(wide);
    return std::vector<std::uint8_t>(narrow.begin(), narrow.end());
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, ACCESS_MASK, PHKEY result) {
    if (result == nullptr) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    const std::u16string parent = PathOf(key);
    KzRegistry* registry = KzRegistryActive();
    if (parent.empty() || registry == nullptr) {
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    }
    std::u16string path = parent;
    if (subKey != nullptr && *subKey != '\0') {
        // Appended piece by piece: GCC 12 at -O3 reports a false overlap for "literal" + string.
        path += u'\\';
        path += KzToU16(std::string_view(subKey));
    }
    if (!registry->KeyExists(path)) {
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    }
    HANDLE handle = KzWinOpenNewObject(new KeyObject(KzRegistry::NormalisePath(path)), KEY_READ);
    *result = reinterpret_cast<HKEY>(handle);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    const std::u16string path = PathOf(key);
    KzRegistry* registry = KzRegistryActive();
    if (path.empty() || registry == nullptr) {
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    }
    if (data != nullptr && dataSize == nullptr) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    const auto value =
        registry->GetValue(path, KzToU16(std::string_view(valueName ? valueName : "")));
    if (!value) {
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    }
    const std::vector<std::uint8_t> bytes = NarrowData(*value);
    if (type != nullptr) {
        *type = value->type;
    }
    const auto needed = static_cast<DWORD>(bytes.size());
    if (dataSize == nullptr) {
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    }
    if (data == nullptr) {
        *dataSize = needed;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    }
    if (*dataSize < needed) {
        *dataSize = needed;
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    std::memcpy(data, bytes.data(), bytes.size());
    *dataSize = needed;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) {
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    }
    auto object = KzWinReferenceHandle<KeyObject>(reinterpret_cast<HANDLE>(key), &g_keyType);
    if (!object || !KzWinCurrentProcess()->CloseHandle(reinterpret_cast<HANDLE>(key))) {
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    }
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}
