// The common file dialogs, answered by a script: a test (or the runner)
// installs an answerer that gets what the program asked for and answers a
// path or nothing (the user's Cancel). Without an answerer every dialog is
// cancelled.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/user/user.h"

inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

typedef struct tagOFNA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    void* lpfnHook;
    LPCSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
} OPENFILENAMEA;

typedef struct tagOFNW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    void* lpfnHook;
    LPCWSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
} OPENFILENAMEW;

BOOL GetOpenFileNameA(OPENFILENAMEA* request);
BOOL GetOpenFileNameW(OPENFILENAMEW* request);
BOOL GetSaveFileNameA(OPENFILENAMEA* request);
BOOL GetSaveFileNameW(OPENFILENAMEW* request);
// 0 after a cancel; FNERR_BUFFERTOOSMALL when the answer did not fit.
DWORD CommDlgExtendedError();

struct KzFileDialogRequest {
    bool save = false;
    DWORD flags = 0;
    std::u16string initialPath;  // what the buffer held
    std::u16string title;
};
using KzFileDialogAnswerer =
    std::function<std::optional<std::u16string>(const KzFileDialogRequest&)>;
void KzShellSetFileDialogAnswerer(KzFileDialogAnswerer answerer);
