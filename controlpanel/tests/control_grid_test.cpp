// The control grid: its cells by column class, the scroll bar when the rows
// do not fit and the disabled bars it does not need, scrolling by rows, its
// flat combo boxes, the grid messages' bounds, a creation record it cannot
// lay out, and the grid widget's cells and notifications.
#include <gtest/gtest.h>

#include <vector>

#include "controlpanel/draw/kz_control_grid.h"
#include "controlpanel/draw/kz_meter_class.h"
#include "controlpanel/tests/support/test_dialog.h"
#include "controlpanel/widgets/kz_grid_adapter.h"
#include "platform/user/ui_additions.h"
#include "platform/user/ui_driver.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

struct ColumnSpec {
    const char16_t* title;
    const char16_t* cls;
    DWORD style;
    std::uint32_t width;
};

std::vector<unsigned char> Record(std::uint32_t rows, std::uint32_t rowHeight,
                                  const std::vector<ColumnSpec>& columns) {
    std::vector<unsigned char> bytes(
        KzControlGridRecordSize(static_cast<std::uint32_t>(columns.size())));
    auto* record = reinterpret_cast<KzControlGridCreateRecord*>(bytes.data());
    record->rowCount = rows;
    record->columnCount = static_cast<std::uint32_t>(columns.size());
    record->rowHeight = rowHeight;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        KzControlGridColumn& col = record->columns[c];
        std::u16string_view title(columns[c].title), cls(columns[c].cls);
        std::copy(title.begin(), title.end(), col.header);
        std::copy(cls.begin(), cls.end(), col.className);
        col.width = columns[c].width;
        col.style = columns[c].style;
        col.minimum = 1;
        col.maximum = 16;
    }
    return bytes;
}

const std::vector<ColumnSpec> kColumns = {
    {u"Name", u"STATIC", WS_CHILD | WS_VISIBLE, 60},
    {u"On", u"BUTTON", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 20},
    {u"Level", u"msctls_trackbar32", WS_CHILD | WS_VISIBLE, 50},
    {u"Meter", u"KzMETER", WS_CHILD | WS_VISIBLE, 40},
    {u"Channel", u"EDIT", WS_CHILD | WS_VISIBLE | KZGRID_COLUMN_SPIN, 40},
    {u"Mode", u"COMBOBOX", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 50},
};

