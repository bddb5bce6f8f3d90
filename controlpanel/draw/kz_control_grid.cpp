// The control grid: cells made at WM_CREATE, the title band, grid lines,
// scrolling by its own scroll bars, the text colour of static cells and the
// flat painting of its combo boxes.
#include "controlpanel/draw/kz_control_grid.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "controlpanel/draw/kz_meter_class.h"
#include "platform/module/module.h"
#include "platform/user/controls.h"
#include "platform/user/dialogs.h"
#include "platform/user/frame_controls.h"
#include "platform/win32/text_encoding.h"

namespace {

// Upper bound OnCreate accepts for a record's column count.
inline constexpr std::uint32_t kMaxColumns = 256;
inline constexpr DWORD UDS_SETBUDDYINT = 0x0002;
inline constexpr DWORD UDS_ARROWKEYS = 0x0020;
// Pixel width of a spin cell's up-down, placed at the column's right edge.
inline constexpr int kUpDownWidth = 16;

// One per grid window, owned through GWLP_USERDATA from WM_CREATE to WM_DESTROY. cells is indexed
// [column][row], and spins and spinRows run in parallel.
struct GridState {
    std::uint32_t rows = 0;
    std::uint32_t rowHeight = 0;
    std::vector<KzControlGridColumn> columns;
    std::vector<std::vector<HWND>> cells;  // per column, one per row
    std::vector<HWND> spins;               // per row, the up-downs of its spin cells
    std::vector<std::uint32_t> spinRows;
    int header = 0;
    int totalWidth = 0;
};

// Shared by every grid of the process (UI thread only).
HPEN g_pen = nullptr;
// Counts live grids so that the first one creates the shared pen and the last one deletes it.
int g_liveGrids = 0;
// Each cell of every grid gets a fresh control id from 10000 up; ids are never reused.
int g_nextCellId = 10000;

GridState* StateOf(HWND window) {
    return reinterpret_cast<GridState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Compares case-insensitively over A-Z only, so "Edit" matches "EDIT".
bool ClassIs(const KzControlGridColumn& c, std::u16string_view name) {
    const std::u16string_view have = KzWinWideView(c.className);
    return have.size() == name.size() &&
           std::equal(have.begin(), have.end(), name.begin(), [](char16_t a, char16_t b) {
               auto lower = [](char16_t x) { return x >= u'A' && x <= u'Z' ? x + 32 : x; };
               return lower(a) == lower(b);
           });
}

int HeaderHeight(HWND window) {
    // With KZGRID_NOHEADER there is no title band; otherwise the band is 12 vertical dialog units
    // of the parent dialog, converted to pixels.
    if ((GetWindowLongPtrW(window, GWL_STYLE) & KZGRID_NOHEADER) != 0) {
        return 0;
    }
    RECT band{0, 0, 0, 12};
    MapDialogRect(GetParent(window), &band);
    return band.bottom;
}

// Every combo box of a grid paints flat: its item on the window colour (the
// highlight while it has the focus), the selection's text and a flat
// drop-down button. Other messages go to the procedure it replaced, kept in
// the combo box's user data.
LRESULT GridComboProc(HWND combo, UINT message, WPARAM wParam, LPARAM lParam) {
    // MakeCell stored the replaced procedure here when it subclassed the combo box.
    const auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(combo, GWLP_USERDATA));
    if (message != WM_PAINT) {
        return previous != nullptr ? CallWindowProcW(previous, combo, message, wParam, lParam)
                                   : DefWindowProcW(combo, message, wParam, lParam);
    }
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(combo, &paint);
    COMBOBOXINFO info{};
    info.cbSize = sizeof(COMBOBOXINFO);
    if (dc != nullptr && GetComboBoxInfo(combo, &info)) {
        const bool focused = GetFocus() == combo;
        const bool enabled = IsWindowEnabled(combo) != FALSE;
        FillRect(dc, &info.rcItem, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        if (enabled && focused) {
            DrawFocusRect(dc, &info.rcItem);
        }
        const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
        if (selected >= 0) {
            // The text is cut to the buffer's 255 characters.
            const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, selected, 0);
            // A negative length, an error from the combo box, leaves the text empty.
            std::u16string text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)), u'\0');
            if (length >= 0) {
                SendMessageW(combo, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(text.data()));
            }
            text.resize(std::min<std::size_t>(text.size(), 255));
            HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(!enabled  ? COLOR_GRAYTEXT
                                         : focused ? COLOR_HIGHLIGHTTEXT
                                                   : COLOR_WINDOWTEXT));
            TextOutW(dc, info.rcItem.left + 1, info.rcItem.top + 1, text.c_str(),
                     static_cast<int>(text.size()));
            SelectObject(dc, oldFont);
        }
        // The drop-down button is drawn last, over the item area's edge.
        DrawFrameControl(dc, &info.rcButton, DFC_SCROLL,
                         DFCS_SCROLLCOMBOBOX | DFCS_FLAT | (enabled ? 0 : DFCS_INACTIVE));
    }
    if (dc != nullptr) {
        EndPaint(combo, &paint);
    }
    return 0;
}

