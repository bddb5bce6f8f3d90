// The display and what programs paint with it: the one monitor and its work
// area, the common controls' start-up and class names, DrawFrameControl's
// combo-box button, and pictures of a list view's columns and a tab row.
#include <gtest/gtest.h>

#include <string>

#include "platform/user/common_controls.h"
#include "platform/user/frame_controls.h"
#include "platform/user/monitors.h"
#include "platform/user/ui_driver.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class DisplayPaintingTest : public Win32Fixture {};

// The monitor found for the first rectangle is the one every other case must return or refuse.
TEST_F(DisplayPaintingTest, OneMonitorAnswersForEveryRectangleItOverlaps) {
    const struct {
        RECT rect;
        DWORD flags;
        bool found;
    } cases[] = {
        {{100, 100, 300, 200}, MONITOR_DEFAULTTONULL, true},
        {{1900, 1000, 2100, 1200}, MONITOR_DEFAULTTONULL, true},  // straddles the edge
        {{2000, 0, 2100, 100}, MONITOR_DEFAULTTONULL, false},
        {{2000, 0, 2100, 100}, MONITOR_DEFAULTTONEAREST, true},
        {{-50, -50, -10, -10}, MONITOR_DEFAULTTOPRIMARY, true},
        {{5, 5, 5, 5}, MONITOR_DEFAULTTONULL, true},  // an empty rectangle counts by its corner
    };
    HMONITOR monitor = MonitorFromRect(&cases[0].rect, MONITOR_DEFAULTTONULL);
    ASSERT_NE(monitor, nullptr);
    for (const auto& c : cases) {
        EXPECT_EQ(MonitorFromRect(&c.rect, c.flags), c.found ? monitor : nullptr)
            << c.rect.left << "," << c.rect.top;
    }
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
    // The work area stops 40 pixels above the monitor's bottom edge of 1080.
    EXPECT_EQ(info.rcWork.bottom, 1040);
    EXPECT_EQ(info.rcMonitor.bottom, 1080);
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    MONITORINFOEXW ex{};
    ex.cbSize = sizeof ex;
    ASSERT_TRUE(GetMonitorInfoW(monitor, reinterpret_cast<MONITORINFO*>(&ex)));
    EXPECT_EQ(std::u16string(ex.szDevice), u"\\\\.\\DISPLAY1");
    // A cbSize that matches neither MONITORINFO nor MONITORINFOEXW is refused.
    info.cbSize = sizeof info - 4;
    EXPECT_FALSE(GetMonitorInfoW(monitor, &info));
    info.cbSize = sizeof info;
    // An unknown monitor handle is refused.
    EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(0x99), &info));

    // The window at x 3000 lies outside the monitor, so only MONITOR_DEFAULTTONEAREST finds it.
    HWND window = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP, 3000, 10, 20, 20, nullptr, nullptr,
                                  nullptr, nullptr);
    EXPECT_EQ(MonitorFromWindow(window, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_EQ(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), monitor);
    DestroyWindow(window);
    // After the window is destroyed, even MONITOR_DEFAULTTONEAREST returns null.
    EXPECT_EQ(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), nullptr);
    // The desktop window covers the monitor.
    EXPECT_FALSE(IsWindow(GetDesktopWindow()));
    RECT desktop{};
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desktop));
    EXPECT_EQ(desktop.right, 1920);
    EXPECT_EQ(MonitorFromWindow(GetDesktopWindow(), MONITOR_DEFAULTTONULL), monitor);
}

