// A dialog from a template with every control class, driven as a user would:
// which calls and gestures raise which notifications, modal dialogs ended by
// a script, strings from the module's table, and the dialog manager's keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/ui_driver.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

// Control ids start at 1001 and count up, so kCombo is 1002, kCheck 1003, kTrack 1006 and kTab
// 1007; the expected notification strings below spell these numbers out, so inserting an id in the
// middle shifts every later one and breaks those strings.
enum : int {
    kDialog = 100,
    kPage = 101,
    kEdit = 1001,
    kCombo,
    kCheck,
    kRadio1,
    kRadio2,
    kTrack,
    kTab,
    kLabel,
    kPush,
    kUpDown,
    kList,
    kPageCheck = 1100,
};

// Coordinates are in dialog units. The order of the entries is the tab order, so kEdit is the
// first WS_TABSTOP and gets the focus at start-up, and kCombo is the next one reached by Tab.
const KzDialogItemTemplate kItems[] = {
    {WC_EDITW, u"", kEdit, WS_TABSTOP | WS_VISIBLE, 4, 4, 60, 12},
    {WC_COMBOBOXW, u"", kCombo, CBS_DROPDOWNLIST | WS_TABSTOP | WS_VISIBLE, 4, 20, 60, 60},
    {WC_BUTTONW, u"Check", kCheck, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 4, 36, 60, 10},
    {WC_BUTTONW, u"One", kRadio1, BS_AUTORADIOBUTTON | WS_GROUP | WS_VISIBLE, 4, 48, 60, 10},
    {WC_BUTTONW, u"Two", kRadio2, BS_AUTORADIOBUTTON | WS_VISIBLE, 4, 60, 60, 10},
    {TRACKBAR_CLASSW, u"", kTrack, WS_TABSTOP | WS_VISIBLE, 4, 72, 100, 14},
    {WC_TABCONTROLW, u"", kTab, WS_VISIBLE, 110, 4, 100, 80},
    {WC_STATICW, u"Label", kLabel, SS_LEFT | WS_VISIBLE, 4, 90, 60, 8},
    {WC_BUTTONW, u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 110, 90, 40, 14},
    {WC_BUTTONW, u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_VISIBLE, 160, 90, 40, 14},
    {UPDOWN_CLASSW, u"", kUpDown, WS_VISIBLE, 66, 4, 10, 12},
    {WC_LISTVIEWW, u"", kList, WS_VISIBLE, 220, 4, 60, 80},
};
const KzDialogItemTemplate kPageItems[] = {
    {WC_BUTTONW, u"Page check", kPageCheck, BS_AUTOCHECKBOX | WS_VISIBLE, 2, 2, 60, 10},
};
// The main dialog is a captioned popup; the page is a WS_CHILD | DS_CONTROL template, so it can
// only be created inside another dialog.
const KzDialogTemplate kDialogs[] = {
    {kDialog, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 290, 110, u"Settings", kItems,
     std::size(kItems)},
    {kPage, WS_CHILD | DS_CONTROL, 0, 0, 90, 60, u"", kPageItems, std::size(kPageItems)},
};
const KzStringResource kStrings[] = {{7, u"Seven"}, {8, u"Eight and more"}};
const unsigned char kPngBytes[] = {0x89, 'P', 'N', 'G'};
const KzBinaryResource kPngs[] = {{u"REDLED", kPngBytes, sizeof kPngBytes}};
// Registers the dialogs, the strings and the PNG table; the slot between the strings and the PNGs
// is left empty (nullptr, 0).
const KzModuleResources kResources{
    kDialogs, std::size(kDialogs), kStrings, std::size(kStrings), nullptr, 0,
    kPngs,    std::size(kPngs)};

// What the dialog's procedure saw, one line per notification.
std::vector<std::string>* g_seen = nullptr;