// Positions the cell from the column's x and the row's top, then insets it by class. An edit cell
// shrinks 2 pixels at each side and 3 at top and bottom; a spin edit also gives up one row height
// on the right for its up-down.
void MakeCell(HWND grid, GridState& s, std::uint32_t r, std::size_t c, int x) {
    const KzControlGridColumn& col = s.columns[c];
    const int h = static_cast<int>(s.rowHeight);
    const int top = s.header + static_cast<int>(r) * h;
    RECT cell{x, top, x + static_cast<int>(col.width), top + h};
    const WCHAR* text = u"";
    const bool spin = ClassIs(col, u"EDIT") && (col.style & KZGRID_COLUMN_SPIN) != 0;
    if (ClassIs(col, u"EDIT")) {
        cell = {cell.left + 2, cell.top + 3, cell.right - 2, cell.bottom - 3};
        if (spin) {
            cell.right -= h;
        }
    } else if (ClassIs(col, u"STATIC")) {
        cell = {cell.left + 1, cell.top + 3, cell.right - 1, cell.bottom - 3};
    } else if (ClassIs(col, u"COMBOBOX")) {
        // A combo box's height includes its drop-down list, so 400 pixels are added for the list.
        cell.bottom += 400;
    } else if (ClassIs(col, TRACKBAR_CLASSW)) {
        cell = {cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1};
    } else if (ClassIs(col, u"BUTTON") && (col.style & 0x3) != 0) {
        // Such a button is centred as a 12-pixel box: a 40-pixel column moves it 14 pixels right.
        cell.left += (static_cast<int>(col.width) - 12) / 2;
        cell.top += 1;
        cell.bottom -= 1;
        text = u" ";
    } else if (ClassIs(col, KZ_METER_CLASS)) {
        cell = {cell.left + 1, cell.top + 2, cell.right - 1, cell.bottom - 1};
    }
    HWND child =
        CreateWindowExW(0, col.className, text, col.style, cell.left, cell.top,
                        std::max<LONG>(cell.right - cell.left, 0),
                        std::max<LONG>(cell.bottom - cell.top, 0), grid, nullptr, nullptr, nullptr);
    // Stored even when creation failed, so KZGRID_GETCELL then answers null for that cell.
    s.cells[c][r] = child;
    if (child == nullptr) {
        return;
    }
    SetWindowLongPtrW(child, GWLP_ID, g_nextCellId++);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    if (ClassIs(col, u"COMBOBOX")) {
        // SetWindowLongPtrW returns the previous procedure, which is kept in the combo's user data
        // for GridComboProc to call.
        SetWindowLongPtrW(
            child, GWLP_USERDATA,
            SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&GridComboProc)));
    }
    if (spin) {
        HWND updown = CreateWindowExW(0, UPDOWN_CLASSW, nullptr,
                                      WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ARROWKEYS,
                                      x + static_cast<int>(col.width) - kUpDownWidth, top + 1,
                                      kUpDownWidth, h - 1, grid, nullptr, nullptr, nullptr);
        if (updown != nullptr) {
            SendMessageW(updown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(child), 0);
            // UDM_SETRANGE takes the upper limit in the low word and the lower in the high word;
            // the position then starts at the minimum.
            SendMessageW(
                updown, UDM_SETRANGE, 0,
                MAKELPARAM(static_cast<WORD>(col.maximum), static_cast<WORD>(col.minimum)));
            SendMessageW(updown, UDM_SETPOS, 0, static_cast<LPARAM>(col.minimum));
            s.spins.push_back(updown);
            // Records the row of each up-down, so ShowRowsFrom can hide it with its row.
            s.spinRows.push_back(r);
        }
    } else if (ClassIs(col, KZ_METER_CLASS)) {
        // Gives meters the grid's window colour behind them.
        SendMessageW(child, KZMETER_SETBKCOLOR, GetSysColor(COLOR_WINDOW), 0);
    }
}

