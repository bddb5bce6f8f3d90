// The theme library ("uxtheme.dll"), as far as programs here call it: dialog
// textures and drawing a control's background from its parent. It is an
// optional library of the machine: a program loads it with LoadLibraryW and
// binds these routines with GetProcAddress; it loads only when the machine
// has its file in the system folder (KzThemeLibraryInstall). The routines
// are declared here for their types and for the library's own tests.
#pragma once

#include "platform/com/com.h"
#include "platform/gdi/gdi.h"

inline constexpr DWORD ETDT_DISABLE = 0x1;
inline constexpr DWORD ETDT_ENABLE = 0x2;
inline constexpr DWORD ETDT_USETABTEXTURE = 0x4;
inline constexpr DWORD ETDT_ENABLETAB = ETDT_ENABLE | ETDT_USETABTEXTURE;

inline constexpr WCHAR KZ_THEME_LIBRARY_NAME[] = u"uxtheme.dll";

// Whether the dialog draws over the tab texture (EnableThemeDialogTexture
// with ETDT_ENABLE and not since disabled).
BOOL IsThemeDialogTextureEnabled(HWND window);
// ETDT_ENABLE (with ETDT_USETABTEXTURE) gives the dialog the tab texture,
// ETDT_DISABLE takes it away; S_OK, E_HANDLE for a window that is none.
HRESULT EnableThemeDialogTexture(HWND window, DWORD flags);
// Copies what the window's parent painted under the window's rectangle (the
// part `clip` names, in the window's client coordinates; all of it for null)
// into the DC at the same place: S_OK, E_HANDLE for a window that is none or
// has no parent, E_INVALIDARG for a DC that is none.
HRESULT DrawThemeParentBackground(HWND window, HDC dc, const RECT* clip);

inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);

typedef BOOL (*KzIsThemeDialogTextureEnabledRoutine)(HWND window);
typedef HRESULT (*KzEnableThemeDialogTextureRoutine)(HWND window, DWORD flags);
typedef HRESULT (*KzDrawThemeParentBackgroundRoutine)(HWND window, HDC dc, const RECT* clip);

// For the machine and tests: puts the library's file into the system folder
// of the installed files (the file store), or takes it away; without a file
// store nothing is installed.
void KzThemeLibraryInstall(bool installed);