// Formats a notification as "kind id code" (or "kind request position" for scroll messages); the
// expected strings in the tests are built the same way, so the two must change together.
std::string Describe(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            return "command " + std::to_string(LOWORD(wParam)) + " " +
                   std::to_string(HIWORD(wParam));
        case WM_NOTIFY:
            // The notify code is printed as a signed int because common-control codes such as
            // TCN_SELCHANGE are negative; the tab expectations apply the same cast.
            return "notify " + std::to_string(reinterpret_cast<NMHDR*>(lParam)->idFrom) + " " +
                   std::to_string(static_cast<int>(reinterpret_cast<NMHDR*>(lParam)->code));
        case WM_HSCROLL:
        case WM_VSCROLL:
            return std::string(message == WM_HSCROLL ? "hscroll " : "vscroll ") +
                   std::to_string(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam));
        default:
            return "";
    }
}

// Records every notification into g_seen when a fixture has set it; the null checks let the
// procedure run when nothing is recording.
INT_PTR DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            if (g_seen != nullptr) {
                // lParam is the creation parameter, 5 from Open(), which gives the "init 5" line.
                g_seen->push_back("init " + std::to_string(lParam));
            }
            // Answering TRUE lets the dialog manager give the focus to the first tab stop, which
            // the focus checks rely on.
            return TRUE;
        case WM_COMMAND:
            if (g_seen != nullptr) {
                g_seen->push_back(Describe(message, wParam, lParam));
            }
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                // The two end codes differ (10 for OK, 20 for Cancel) so the modal test can tell
                // which button ended the dialog.
                EndDialog(dialog, LOWORD(wParam) == IDOK ? 10 : 20);
            }
            return TRUE;
        case WM_NOTIFY:
        case WM_HSCROLL:
        case WM_VSCROLL:
            if (g_seen != nullptr) {
                g_seen->push_back(Describe(message, wParam, lParam));
            }
            return TRUE;
        default:
            // FALSE hands every other message to the dialog manager's default handling.
            return FALSE;
    }
}

// The page does nothing but accept WM_INITDIALOG; its check box works without any procedure code.
INT_PTR PageProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

class DialogControlsTest : public Win32Fixture {
  protected:
    // g_seen is pointed at this fixture's vector before any dialog exists, so the WM_INITDIALOG
    // line is caught.
    void SetUp() override {
        g_seen = &seen_;
        KzUserRegisterResources(GetModuleHandleW(nullptr), &kResources);
    }
    // The dialog is destroyed while g_seen is still set; then the resources and any unused modal
    // scripts are dropped so the next test starts with nothing registered.
    void TearDown() override {
        if (dialog_ != nullptr && IsWindow(dialog_)) {
            DestroyWindow(dialog_);
        }
        KzUserRegisterResources(GetModuleHandleW(nullptr), nullptr);
        KzUserClearModalScripts();
        g_seen = nullptr;
        Win32Fixture::TearDown();
    }
    HWND Open() {
        dialog_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialog), nullptr,
                                     DialogProc, 5);
        return dialog_;
    }
    // What the notifications since the last call were.
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        // Swapping empties seen_, so each call returns only what arrived since the previous
        // Take().
        taken.swap(seen_);
        return taken;
    }
    std::vector<std::string> seen_;
    HWND dialog_ = nullptr;
};

const std::string kEditChange = "command 1001 " + std::to_string(EN_CHANGE);
const std::string kEditUpdate = "command 1001 " + std::to_string(EN_UPDATE);
const std::string kEditSetFocus = "command 1001 " + std::to_string(EN_SETFOCUS);
const std::string kEditKillFocus = "command 1001 " + std::to_string(EN_KILLFOCUS);