// Shows the scroll bars the table needs, enabled, and disables the others.
// Each bar takes room from the client area, so whether one is needed
// depends on the other: both are decided before either is set, and the
// window's height is cut to whole rows once both are in place (a bar that
// came after the cut would hide the last row).
void SetScrollBars(HWND window, const GridState& s) {
    RECT client{};
    GetClientRect(window, &client);
    // The room without bars, and the bars the window's style already shows.
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const bool hadVertical = (style & WS_VSCROLL) != 0;
    const bool hadHorizontal = (style & WS_HSCROLL) != 0;
    const int fullWidth = client.right + (hadVertical ? KZ_SCROLL_BAR_SIZE : 0);
    const int fullHeight = client.bottom + (hadHorizontal ? KZ_SCROLL_BAR_SIZE : 0);
    const int h = static_cast<int>(s.rowHeight);
    const long long tableHeight = static_cast<long long>(s.rows) * s.rowHeight;
    bool vertical = false;
    bool horizontal = false;
    int height = 0;
    int width = 0;
    // Two passes settle the interplay. For example, a tall table needs the vertical bar; the width
    // it takes may then require the horizontal bar, and the second pass rechecks the height with
    // that bar.
    for (int pass = 0; pass < 2; ++pass) {
        width = fullWidth - (vertical || hadVertical ? KZ_SCROLL_BAR_SIZE : 0);
        height = fullHeight - s.header - (horizontal || hadHorizontal ? KZ_SCROLL_BAR_SIZE : 0);
        vertical = tableHeight > height;
        horizontal = s.totalWidth > width;
    }
    width = fullWidth - (vertical || hadVertical ? KZ_SCROLL_BAR_SIZE : 0);
    height = fullHeight - s.header - (horizontal || hadHorizontal ? KZ_SCROLL_BAR_SIZE : 0);
    // Whole rows that fit: 100 pixels at a row height of 20 gives 5.
    const int visibleRows = std::max<int>(height / h, 0);
    SCROLLINFO info{};
    info.cbSize = sizeof(SCROLLINFO);
    info.fMask = SIF_RANGE | SIF_PAGE;
    info.nPage = 1;
    if (vertical) {
        // With a page of 1, each position is one row. Twelve rows with 5 visible give positions 0
        // to 7.
        info.nMax = static_cast<int>(s.rows) - visibleRows;
        SetScrollInfo(window, SB_VERT, &info, FALSE);
        EnableScrollBar(window, SB_VERT, ESB_ENABLE_BOTH);
    } else {
        EnableScrollBar(window, SB_VERT, ESB_DISABLE_BOTH);
    }
    if (horizontal) {
        // A page of 20 leaves the last position at the maximum less 19, so
        // the maximum carries them: the last position shows the table's end.
        info.nMax = s.totalWidth - width + 19;
        info.nPage = 20;
        SetScrollInfo(window, SB_HORZ, &info, FALSE);
        EnableScrollBar(window, SB_HORZ, ESB_ENABLE_BOTH);
    } else {
        EnableScrollBar(window, SB_HORZ, ESB_DISABLE_BOTH);
    }
    if (vertical) {
        GetClientRect(window, &client);
        RECT outer{};
        GetWindowRect(window, &outer);
        // The frame is the window height less the client height. The new height fits the header
        // and the whole visible rows plus one pixel: frame 4, header 20 and 5 rows of 20 give 125.
        const int frame = (outer.bottom - outer.top) - client.bottom;
        SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left,
                     frame + s.header + visibleRows * h + 1, SWP_NOMOVE | SWP_NOZORDER);
    }
}