TEST_F(DisplayPaintingTest, CommonControlsStartAndWindowsTellTheirClass) {
    InitCommonControls();
    INITCOMMONCONTROLSEX init{sizeof init, ICC_WIN95_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&init));
    // Any dwSize other than sizeof init is refused, as is a null pointer.
    init.dwSize = 12;
    EXPECT_FALSE(InitCommonControlsEx(&init));
    EXPECT_FALSE(InitCommonControlsEx(nullptr));

    HWND top = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
    // Each class, including the dialog class "#32770", reports its name exactly as it was given at
    // creation, with the count excluding the terminator.
    for (LPCWSTR name : {WC_BUTTONW, WC_COMBOBOXW, TRACKBAR_CLASSW, WC_LISTVIEWW, u"#32770"}) {
        HWND control =
            CreateWindowExW(0, name, u"", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
        WCHAR text[64];
        EXPECT_EQ(GetClassNameW(control, text, 64), static_cast<int>(KzWinWideView(name).size()));
        EXPECT_EQ(std::u16string(text), KzWinWideView(name));
    }
    WCHAR cut[4];
    // The top window's class is WC_STATICW.
    EXPECT_EQ(GetClassNameW(top, cut, 4), 3);  // cut to fit, with its zero
    EXPECT_EQ(std::u16string(cut), u"Sta");
    DestroyWindow(top);
    // After DestroyWindow the handle is stale, so the call fails with ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(GetClassNameW(top, cut, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DisplayPaintingTest, AComboBoxButtonIsAFlatFrameWithADownArrow) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 16, 16);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const struct {
        UINT state;
        COLORREF arrow;
        COLORREF topLeft;
    } cases[] = {
        {DFCS_SCROLLCOMBOBOX | DFCS_FLAT, GetSysColor(COLOR_BTNTEXT), shadow},
        {DFCS_SCROLLCOMBOBOX | DFCS_FLAT | DFCS_INACTIVE, GetSysColor(COLOR_GRAYTEXT), shadow},
        {DFCS_SCROLLCOMBOBOX, GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNHIGHLIGHT)},
    };
    for (const auto& c : cases) {
        RECT button{0, 0, 16, 16};
        ASSERT_TRUE(DrawFrameControl(dc, &button, DFC_SCROLL, c.state));
        EXPECT_EQ(GetPixel(dc, 0, 0), c.topLeft);
        // The bottom-right corner is shadow in all three styles.
        EXPECT_EQ(GetPixel(dc, 15, 15), shadow);
        // A down arrow: wide at its top (row 6), one pixel at its tip (row 9).
        EXPECT_EQ(GetPixel(dc, 5, 6), c.arrow);
        EXPECT_EQ(GetPixel(dc, 11, 6), c.arrow);
        EXPECT_EQ(GetPixel(dc, 8, 9), c.arrow);
        EXPECT_EQ(GetPixel(dc, 7, 9), face);
        EXPECT_EQ(GetPixel(dc, 8, 10), face);
    }
    RECT button{0, 0, 16, 16};
    // Type 1 is not DFC_SCROLL, so the call draws nothing and fails.
    EXPECT_FALSE(DrawFrameControl(dc, &button, 1, 0));  // only scroll buttons are drawn
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST_F(DisplayPaintingTest, AListViewPaintsItsRowsInColumnsAndATabRowItsTabs) {
    HWND top = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"",
                                WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOCOLUMNHEADER, 0, 0, 150,
                                60, top, nullptr, nullptr, nullptr);
    // The first column is 40 pixels wide and the second 100, so the text columns end at x 140 in a
    // list 150 pixels wide.
    LVCOLUMNW column{LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM, LVCFMT_LEFT, 40, nullptr, 0, 0, 0, 0};
    EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column)), 0);
    column.cx = 100;
    column.iSubItem = 1;
    EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column)), 1);
    EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), 100);
    // Column 2 does not exist, so its width reads as 0.
    EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 2, 0), 0);
    WCHAR pair[] = u"1-2";
    WCHAR name[] = u"Main Out";
    LVITEMW item{LVIF_TEXT, 0, 0, 0, 0, pair, 0, 0, 0};
    ASSERT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), 0);
    item.iSubItem = 1;
    item.pszText = name;
    // LVM_SETITEMW with iSubItem 1 puts "Main Out" in the second column of row 0.
    ASSERT_TRUE(SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)));

    HWND tab = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE, 0, 80, 300, 120, top,
                               nullptr, nullptr, nullptr);
    WCHAR first[] = u"Driver";
    WCHAR second[] = u"Inputs && Recording";
    TCITEMW tabItem{TCIF_TEXT, 0, 0, first, 0, 0, 0};
    SendMessageW(tab, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tabItem));
    tabItem.pszText = second;
    SendMessageW(tab, TCM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&tabItem));
    // Selecting the second tab makes it the raised tab that the picture checks look for.
    SendMessageW(tab, TCM_SETCURSEL, 1, 0);

    const KzWindowPicture p = KzGdiPictureOfWindow(top);
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    // Without a header the first row starts at the top; "Main Out" starts in
    // the second column (x 40 and on), "1-2" stays in the first.
    auto inked = [&](int left, int right, int topY, int bottomY) {
        for (int y = topY; y < bottomY; ++y) {
            for (int x = left; x < right; ++x) {
                if (p.At(x, y) == text) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(inked(0, 40, 0, KZ_LIST_ROW_HEIGHT));
    EXPECT_TRUE(inked(40, 140, 0, KZ_LIST_ROW_HEIGHT));
    EXPECT_FALSE(inked(0, 150, KZ_LIST_ROW_HEIGHT, 60));  // one row only
    // x 145 lies past both columns (0 to 140) in the empty area, which is painted in the window
    // colour.
    EXPECT_EQ(p.At(145, 50), window);
    // The tab row: the selected second tab reaches the top, the first does not.
    const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF parent = GetSysColor(COLOR_BTNFACE);
    EXPECT_EQ(p.At(10, 80), parent);     // above the first tab
    // The unselected first tab's top edge starts two pixels below the tab control's top at y 80.
    EXPECT_EQ(p.At(10, 82), highlight);  // the first tab's top edge
    int selectedLeft = -1;
    // The first highlight pixel on row 80 is the left edge of the selected tab, the only tab that
    // reaches the top.
    for (int x = 0; x < 300 && selectedLeft < 0; ++x) {
        if (p.At(x, 80) == highlight) {
            selectedLeft = x;
        }
    }
    EXPECT_GT(selectedLeft, 40);                                        // after the first tab
    EXPECT_TRUE(inked(selectedLeft, 300, 80, 80 + KZ_TAB_ROW_HEIGHT));  // its text
    // The picture is saved to the test temp directory.
    EXPECT_TRUE(KzGdiSaveWindowPicture(top, ::testing::TempDir() + "list_and_tabs.png"));
    DestroyWindow(top);
}

}  // namespace