// Checks that every template item becomes a child with its id, and that the main rectangle maps to
// pixels with the font's base units.
TEST_F(DialogControlsTest, TheTemplatesControlsExistWithTheirIdsAndDialogUnits) {
    ASSERT_NE(Open(), nullptr);
    // The first tab stop gets the focus after WM_INITDIALOG.
    EXPECT_EQ(Take(), (std::vector<std::string>{"init 5", kEditSetFocus}));
    for (const KzDialogItemTemplate& item : kItems) {
        EXPECT_NE(GetDlgItem(dialog_, item.id), nullptr) << item.id;
    }
    EXPECT_EQ(GetDlgItem(dialog_, 4242), nullptr);
    RECT r;
    GetWindowRect(GetDlgItem(dialog_, kTrack), &r);
    EXPECT_EQ(r.left, 6);   // 4 units of a quarter of 6 pixels
    EXPECT_EQ(r.top, 117);  // 72 units of an eighth of 13 pixels
    // The width is 100 units at 6/4 pixels per unit, which is 150.
    EXPECT_EQ(r.right - r.left, 150);
    EXPECT_FALSE(IsWindowVisible(dialog_));
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog_, kEdit));  // WM_INITDIALOG answered TRUE
    // A property page is a child dialog inside the tab's area.
    HWND page = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kPage), dialog_,
                                   PageProc, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetParent(page), dialog_);
    KzUiClick(page, kPageCheck);
    EXPECT_EQ(IsDlgButtonChecked(page, kPageCheck), BST_CHECKED);
    // Id 999 has no template, so creation fails and sets the last error.
    EXPECT_EQ(CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(999), nullptr,
                                 DialogProc, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

// Which calls raise which notifications.
TEST_F(DialogControlsTest, ProgramCallsAndUserGesturesRaiseWhatWindowsRaises) {
    ASSERT_NE(Open(), nullptr);
    HWND combo = GetDlgItem(dialog_, kCombo);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"44.1 kHz"));
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"48 kHz"));
    HWND tab = GetDlgItem(dialog_, kTab);
    TCITEMW item{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(u"Inputs"), 0, 0, 0};
    SendMessageW(tab, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    item.pszText = const_cast<LPWSTR>(u"Driver");
    SendMessageW(tab, TCM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&item));
    SendDlgItemMessageW(dialog_, kTrack, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    // Discards the notifications raised while the controls were filled, so the cases start from an
    // empty log.
    Take();

    // 0 is BN_CLICKED and 1003 is kCheck.
    const std::string check = "command 1003 0";
    const std::string selChange = "command 1002 " + std::to_string(CBN_SELCHANGE);
    const std::string tabChanging =
        "notify 1007 " + std::to_string(static_cast<int>(TCN_SELCHANGING));
    const std::string tabChange = "notify 1007 " + std::to_string(static_cast<int>(TCN_SELCHANGE));
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> raised;
    };
    // Program calls such as CB_SETCURSEL, BM_SETCHECK, TBM_SETPOS and TCM_SETCURSEL raise nothing;
    // only the edit's text calls and the user gestures notify.
    const Case cases[] = {
        {"WM_SETTEXT on an edit",
         [&] { SetDlgItemTextW(dialog_, kEdit, u"12"); },
         {kEditUpdate, kEditChange}},
        {"SetDlgItemInt",
         [&] { SetDlgItemInt(dialog_, kEdit, 7, FALSE); },
         {kEditUpdate, kEditChange}},
        {"typing", [&] { KzUiType(dialog_, kEdit, u"3"); }, {kEditUpdate, kEditChange}},
        {"CB_SETCURSEL", [&] { SendMessageW(combo, CB_SETCURSEL, 1, 0); }, {}},
        {"choosing an item", [&] { KzUiChoose(dialog_, kCombo, 0); }, {selChange}},
        {"BM_SETCHECK", [&] { CheckDlgButton(dialog_, kCheck, BST_CHECKED); }, {}},
        {"a click on a check box (which takes the focus)",
         [&] { KzUiClick(dialog_, kCheck); },
         {kEditKillFocus, check}},
        {"TBM_SETPOS", [&] { SendDlgItemMessageW(dialog_, kTrack, TBM_SETPOS, TRUE, 30); }, {}},
        {"dragging the thumb",
         [&] {
             // Each drag point raises TB_THUMBTRACK (5) with its position, the release raises
             // TB_THUMBPOSITION (4) at the last point, and then TB_ENDTRACK (8) follows.
             KzUiDragThumb(dialog_, kTrack, {35, 40});
         },
         {"hscroll 5 35", "hscroll 5 40", "hscroll 4 40", "hscroll 8 0"}},
        {"a key on the track bar",
         [&] { KzUiPressKey(GetDlgItem(dialog_, kTrack), VK_RIGHT); },
         {"hscroll 1 0", "hscroll 8 0"}},
        {"TCM_SETCURSEL", [&] { SendMessageW(tab, TCM_SETCURSEL, 1, 0); }, {}},
        {"a click on a tab", [&] { KzUiClickTab(dialog_, kTab, 0); }, {tabChanging, tabChange}},
        {"a click on the selected tab", [&] { KzUiClickTab(dialog_, kTab, 0); }, {}},
        {"SetWindowText on a static", [&] { SetDlgItemTextW(dialog_, kLabel, u"New"); }, {}},
    };
    // Take() before each action drops anything left over, so each case sees only what its own
    // action raised.
    for (const Case& c : cases) {
        Take();
        c.act();
        EXPECT_EQ(Take(), c.raised) << c.what;
    }
    // What the calls left behind.
    EXPECT_EQ(GetDlgItemInt(dialog_, kEdit, nullptr, FALSE), 73u);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    // BM_SETCHECK checked the box and the click toggled it back off.
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kCheck), BST_UNCHECKED);
    // The drag left the thumb at 40 and VK_RIGHT moved it one step (TB_LINEDOWN, code 1) to 41.
    EXPECT_EQ(SendDlgItemMessageW(dialog_, kTrack, TBM_GETPOS, 0, 0), 41);
    // The click on tab 0 undid the TCM_SETCURSEL to tab 1.
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
}