LRESULT OnCreate(HWND window, const CREATESTRUCTW* create) {
    const auto* record = create != nullptr
                             ? static_cast<const KzControlGridCreateRecord*>(create->lpCreateParams)
                             : nullptr;
    // A grid needs rows of some height and at least one column: anything
    // else would divide by zero or lay out nothing.
    if (record == nullptr || record->rowHeight == 0 || record->columnCount == 0 ||
        record->columnCount > kMaxColumns) {
        // Returning -1 makes CreateWindowEx fail and return null.
        return -1;
    }
    if (g_liveGrids++ == 0) {
        g_pen = CreatePen(PS_SOLID, 0, RGB(192, 192, 192));
    }
    auto* s = new GridState;
    s->rows = record->rowCount;
    s->rowHeight = record->rowHeight;
    // The record is copied here, so the caller's buffer need only live until CreateWindowEx
    // returns.
    s->columns.assign(record->columns, record->columns + record->columnCount);
    s->cells.assign(record->columnCount, std::vector<HWND>(record->rowCount, nullptr));
    // Attached before the cells are made, so messages the grid gets while its children are created
    // find their state.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    s->header = HeaderHeight(window);

    for (const KzControlGridColumn& c : s->columns) {
        s->totalWidth += static_cast<int>(c.width);
    }
    // The bars, and any height cut they make, are settled before the cells are placed. The cells'
    // positions depend only on the header and the row height.
    SetScrollBars(window, *s);
    for (std::uint32_t r = 0; r < s->rows; ++r) {
        int x = 0;
        for (std::size_t c = 0; c < s->columns.size(); ++c) {
            MakeCell(window, *s, r, c, x);
            x += static_cast<int>(s->columns[c].width);
        }
    }
    return 0;
}

void OnDestroy(HWND window) {
    GridState* s = StateOf(window);
    if (s == nullptr) {
        return;
    }
    // Cleared before the delete, so any later message to this window sees no state instead of
    // freed memory.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete s;
    // The last grid releases the shared pen.
    if (--g_liveGrids == 0 && g_pen != nullptr) {
        DeleteObject(g_pen);
        g_pen = nullptr;
    }
}

