// The theme library's handle and its three functions, process-wide.
#include "controlpanel/theme/kz_theme_api.h"

#include "platform/module/module.h"

namespace {

// This state is shared by Bind, Release and the three calls. Each function pointer is set only
// while g_library holds a handle.
HMODULE g_library = nullptr;
KzIsThemeDialogTextureEnabledFn g_isEnabled = nullptr;
KzEnableThemeDialogTextureFn g_enable = nullptr;
KzDrawThemeParentBackgroundFn g_drawParent = nullptr;

// A name the library does not export gives a null pointer, so only that call falls back to its
// fixed answer.
template <typename Fn>
Fn Find(const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(g_library, name));
}

}  // namespace

void KzThemeApi::Bind() {
    // The pointers are cleared first, so a failed load leaves every call on its fixed answer
    // instead of on pointers from an earlier bind.
    g_isEnabled = nullptr;
    g_enable = nullptr;
    g_drawParent = nullptr;
    // The library is loaded only when no handle is held, so repeated Binds take one load, and the
    // single FreeLibrary in Release balances it.
    if (g_library == nullptr) {
        g_library = LoadLibraryW(KZ_THEME_LIBRARY);
    }
    if (g_library != nullptr) {
        g_isEnabled = Find<KzIsThemeDialogTextureEnabledFn>("IsThemeDialogTextureEnabled");
        g_enable = Find<KzEnableThemeDialogTextureFn>("EnableThemeDialogTexture");
        g_drawParent = Find<KzDrawThemeParentBackgroundFn>("DrawThemeParentBackground");
    }
}

// The pointers are cleared before the library is freed, so no later call can jump into code that
// has been unloaded.
void KzThemeApi::Release() {
    g_isEnabled = nullptr;
    g_enable = nullptr;
    g_drawParent = nullptr;
    if (g_library != nullptr) {
        FreeLibrary(g_library);
        g_library = nullptr;
    }
}

BOOL KzThemeApi::IsThemeDialogTextureEnabled(HWND window) {
    return g_isEnabled != nullptr ? g_isEnabled(window) : FALSE;
}

LONG KzThemeApi::EnableThemeDialogTexture(HWND window, DWORD flags) {
    return g_enable != nullptr ? g_enable(window, flags) : 1;
}

LONG KzThemeApi::DrawThemeParentBackground(HWND window, HDC dc, const RECT* rect) {
    return g_drawParent != nullptr ? g_drawParent(window, dc, rect) : 1;
}
