// The theme library: dialog textures over the window manager's painting, and
// a parent's background copied from the parent's own surface.
#include "platform/uxtheme/uxtheme.h"

#include <string>

#include "platform/files/machine_folders.h"
#include "platform/io/unicode_string.h"
#include "platform/module/system_modules.h"
#include "platform/user/dialog_texture.h"
#include "platform/win32/file_store.h"

// IsWindow is checked first, so a destroyed or unknown handle answers FALSE whatever the texture
// record still holds for it.
BOOL IsThemeDialogTextureEnabled(HWND window) {
    return IsWindow(window) && KzUserHasDialogTexture(window) ? TRUE : FALSE;
}

HRESULT EnableThemeDialogTexture(HWND window, DWORD flags) {
    if (!IsWindow(window)) {
        return E_HANDLE;
    }
    // ETDT_DISABLE is tested first, so flags carrying both bits disable; flags with neither bit
    // change nothing, yet the window is still redrawn and S_OK answered.
    if ((flags & ETDT_DISABLE) != 0) {
        KzUserSetDialogTexture(window, false);
    } else if ((flags & ETDT_ENABLE) != 0) {
        KzUserSetDialogTexture(window, true);
    }
    // The dialog and its controls paint their backgrounds anew.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    return S_OK;
}

HRESULT DrawThemeParentBackground(HWND window, HDC dc, const RECT* clip) {
    HWND parent = IsWindow(window) ? GetParent(window) : nullptr;
    // A missing window, one without a parent, or one lacking WS_CHILD all answer E_HANDLE; the
    // test's top-level page takes this path.
    if (parent == nullptr || (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) == 0) {
        return E_HANDLE;
    }
    RECT area{};
    GetClientRect(window, &area);
    // The clip narrows the client rectangle by intersection: client {0,0,40,10} with clip
    // {30,5,60,20} gives {30,5,40,10}, and a clip wholly outside leaves an empty area.
    if (clip != nullptr) {
        area = RECT{std::max(area.left, clip->left), std::max(area.top, clip->top),
                    std::min(area.right, clip->right), std::min(area.bottom, clip->bottom)};
    }
    // The parent paints itself first where it is invalid; its surface then
    // holds its background under the window (children draw on their own).
    UpdateWindow(parent);
    // The window's client origin in the parent's client coordinates: for a child whose client
    // starts at (10,10), area point (1,1) is read from the parent's (11,11).
    POINT origin{0, 0};
    MapWindowPoints(window, parent, &origin, 1);
    HDC from = GetDC(parent);
    // An empty area copies nothing and counts as success; only a failing BitBlt becomes
    // E_INVALIDARG.
    const BOOL copied =
        area.right > area.left && area.bottom > area.top
            ? BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, from,
                     origin.x + area.left, origin.y + area.top, SRCCOPY)
            : TRUE;
    ReleaseDC(parent, from);
    return copied ? S_OK : E_INVALIDARG;
}

namespace {

const KzSystemModuleExport kExports[] = {
    {"IsThemeDialogTextureEnabled", reinterpret_cast<FARPROC>(&IsThemeDialogTextureEnabled)},
    {"EnableThemeDialogTexture", reinterpret_cast<FARPROC>(&EnableThemeDialogTexture)},
    {"DrawThemeParentBackground", reinterpret_cast<FARPROC>(&DrawThemeParentBackground)},
};
const KzSystemModule kLibrary{KZ_THEME_LIBRARY_NAME, kExports, std::size(kExports)};
// Runs at static initialization, so the export table is registered before main; the comma
// expression only gives the call a place to run.
const bool g_registered = (KzModuleRegisterSystemModule(&kLibrary), true);

std::string InstalledPath() {
    return KzToUtf8(std::u16string(KZ_SYSTEM_FOLDER) + u"\\" + KZ_THEME_LIBRARY_NAME);
}

}  // namespace

void KzThemeLibraryInstall(bool installed) {
    KzFileStore* store = KzFileStoreActive();
    // Without an active file store both installing and removing do nothing.
    if (store == nullptr) {
        return;
    }
    if (installed) {
        store->AddFile(InstalledPath(), 6, 0, 2900, 2180);
    } else {
        store->RemoveFile(InstalledPath());
    }
}