TEST_F(DialogControlsTest, ControlsKeepTheirValuesInRange) {
    ASSERT_NE(Open(), nullptr);
    HWND combo = GetDlgItem(dialog_, kCombo);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Alpha"));
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Beta"));
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    // A -1 index both clears the selection and returns CB_ERR, as the next check confirms.
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);  // -1 clears the selection
    // Only two items exist, so index 2 is out of range.
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 2, 0), CB_ERR);
    // The search ignores case, so "beta" finds "Beta" at index 1.
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(u"beta")),
              1);
    EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 5, 9), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 1, 0), 4);
    WCHAR text[8];
    // The returned length, 5, excludes the terminator, which still fits in the 8-character buffer.
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text)), 5);
    EXPECT_EQ(std::u16string(text), u"Alpha");
    Take();
    KzUiChoose(combo, 7);  // no such item: nothing happens
    EXPECT_TRUE(Take().empty());

    HWND track = GetDlgItem(dialog_, kTrack);
    // Positions outside [10, 20] are clamped: 99 becomes 20 and -5 becomes 10.
    SendMessageW(track, TBM_SETRANGE, TRUE, MAKELPARAM(10, 20));
    SendMessageW(track, TBM_SETPOS, TRUE, 99);
    EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), 20);
    SendMessageW(track, TBM_SETPOS, TRUE, -5);
    EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), 10);
    // A drag far past the end is clamped to 20 in both the track and the position notifications.
    KzUiDragThumb(track, {500});
    EXPECT_EQ(Take(), (std::vector<std::string>{"hscroll 5 20", "hscroll 4 20", "hscroll 8 0"}));

    // Radio buttons of a group exclude each other.
    KzUiClick(dialog_, kRadio1);
    // Checking kRadio2 clears kRadio1 because both are in the group that WS_GROUP starts at
    // kRadio1.
    KzUiClick(dialog_, kRadio2);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kRadio1), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kRadio2), BST_CHECKED);
    // A disabled control takes no gesture.
    EnableWindow(GetDlgItem(dialog_, kCheck), FALSE);
    Take();
    KzUiClick(dialog_, kCheck);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, kCheck), BST_UNCHECKED);

    // Surrounding spaces are accepted; a minus sign is valid only when the signed flag is TRUE.
    SetDlgItemTextW(dialog_, kEdit, u" -12 ");
    BOOL ok = TRUE;
    EXPECT_EQ(static_cast<int>(GetDlgItemInt(dialog_, kEdit, &ok, TRUE)), -12);
    EXPECT_TRUE(ok);
    GetDlgItemInt(dialog_, kEdit, &ok, FALSE);
    EXPECT_FALSE(ok);
    // Eleven digits exceed the range of UINT, so the conversion reports failure.
    SetDlgItemTextW(dialog_, kEdit, u"99999999999");
    GetDlgItemInt(dialog_, kEdit, &ok, FALSE);
    EXPECT_FALSE(ok);
}