void OnPaint(HWND window, GridState* s) {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    if (s != nullptr) {
        const int h = static_cast<int>(s->rowHeight);
        const int dx = -GetScrollPos(window, SB_HORZ);
        // dx is in pixels and dy in rows. A header of 20, a vertical position of 3 and a row
        // height of 20 give dy = -40.
        const int dy = s->header - GetScrollPos(window, SB_VERT) * h;
        const int height = static_cast<int>(s->rows) * h;
        HGDIOBJ oldPen = SelectObject(dc, g_pen);
        for (std::uint32_t r = 0; r <= s->rows; ++r) {
            const int y = dy + static_cast<int>(r) * h;
            // Lines of rows scrolled above the band are skipped, so they do not draw into it.
            if (y >= s->header) {
                MoveToEx(dc, dx, y, nullptr);
                LineTo(dc, dx + s->totalWidth, y);
            }
        }
        int x = dx;
        // The loop draws columns + 1 vertical lines, including the table's right edge.
        for (std::size_t c = 0; c <= s->columns.size(); ++c) {
            MoveToEx(dc, x, std::max(dy, s->header), nullptr);
            LineTo(dc, x, dy + height);
            if (c < s->columns.size()) {
                x += static_cast<int>(s->columns[c].width);
            }
        }
        SelectObject(dc, oldPen);
        // Painted after the grid lines, so the band covers them.
        if (s->header > 0) {
            // The title band over the cells.
            RECT client{};
            GetClientRect(window, &client);
            RECT band{1, 1, client.right - 1, s->header + 1};
            FillRect(dc, &band, static_cast<HBRUSH>(GetStockObject(2 /* LTGRAY_BRUSH */)));
            HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
            oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
            SetBkMode(dc, TRANSPARENT);
            int left = dx;
            for (const KzControlGridColumn& c : s->columns) {
                const int w = static_cast<int>(c.width);
                // Each title gets its own box, one pixel inside the column's left edge.
                Rectangle(dc, left + 1, 0, left + w + 2, s->header + 1);
                RECT title{left, 0, left + w, s->header + 1};
                DrawTextW(dc, c.header, -1, &title, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                left += w;
            }
            SelectObject(dc, oldFont);
            SelectObject(dc, oldBrush);
            SelectObject(dc, oldPen);
        }
    }
    EndPaint(window, &paint);
}

// Answers the change of position, kept within minimum and maximum. At position 6 with a maximum of
// 7, a page down of 5 moves by 1 and a line up from 0 moves by 0.
int ScrollDelta(WORD code, int position, int minimum, int maximum, int page, WORD thumb) {
    switch (code) {
        case SB_LINEUP:
            return std::max(minimum - position, -1);
        case SB_LINEDOWN:
            return std::min(maximum - position, 1);
        case SB_PAGEUP:
            return std::max(minimum - position, -page);
        case SB_PAGEDOWN:
            return std::min(page, maximum - position);
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            // Kept within the range, so the cells never move past the table.
            return std::clamp<int>(thumb, minimum, maximum) - position;
        default:
            return 0;
    }
}

// Rows scrolled off above the first shown one are hidden, so that they do
// not cover the title band at the top of the client area.
void ShowRowsFrom(GridState& s, int first) {
    // Only cells whose column style is visible are touched, so columns created hidden stay hidden.
    auto show = [first](HWND cell, std::uint32_t row, DWORD style) {
        if (cell != nullptr && (style & WS_VISIBLE) != 0) {
            ShowWindow(cell, static_cast<int>(row) >= first ? SW_SHOWNA : SW_HIDE);
        }
    };
    for (std::size_t c = 0; c < s.columns.size(); ++c) {
        for (std::uint32_t r = 0; r < s.rows; ++r) {
            show(s.cells[c][r], r, s.columns[c].style);
        }
    }
    for (std::size_t i = 0; i < s.spins.size(); ++i) {
        show(s.spins[i], s.spinRows[i], WS_VISIBLE);
    }
}

void OnScroll(HWND window, GridState* s, bool vertical, WPARAM wParam) {
    const int bar = vertical ? SB_VERT : SB_HORZ;
    SCROLLINFO info{};
    info.cbSize = sizeof(SCROLLINFO);
    info.fMask = SIF_ALL;
    if (!GetScrollInfo(window, bar, &info)) {
        return;
    }
    // The last position the page leaves room for.
    const int maximum = info.nMax - std::max<int>(static_cast<int>(info.nPage) - 1, 0);
    const int page = std::max<int>(static_cast<int>(info.nPage), 1);
    const int delta = ScrollDelta(LOWORD(wParam), info.nPos, info.nMin,
                                  std::max(maximum, info.nMin), page, HIWORD(wParam));
    if (delta == 0) {
        return;
    }
    const int dx = vertical ? 0 : -delta;
    const int dy = vertical ? -delta * static_cast<int>(s->rowHeight) : 0;
    // SW_SCROLLCHILDREN moves the cell windows with the pixels. A vertical delta moves them by
    // whole rows.
    ScrollWindowEx(window, dx, dy, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    SetScrollPos(window, bar, info.nPos + delta, TRUE);
    if (vertical) {
        ShowRowsFrom(*s, info.nPos + delta);
    }
    // The title band (and the lines) follow.
    InvalidateRect(window, nullptr, TRUE);
}

}  // namespace

// The record holds the header followed by one entry per column. The row height is 12 vertical
// dialog units and each width is converted from horizontal dialog units, both in pixels. The title
// is cut to 255 characters and the class name to 127; the zeroed buffer ends each one.
std::vector<unsigned char> KzMakeGridRecord(HWND dialog, std::uint32_t rows,
                                            std::span<const KzGridColumnSpec> columns) {
    std::vector<unsigned char> bytes(
        KzControlGridRecordSize(static_cast<std::uint32_t>(columns.size())), 0);
    auto* record = reinterpret_cast<KzControlGridCreateRecord*>(bytes.data());
    RECT unit{0, 0, 0, 12};
    MapDialogRect(dialog, &unit);
    record->rowCount = rows;
    record->columnCount = static_cast<std::uint32_t>(columns.size());
    record->rowHeight = static_cast<std::uint32_t>(unit.bottom);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        KzControlGridColumn& col = record->columns[c];
        const std::u16string_view title = KzWinWideView(columns[c].title);
        const std::u16string_view cls = KzWinWideView(columns[c].className);
        std::copy_n(title.data(), std::min<std::size_t>(title.size(), 255), col.header);
        std::copy_n(cls.data(), std::min<std::size_t>(cls.size(), 127), col.className);
        RECT width{0, 0, columns[c].widthUnits, 0};
        MapDialogRect(dialog, &width);
        col.width = static_cast<std::uint32_t>(width.right);
        col.textColour = columns[c].textColour;
        col.style = columns[c].style;
        col.minimum = columns[c].minimum;
        col.maximum = columns[c].maximum;
    }
    return bytes;
}