class ControlGrid : public Win32Fixture {
  protected:
    ControlGrid() : Win32Fixture(32) {}
    void SetUp() override {
        instance_ = GetModuleHandleW(nullptr);
        KzUserRegisterResources(instance_, &kTestResources);
        ASSERT_TRUE(RegisterControlGridClass(instance_));
        ASSERT_TRUE(RegisterMeterClass(instance_));
        dialog_ = CreateDialogParamW(
            instance_, MAKEINTRESOURCEW(kTestDialog), nullptr,
            [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
        ASSERT_NE(dialog_, nullptr);
        RECT unit{0, 0, 0, 12};
        MapDialogRect(dialog_, &unit);
        rowHeight_ = unit.bottom;
    }
    void TearDown() override {
        DestroyWindow(dialog_);
        UnregisterMeterClass(instance_);
        UnregisterControlGridClass(instance_);
        KzUserRegisterResources(instance_, nullptr);
        Win32Fixture::TearDown();
    }
    HWND Grid(std::vector<unsigned char>& record, int height, DWORD style = 0, int width = 200) {
        return CreateWindowExW(WS_EX_CONTROLPARENT, KZ_GRID_CLASS, nullptr,
                               WS_CHILD | WS_VISIBLE | WS_BORDER | style, 4, 4, width, height,
                               dialog_, nullptr, instance_, record.data());
    }
    HWND Cell(HWND grid, int row, int column) {
        return reinterpret_cast<HWND>(
            SendMessageW(grid, KZGRID_GETCELL,
                         MAKEWPARAM(static_cast<WORD>(row), static_cast<WORD>(column)), 0));
    }
    int Top(HWND window) {
        RECT r{};
        GetWindowRect(window, &r);
        return r.top;
    }
    HINSTANCE instance_ = nullptr;
    HWND dialog_ = nullptr;
    int rowHeight_ = 0;
};

TEST_F(ControlGrid, MakesACellOfTheColumnsClassInEveryRow) {
    auto record = Record(3, static_cast<std::uint32_t>(rowHeight_), kColumns);
    HWND grid = Grid(record, rowHeight_ * 5);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(SendMessageW(grid, KZGRID_GETROWCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(grid, KZGRID_GETCOLUMNCOUNT, 0, 0), 6);
    const std::u16string classes[] = {u"STATIC",  u"BUTTON", u"msctls_trackbar32",
                                      u"KzMETER", u"EDIT",   u"COMBOBOX"};
    for (int c = 0; c < 6; ++c) {
        WCHAR name[64] = {};
        GetClassNameW(Cell(grid, 2, c), name, 64);
        EXPECT_EQ(std::u16string(name).size(), classes[c].size()) << c;
        EXPECT_GE(GetDlgCtrlID(Cell(grid, 2, c)), 10000);
    }
    // Outside the grid: no cell.
    EXPECT_EQ(Cell(grid, 3, 0), nullptr);
    EXPECT_EQ(Cell(grid, 0, 6), nullptr);
    // A title outside the grid changes nothing.
    EXPECT_EQ(SendMessageW(grid, KZGRID_SETHEADER, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(u"x")),
              1);
    EXPECT_EQ(SendMessageW(grid, KZGRID_SETHEADER, 1, reinterpret_cast<LPARAM>(u"Mute")), 0);
    // The spin column's cells have an up-down whose buddy they are.
    HWND edit = Cell(grid, 0, 4);
    bool buddied = false;
    for (HWND child = GetWindow(grid, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        buddied =
            buddied || reinterpret_cast<HWND>(SendMessageW(child, UDM_GETBUDDY, 0, 0)) == edit;
    }
    EXPECT_TRUE(buddied);
}

TEST_F(ControlGrid, RowsThatDoNotFitScrollByWholeRows) {
    auto record = Record(19, static_cast<std::uint32_t>(rowHeight_), kColumns);
    // Room for the title band and nine and a half rows, and wide enough for
    // the columns beside the vertical bar.
    HWND grid = Grid(record, rowHeight_ * 10 + rowHeight_ / 2, 0, 300);
    ASSERT_NE(grid, nullptr);
    RECT client{};
    GetClientRect(grid, &client);
    EXPECT_EQ(client.bottom, rowHeight_ + 9 * rowHeight_ + 1);  // cut to whole rows
    EXPECT_EQ(client.right, 300 - KZ_SCROLL_BAR_SIZE);
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(grid, SB_VERT, &info));
    EXPECT_EQ(info.nMin, 0);
    EXPECT_EQ(info.nMax, 10);
    EXPECT_EQ(info.nPage, 1u);
    // Not needed, the horizontal bar is disabled (and, as the style has no
    // WS_HSCROLL, not shown).
    EXPECT_EQ(GetWindowLongPtrW(grid, GWL_STYLE) & WS_HSCROLL, 0);
    HWND first = Cell(grid, 0, 0);
    const int top = Top(first);
    SendMessageW(grid, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(Top(first), top - rowHeight_);
    SendMessageW(grid, WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(Top(first), top - 2 * rowHeight_);
    // The thumb goes no further than 19 - 9 = 10 rows.
    SendMessageW(grid, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 50), 0);
    EXPECT_EQ(Top(first), top - 10 * rowHeight_);
    EXPECT_EQ(GetScrollPos(grid, SB_VERT), 10);
    SendMessageW(grid, WM_VSCROLL, SB_LINEDOWN, 0);  // at the end: nothing
    EXPECT_EQ(Top(first), top - 10 * rowHeight_);
    SendMessageW(grid, WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(Top(first), top - 9 * rowHeight_);
    // Rows above the first shown one do not cover the title band.
    EXPECT_EQ(GetWindowLongPtrW(first, GWL_STYLE) & WS_VISIBLE, 0);
    EXPECT_NE(GetWindowLongPtrW(Cell(grid, 9, 0), GWL_STYLE) & WS_VISIBLE, 0);
    // A scroll message from a child is not the grid's.
    SendMessageW(grid, WM_VSCROLL, SB_LINEUP, reinterpret_cast<LPARAM>(first));
    EXPECT_EQ(Top(first), top - 9 * rowHeight_);
}

// A pixel of the dialog's picture at a point of the grid's client area.
COLORREF At(const KzWindowPicture& p, HWND grid, int x, int y) {
    POINT at{x, y};
    MapWindowPoints(grid, GetParent(grid), &at, 1);
    return p.At(at.x, at.y);
}

TEST_F(ControlGrid, ItsComboBoxesPaintFlat) {
    const std::vector<ColumnSpec> columns = {
        {u"Name", u"STATIC", WS_CHILD | WS_VISIBLE, 60},
        {u"Mode", u"COMBOBOX", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, 90},
    };
    auto record = Record(3, static_cast<std::uint32_t>(rowHeight_), columns);
    HWND grid = Grid(record, rowHeight_ * 5);
    ASSERT_NE(grid, nullptr);
    HWND combos[3];
    for (int r = 0; r < 3; ++r) {
        combos[r] = Cell(grid, r, 1);
        ASSERT_NE(combos[r], nullptr);
        SendMessageW(combos[r], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Mute"));
        SendMessageW(combos[r], CB_SETCURSEL, 0, 0);
    }
    EnableWindow(combos[2], FALSE);
    SetFocus(combos[1]);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(combos[0], &info));
    // The cell is the column's whole width at the row's top.
    EXPECT_EQ(info.rcButton.right, 90 - 2);
    const KzWindowPicture p = KzGdiPictureOfWindow(dialog_);
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    auto cellPixel = [&](int row, int x, int y) {
        return At(p, grid, 60 + x, rowHeight_ + row * rowHeight_ + y);
    };
    auto inked = [&](int row, const RECT& r, COLORREF colour) {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                if (cellPixel(row, x, y) == colour) {
                    return true;
                }
            }
        }
        return false;
    };
    // No sunken edge: the field's corner is the window colour; the button is
    // a flat frame (its top-left a shadow line, not a highlight).
    EXPECT_EQ(cellPixel(0, 0, 0), window);
    EXPECT_EQ(cellPixel(0, 1, 1), window);
    EXPECT_EQ(cellPixel(0, info.rcButton.left, info.rcButton.top), shadow);
    EXPECT_EQ(cellPixel(0, info.rcButton.left + 1, info.rcButton.top + 1),
              GetSysColor(COLOR_BTNFACE));
    // The item: the window colour with the selection's text; focused, the
    // highlight with the highlight text; disabled, grey text and a grey arrow.
    EXPECT_EQ(cellPixel(0, info.rcItem.right - 1, info.rcItem.bottom - 1), window);
    EXPECT_TRUE(inked(0, info.rcItem, GetSysColor(COLOR_WINDOWTEXT)));
    EXPECT_TRUE(inked(0, info.rcButton, GetSysColor(COLOR_BTNTEXT)));
    EXPECT_EQ(cellPixel(1, info.rcItem.right - 2, info.rcItem.bottom - 2), highlight);
    EXPECT_TRUE(inked(1, info.rcItem, GetSysColor(COLOR_HIGHLIGHTTEXT)));
    EXPECT_TRUE(inked(2, info.rcItem, GetSysColor(COLOR_GRAYTEXT)));
    EXPECT_TRUE(inked(2, info.rcButton, GetSysColor(COLOR_GRAYTEXT)));
    EXPECT_FALSE(inked(2, info.rcButton, GetSysColor(COLOR_BTNTEXT)));
    EXPECT_TRUE(KzGdiSaveWindowPicture(dialog_, ::testing::TempDir() + "flat_combos.png"));
    // Still a combo box to its other messages.
    KzUiChoose(combos[0], 0);
    EXPECT_EQ(SendMessageW(combos[0], CB_GETCURSEL, 0, 0), 0);
}

TEST_F(ControlGrid, BarsItDoesNotNeedAreDisabled) {
    const int bar = KZ_SCROLL_BAR_SIZE;
    const COLORREF black = GetSysColor(COLOR_BTNTEXT);
    const COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
    auto arrowIn = [&](const KzWindowPicture& p, HWND grid, int left, int top, COLORREF colour) {
        for (int y = top; y < top + bar; ++y) {
            for (int x = left; x < left + bar; ++x) {
                if (At(p, grid, x, y) == colour) {
                    return true;
                }
            }
        }
        return false;
    };
    // Two columns of 100 pixels in 200 minus the vertical bar: the width
    // needs scrolling; three rows in room for four do not.
    const std::vector<ColumnSpec> columns = {
        {u"A", u"STATIC", WS_CHILD | WS_VISIBLE, 100},
        {u"B", u"STATIC", WS_CHILD | WS_VISIBLE, 100},
    };
    auto record = Record(3, static_cast<std::uint32_t>(rowHeight_), columns);
    HWND grid = Grid(record, rowHeight_ * 5 + bar, WS_VSCROLL | WS_HSCROLL);
    ASSERT_NE(grid, nullptr);
    RECT client{};
    GetClientRect(grid, &client);
    EXPECT_EQ(client.right, 200 - bar);
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(grid, SB_HORZ, &info));
    EXPECT_EQ(info.nPage, 20u);
    // Its last position shows the table's right end.
    EXPECT_EQ(info.nMax - static_cast<int>(info.nPage) + 1, 200 - client.right);
    KzWindowPicture p = KzGdiPictureOfWindow(dialog_);
    EXPECT_TRUE(KzGdiSaveWindowPicture(dialog_, ::testing::TempDir() + "grid_bars.png"));
    // The vertical bar, at the right of the client area: grey arrows at both ends.
    EXPECT_TRUE(arrowIn(p, grid, client.right, 0, grey));
    EXPECT_FALSE(arrowIn(p, grid, client.right, 0, black));
    EXPECT_TRUE(arrowIn(p, grid, client.right, client.bottom - bar, grey));
    EXPECT_EQ(At(p, grid, client.right + bar / 2, client.bottom / 2),
              GetSysColor(COLOR_SCROLLBAR));  // no thumb
    // The horizontal bar, below it: black arrows.
    EXPECT_TRUE(arrowIn(p, grid, 0, client.bottom, black));
    EXPECT_TRUE(arrowIn(p, grid, client.right - bar, client.bottom, black));

    // Scrolling right moves the cells by pixels; the last line step does nothing.
    HWND second = Cell(grid, 0, 1);
    RECT before{};
    GetWindowRect(second, &before);
    SendMessageW(grid, WM_HSCROLL, SB_PAGERIGHT, 0);
    RECT after{};
    GetWindowRect(second, &after);
    EXPECT_EQ(after.left, before.left - (200 - client.right));
    SendMessageW(grid, WM_HSCROLL, SB_LINERIGHT, 0);
    GetWindowRect(second, &after);
    EXPECT_EQ(after.left, before.left - (200 - client.right));
}

TEST_F(ControlGrid, ARecordItCannotLayOutMakesNoGrid) {
    auto noHeight = Record(3, 0, kColumns);
    EXPECT_EQ(Grid(noHeight, 100), nullptr);
    auto noColumns = Record(3, 10, {});
    EXPECT_EQ(Grid(noColumns, 100), nullptr);
}

TEST_F(ControlGrid, ItsWidgetWrapsEveryCellAndReportsTheirChanges) {
    auto record = Record(2, static_cast<std::uint32_t>(rowHeight_), kColumns);
    HWND grid = Grid(record, rowHeight_ * 4);
    ASSERT_NE(grid, nullptr);
    SetWindowLongPtrW(grid, GWLP_ID, 1078);
    KzHWNDControlGridAdapter widget(grid);
    EXPECT_EQ(widget.Command(KZ_GRID_ROW_COUNT, 0, 0, 0, 0, 0, 0), 2);
    EXPECT_EQ(widget.Command(KZ_GRID_COLUMN_COUNT, 0, 0, 0, 0, 0, 0), 6);
    IKzWidget* check = nullptr;
    ASSERT_EQ(widget.Command(KZ_GRID_CELL, 1, 1, 0, 0, reinterpret_cast<std::uintptr_t>(&check), 0),
              1);
    IKzWidget* none = check;
    EXPECT_EQ(widget.Command(KZ_GRID_CELL, 2, 1, 0, 0, reinterpret_cast<std::uintptr_t>(&none), 0),
              0);
    EXPECT_EQ(none, nullptr);
    IKzWidget* level = nullptr;
    widget.Command(KZ_GRID_CELL, 0, 2, 0, 0, reinterpret_cast<std::uintptr_t>(&level), 0);
    IKzWidget* meter = nullptr;
    widget.Command(KZ_GRID_CELL, 0, 3, 0, 0, reinterpret_cast<std::uintptr_t>(&meter), 0);
    CallbackLog log;
    check->SetCallback(&CallbackLog::Record, &log);
    level->SetCallback(&CallbackLog::Record, &log);
    KzUiClick(Cell(grid, 1, 1));
    SendMessageW(Cell(grid, 0, 2), TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
    KzUiDragThumb(Cell(grid, 0, 2), {10, 20});
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].substr(0, 9), "changed 0");
    EXPECT_EQ(check->GetValue(), 1);
    // The meter cell is a meter widget.
    meter->SetValue(12);
    EXPECT_EQ(SendMessageW(Cell(grid, 0, 3), KZMETER_GETLEVEL, 0, 0), 12);
    EXPECT_EQ(
        widget.Command(KZ_GRID_SET_HEADER, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(u"Src"), 0),
        0);
}

}  // namespace
