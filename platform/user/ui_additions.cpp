// Icon tokens.
#include "platform/user/ui_additions.h"

#include "platform/user/control_state.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/user_window_state.h"

// Only numeric names are looked up, and only in the table registered for the instance. A string
// name, an instance with no table, or an id not among its icons all fail with
// ERROR_RESOURCE_NAME_NOT_FOUND.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    const KzModuleResources* table = KzUserFindResources(instance);
    if (table == nullptr || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const auto id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
    for (std::size_t i = 0; i < table->iconCount; ++i) {
        if (table->icons[i].id == id) {
            // A token that names the icon: the module's resource entry's index and id.
            return reinterpret_cast<HICON>(static_cast<ULONG_PTR>(0x00500000 + id));
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// Nothing is held for an icon, so destroying succeeds for any non-null value.
BOOL DestroyIcon(HICON icon) {
    return icon != nullptr ? TRUE : FALSE;
}
