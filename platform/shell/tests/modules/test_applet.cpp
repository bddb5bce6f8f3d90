// A Control Panel applet for the host's tests: one applet whose dialog comes
// from the module's own resource table, and which shows the number that
// CPL_STARTWPARMSW gave it.
#include <string>

#include "platform/module/module.h"
#include "platform/shell/control_panel.h"
#include "platform/user/dialogs.h"

namespace {

// Recorded at process attach so DialogBoxParamW can find kDialog in this module's own resource
// table.
HINSTANCE g_instance = nullptr;
// 0 until CPL_STARTWPARMSW parses a number. When the host goes straight to CPL_DBLCLK, the dialog
// shows whatever this holds.
int g_productId = 0;

// kDialog is the template id passed to DialogBoxParamW; kNumber is the edit control the test reads
// back as 2001.
enum : int { kDialog = 200, kNumber = 2001 };

const KzDialogItemTemplate kItems[] = {
    {u"Edit", u"", kNumber, WS_VISIBLE | WS_TABSTOP, 4, 4, 60, 12},
    {u"Button", u"OK", IDOK, WS_VISIBLE | WS_TABSTOP, 4, 20, 40, 14},
};
const KzDialogTemplate kDialogs[] = {
    {kDialog, WS_POPUP | WS_CAPTION, 0, 0, 100, 40, u"Applet", kItems, std::size(kItems)},
};
// String 101 is the idName that CPL_INQUIRE reports; the icon and info ids it reports have no
// entries here.
const KzStringResource kStrings[] = {{101, u"Test applet"}};
const KzModuleResources kResources{
    kDialogs, std::size(kDialogs), kStrings, std::size(kStrings), nullptr, 0};

INT_PTR DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // lParam is the init value passed to DialogBoxParamW, which is g_productId, shown as
        // unsigned.
        SetDlgItemInt(dialog, kNumber, static_cast<UINT>(lParam), FALSE);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
    }
    return TRUE;
}

extern "C" const KzModuleResources* KzModuleResourceTable() {
    return &kResources;
}

// lParam2 carries the CPLINFO to fill for CPL_INQUIRE and the wide text for CPL_STARTWPARMSW;
// lParam1 is not used.
extern "C" LONG CPlApplet(HWND owner, UINT message, LPARAM, LPARAM lParam2) {
    switch (message) {
        case CPL_INIT:
            // Nonzero, so the host goes on past CPL_INIT.
            return 1;
        case CPL_GETCOUNT:
            return 1;
        case CPL_INQUIRE: {
            auto* info = reinterpret_cast<CPLINFO*>(lParam2);
            *info = CPLINFO{107, 101, 102, 0};
            return 0;
        }
        case CPL_STARTWPARMSW: {
            const std::u16string_view text = reinterpret_cast<LPCWSTR>(lParam2);
            g_productId = 0;
            // Reads only the leading decimal digits: "16388" gives 16388, "12ab" gives 12, and
            // text that starts with no digit gives 0.
            for (std::size_t i = 0; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
                g_productId = g_productId * 10 + (text[i] - u'0');
            }
            // Answers 0 (FALSE), so the host follows with CPL_DBLCLK, which shows the number.
            return 0;
        }
        case CPL_DBLCLK:
            // Modal: it returns only once the dialog ends, which in the tests is the queued script
            // clicking OK.
            DialogBoxParamW(g_instance, MAKEINTRESOURCEW(kDialog), owner, DialogProc, g_productId);
            return 0;
        default:
            return 0;
    }
}
