// Dialogs from templates: modal and modeless dialogs, child dialogs (property
// pages), the dialog manager's keyboard handling and the GetDlgItem family.
// Dialog units map to pixels at a fixed base of 6 x 13 pixels (a horizontal
// unit is a quarter of the base width, a vertical one an eighth of its height).
#pragma once

#include <functional>

#include "platform/user/resources.h"
#include "platform/win32/debug_output.h"

typedef INT_PTR (*DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// IDOK, IDCANCEL and the other answers come with MessageBox.
inline constexpr int IDYES = 6;

inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_CONTROL = 0x0400;

inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = DWLP_MSGRESULT + static_cast<int>(sizeof(LRESULT));
inline constexpr int DWLP_USER = DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC));
inline constexpr int DLGWINDOWEXTRA = DWLP_USER + static_cast<int>(sizeof(LONG_PTR));

inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

inline constexpr int KZ_DIALOG_BASE_X = 6;
inline constexpr int KZ_DIALOG_BASE_Y = 13;

// The class name of dialogs.
inline constexpr WCHAR WC_DIALOG[] = u"#32770";

// Made hidden unless the template has WS_VISIBLE; the procedure gets
// WM_INITDIALOG after every control exists. Null when the template is not
// found or the procedure's window fails.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM param);
// Runs the dialog's own message loop until EndDialog, with the owner
// disabled meanwhile, and answers EndDialog's result (-1 when the dialog
// cannot be made).
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc,
                        LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
// Handles a message meant for the dialog or its controls: Tab and Shift+Tab
// move the focus between WS_TABSTOP controls, Enter presses IDOK and Escape
// IDCANCEL; everything else is dispatched. FALSE for a message of another window.
BOOL IsDialogMessageW(HWND dialog, LPMSG message);
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

HWND GetDlgItem(HWND dialog, int id);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity);
// Through WM_SETTEXT, so an edit control raises EN_CHANGE.
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// `translated` is FALSE for a text that is no number or does not fit.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
BOOL MapDialogRect(HWND dialog, RECT* rect);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);

// For tests and the runner: what the next modal dialogs of the process do
// once they are up (in order, one each), on the dialog's thread inside its
// loop. A script usually drives the controls and ends with a click on OK or
// Cancel; a dialog that no script ends waits for its user as on Windows.
using KzModalScript = std::function<void(HWND dialog)>;
void KzUserQueueModalScript(KzModalScript script);
void KzUserClearModalScripts();
