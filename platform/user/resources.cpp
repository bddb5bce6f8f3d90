// Finding a module's resource tables through its handle.
#include "platform/user/resources.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/module/module.h"
#include "platform/win32/device_database.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/user_process.h"

namespace {

// Guards g_registered.
std::mutex g_resourcesLock;
// Registered tables by (process, module handle).
std::map<std::pair<ULONG, ULONG_PTR>, const KzModuleResources*> g_registered;

// A null instance means the program's image. The process id keeps registrations of different
// processes apart.
std::pair<ULONG, ULONG_PTR> Key(HINSTANCE instance) {
    if (instance == nullptr) {
        instance = GetModuleHandleW(nullptr);
    }
    return {KzWinCurrentProcess()->Id(), reinterpret_cast<ULONG_PTR>(instance)};
}

}  // namespace

void KzUserRegisterResources(HINSTANCE instance, const KzModuleResources* resources) {
    std::lock_guard<std::mutex> hold(g_resourcesLock);
    // A null table removes the registration.
    if (resources == nullptr) {
        g_registered.erase(Key(instance));
    } else {
        g_registered[Key(instance)] = resources;
    }
}

// A registered table is preferred; otherwise the module's exported routine is called each time.
const KzModuleResources* KzUserFindResources(HINSTANCE instance) {
    {
        std::lock_guard<std::mutex> hold(g_resourcesLock);
        auto it = g_registered.find(Key(instance));
        if (it != g_registered.end()) {
            return it->second;
        }
    }
    // A null instance was already looked up as the program's image, so nothing is exported to ask.
    if (instance == nullptr) {
        return nullptr;
    }
    const auto routine = reinterpret_cast<KzModuleResourceTableRoutine>(
        GetProcAddress(instance, KZ_MODULE_RESOURCE_TABLE));
    return routine != nullptr ? routine() : nullptr;
}

const KzDialogTemplate* KzUserFindDialog(HINSTANCE instance, LPCWSTR name) {
    const KzModuleResources* table = KzUserFindResources(instance);
    if (table == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Templates are named by number only.
    if (!IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // The id is the low word of the name.
    const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
    for (std::size_t i = 0; i < table->dialogCount; ++i) {
        if (table->dialogs[i].id == id) {
            return &table->dialogs[i];
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

const KzBinaryResource* KzUserFindPngResource(HINSTANCE instance, LPCWSTR name) {
    const KzModuleResources* table = KzUserFindResources(instance);
    // A missing table, a null name and an integer name all set ERROR_RESOURCE_NAME_NOT_FOUND.
    if (table == nullptr || name == nullptr || IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const std::string wanted = KzWinNarrow(name);
    for (std::size_t i = 0; i < table->pngCount; ++i) {
        if (KzWinEqualNoCase(KzWinNarrow(table->pngs[i].name), wanted)) {
            return &table->pngs[i];
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int capacity) {
    if (buffer == nullptr || capacity < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const KzModuleResources* table = KzUserFindResources(instance);
    for (std::size_t i = 0; table != nullptr && i < table->stringCount; ++i) {
        if (table->strings[i].id != id) {
            continue;
        }
        const std::u16string_view text = table->strings[i].text;
        // With capacity 0, buffer must have room for an LPCWSTR, which receives the table's
        // pointer. The length returned excludes any terminator.
        if (capacity == 0) {
            // The text itself, read-only, as Windows hands out a pointer into the module.
            *reinterpret_cast<LPCWSTR*>(buffer) = table->strings[i].text;
            return static_cast<int>(text.size());
        }
        // Example: "Hello" with capacity 4 copies "Hel", terminates it and returns 3.
        const std::size_t n =
            std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity) - 1);
        std::copy_n(text.data(), n, buffer);
        buffer[n] = 0;
        return static_cast<int>(n);
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    // A missing string still leaves an empty, terminated buffer when there is room.
    if (capacity > 0) {
        buffer[0] = 0;
    }
    return 0;
}