HWND KzCreateGridOver(HWND dialog, int placeholderId, std::vector<unsigned char>& record,
                      int controlId) {
    const auto* header = reinterpret_cast<const KzControlGridCreateRecord*>(record.data());
    RECT place{};
    GetWindowRect(GetDlgItem(dialog, placeholderId), &place);
    POINT corner{place.left, place.top};
    ScreenToClient(dialog, &corner);
    const int rowHeight = static_cast<int>(header->rowHeight);
    // The height is one row for the band, the rows themselves and 2 border pixels: 5 rows of 20
    // give 122. The width and position come from the placeholder control.
    const int height = rowHeight + static_cast<int>(header->rowCount) * rowHeight + 2;
    HWND grid = CreateWindowExW(WS_EX_CONTROLPARENT, KZ_GRID_CLASS, nullptr,
                                WS_CHILD | WS_VISIBLE | WS_BORDER, corner.x, corner.y,
                                place.right - place.left, height, dialog, nullptr,
                                GetModuleHandleW(nullptr), record.data());
    if (grid != nullptr) {
        SetWindowLongPtrW(grid, GWLP_ID, controlId);
    }
    return grid;
}

bool RegisterControlGridClass(HINSTANCE instance) {
    WNDCLASSW grid{};
    grid.lpfnWndProc = &ControlGridWndProc;
    grid.hInstance = instance;
    grid.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    grid.lpszClassName = KZ_GRID_CLASS;
    return RegisterClassW(&grid) != 0;
}

void UnregisterControlGridClass(HINSTANCE instance) {
    UnregisterClassW(KZ_GRID_CLASS, instance);
}

LRESULT ControlGridWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        // Handled before the state exists; every other message reads it and may find it null.
        return OnCreate(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    }
    GridState* s = StateOf(window);
    switch (message) {
        case WM_DESTROY:
            OnDestroy(window);
            return 0;
        case WM_PAINT:
            OnPaint(window, s);
            return 0;
        case WM_HSCROLL:
        case WM_VSCROLL:
            // Only the grid's own bars (lParam 0) scroll it; scrolls from child controls are
            // ignored.
            if (lParam == 0 && s != nullptr) {
                OnScroll(window, s, message == WM_VSCROLL, wParam);
            }
            return 0;
        case WM_CTLCOLORSTATIC:
            if (s != nullptr) {
                for (std::size_t c = 0; c < s->columns.size(); ++c) {
                    const auto& cells = s->cells[c];
                    // Only cells of STATIC columns get their column's text colour; every static
                    // child gets the window brush.
                    if (ClassIs(s->columns[c], u"STATIC") &&
                        std::find(cells.begin(), cells.end(), reinterpret_cast<HWND>(lParam)) !=
                            cells.end()) {
                        SetTextColor(reinterpret_cast<HDC>(wParam), s->columns[c].textColour);
                        break;
                    }
                }
            }
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        case KZGRID_GETCELL: {
            // wParam packs the row in the low word and the column in the high word; out-of-range
            // cells answer 0.
            const std::size_t row = LOWORD(wParam);
            const std::size_t column = HIWORD(wParam);
            if (s == nullptr || column >= s->cells.size() || row >= s->rows) {
                return 0;
            }
            return reinterpret_cast<LRESULT>(s->cells[column][row]);
        }
        case KZGRID_GETROWCOUNT:
            return s != nullptr ? static_cast<LRESULT>(s->rows) : 0;
        case KZGRID_GETCOLUMNCOUNT:
            return s != nullptr ? static_cast<LRESULT>(s->columns.size()) : 0;
        case KZGRID_SETHEADER: {
            if (s == nullptr) {
                return 0;
            }
            if (wParam >= s->columns.size()) {
                // A bad column answers 1, and success 0. A null text clears the title, and a
                // longer one is cut to 255 characters before the repaint.
                return 1;
            }
            const auto* text = reinterpret_cast<const WCHAR*>(lParam);
            WCHAR* header = s->columns[wParam].header;
            const std::u16string_view view = text != nullptr ? KzWinWideView(text) : u"";
            const std::size_t n = std::min<std::size_t>(view.size(), 255);
            std::copy_n(view.data(), n, header);
            header[n] = 0;
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}
