// A theme library for the tests: every dialog has a texture, and the
// parent's background is painted in the texture colour.
#include "controlpanel/tests/support/theme_colour.h"
#include "platform/gdi/gdi.h"

extern "C" BOOL IsThemeDialogTextureEnabled(HWND) {
    return TRUE;
}

extern "C" LONG EnableThemeDialogTexture(HWND, DWORD) {
    return 0;
}

extern "C" LONG DrawThemeParentBackground(HWND, HDC dc, const RECT* rect) {
    if (rect == nullptr) {
        return 1;
    }
    HBRUSH texture = CreateSolidBrush(KZ_TEST_THEME_TEXTURE);
    FillRect(dc, rect, texture);
    DeleteObject(texture);
    return 0;
}