// DialogBoxParamW runs its own loop; the queued script runs inside that loop once the dialog is
// shown, and the dialog's EndDialog code becomes the return value.
TEST_F(DialogControlsTest, AModalDialogRunsItsLoopUntilAScriptEndsIt) {
    WNDCLASSW c{};
    c.lpfnWndProc = DefWindowProcW;
    c.lpszClassName = u"KzOwner";
    RegisterClassW(&c);
    HWND owner = CreateWindowExW(0, u"KzOwner", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
    bool ownerWasDisabled = false;
    KzUserQueueModalScript([&](HWND dialog) {
        ownerWasDisabled = !IsWindowEnabled(owner);
        EXPECT_TRUE(IsWindowVisible(dialog));
        SetTimer(dialog, 1, 50, nullptr);
        KzUiRunTimers(2);
        KzUiType(dialog, kEdit, u"42");
        // Return activates the BS_DEFPUSHBUTTON, which is IDOK, so the dialog ends with 10.
        KzUiPressKey(dialog, VK_RETURN);  // the dialog manager presses OK
    });
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kDialog), owner, DialogProc, 3), 10);
    EXPECT_TRUE(ownerWasDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // The last notification is IDOK (1) with BN_CLICKED (0).
    EXPECT_EQ(Take().back(), "command 1 0");
    KzUserQueueModalScript([](HWND dialog) { KzUiClose(dialog); });
    // Closing the dialog gives the IDCANCEL path, which returns 20.
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kDialog), owner, DialogProc, 3), 20);
    // A missing template gives -1 without running the loop.
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(555), owner, DialogProc, 3), -1);
    DestroyWindow(owner);
    UnregisterClassW(u"KzOwner", nullptr);
}

TEST_F(DialogControlsTest, TabMovesTheFocusBetweenTabStops) {
    ASSERT_NE(Open(), nullptr);
    ShowWindow(dialog_, SW_SHOW);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog_, kEdit));
    // The null window sends the key to the window that has the focus.
    KzUiPressKey(nullptr, VK_TAB);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog_, kCombo));
    KzUserSetKeyDown(VK_SHIFT, true);
    KzUiPressKey(nullptr, VK_TAB);
    // Shift is released again so later key presses are not shifted.
    KzUserSetKeyDown(VK_SHIFT, false);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog_, kEdit));
}

TEST_F(DialogControlsTest, StringsAndPicturesComeFromTheModulesTable) {
    WCHAR buffer[6];
    // The 6-character buffer holds 5 characters plus the terminator, so "Eight and more" is cut to
    // "Eight".
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 8, buffer, 6), 5);
    EXPECT_EQ(std::u16string(buffer), u"Eight");
    LPCWSTR direct = nullptr;
    // With a size of 0, the buffer receives a pointer to the stored string instead of a copy, and
    // the length of "Seven" is returned.
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 7, reinterpret_cast<LPWSTR>(&direct), 0), 5);
    EXPECT_EQ(std::u16string(direct), u"Seven");
    // A missing id returns 0 and still writes an empty string into the buffer.
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 9, buffer, 6), 0);
    EXPECT_EQ(buffer[0], 0);
    // The name is matched without regard to case, so "RedLed" finds "REDLED".
    const KzBinaryResource* png = KzUserFindPngResource(GetModuleHandleW(nullptr), u"RedLed");
    ASSERT_NE(png, nullptr);
    // 4 is sizeof kPngBytes.
    EXPECT_EQ(png->size, 4u);
    EXPECT_EQ(KzUserFindPngResource(GetModuleHandleW(nullptr), u"LOCK"), nullptr);
}

}  // namespace
