// KzThemeApi: the theme library bound at run time. The three calls always
// answer: with the library's answer, or a fixed one while the library or the
// function is missing (the dialogs then look classic). UI thread only.
#pragma once

#include "platform/gdi/gdi.h"

inline constexpr DWORD ETDT_DISABLE = 0x1;
inline constexpr DWORD ETDT_ENABLE = 0x2;
inline constexpr DWORD ETDT_USETABTEXTURE = 0x4;
inline constexpr DWORD ETDT_ENABLETAB = ETDT_ENABLE | ETDT_USETABTEXTURE;

class KzThemeApi {
  public:
    // Loads the library once (a held handle is kept) and looks the functions up anew.
    static void Bind();
    // Forgets the functions and frees the library.
    static void Release();
    // FALSE while missing.
    static BOOL IsThemeDialogTextureEnabled(HWND window);
    // 1 while missing.
    static LONG EnableThemeDialogTexture(HWND window, DWORD flags);
    // 1 while missing; 0 means the parent's background was drawn.
    static LONG DrawThemeParentBackground(HWND window, HDC dc, const RECT* rect);
};

// The theme library's file and the names of its functions, as it exports them.
inline constexpr WCHAR KZ_THEME_LIBRARY[] = u"uxtheme.dll";
using KzIsThemeDialogTextureEnabledFn = BOOL (*)(HWND);
using KzEnableThemeDialogTextureFn = LONG (*)(HWND, DWORD);
using KzDrawThemeParentBackgroundFn = LONG (*)(HWND, HDC, const RECT*);
