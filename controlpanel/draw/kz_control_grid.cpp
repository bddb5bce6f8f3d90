// The control grid: cells made at WM_CREATE, the title band, grid lines,
// scrolling and the text colour of static cells.
#include "controlpanel/draw/kz_control_grid.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "controlpanel/draw/kz_meter_class.h"
#include "platform/module/module.h"
#include "platform/user/controls.h"
#include "platform/user/dialogs.h"
#include "platform/win32/text_encoding.h"

namespace {

inline constexpr std::uint32_t kMaxColumns = 256;
inline constexpr DWORD UDS_SETBUDDYINT = 0x0002;
inline constexpr DWORD UDS_ARROWKEYS = 0x0020;
inline constexpr int kUpDownWidth = 16;

struct GridState {
    std::uint32_t rows = 0;
    std::uint32_t rowHeight = 0;
    std::vector<KzControlGridColumn> columns;
    std::vector<std::vector<HWND>> cells;  // per column, one per row
    int header = 0;
    int totalWidth = 0;
    int visibleRows = 0;
    int vMax = 0;  // scroll ranges from 0 and positions
    int hMax = 0;
    int vPos = 0;
    int hPos = 0;
};

// Shared by every grid of the process (UI thread only).
HPEN g_pen = nullptr;
int g_liveGrids = 0;
int g_nextCellId = 10000;

GridState* StateOf(HWND window) {
    return reinterpret_cast<GridState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

bool ClassIs(const KzControlGridColumn& c, std::u16string_view name) {
    const std::u16string_view have = KzWinWideView(c.className);
    return have.size() == name.size() &&
           std::equal(have.begin(), have.end(), name.begin(), [](char16_t a, char16_t b) {
               auto lower = [](char16_t x) { return x >= u'A' && x <= u'Z' ? x + 32 : x; };
               return lower(a) == lower(b);
           });
}

int HeaderHeight(HWND window) {
    if ((GetWindowLongPtrW(window, GWL_STYLE) & KZGRID_NOHEADER) != 0) {
        return 0;
    }
    RECT band{0, 0, 0, 12};
    MapDialogRect(GetParent(window), &band);
    return band.bottom;
}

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
        cell.bottom += 400;
    } else if (ClassIs(col, TRACKBAR_CLASSW)) {
        cell = {cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1};
    } else if (ClassIs(col, u"BUTTON") && (col.style & 0x3) != 0) {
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
    s.cells[c][r] = child;
    if (child == nullptr) {
        return;
    }
    SetWindowLongPtrW(child, GWLP_ID, g_nextCellId++);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    if (spin) {
        HWND updown = CreateWindowExW(0, UPDOWN_CLASSW, nullptr,
                                      WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ARROWKEYS,
                                      x + static_cast<int>(col.width) - kUpDownWidth, top + 1,
                                      kUpDownWidth, h - 1, grid, nullptr, nullptr, nullptr);
        if (updown != nullptr) {
            SendMessageW(updown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(child), 0);
            SendMessageW(
                updown, UDM_SETRANGE, 0,
                MAKELPARAM(static_cast<WORD>(col.maximum), static_cast<WORD>(col.minimum)));
            SendMessageW(updown, UDM_SETPOS, 0, static_cast<LPARAM>(col.minimum));
        }
    } else if (ClassIs(col, KZ_METER_CLASS)) {
        SendMessageW(child, KZMETER_SETBKCOLOR, GetSysColor(COLOR_WINDOW), 0);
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
        return -1;
    }
    if (g_liveGrids++ == 0) {
        g_pen = CreatePen(PS_SOLID, 0, RGB(192, 192, 192));
    }
    auto* s = new GridState;
    s->rows = record->rowCount;
    s->rowHeight = record->rowHeight;
    s->columns.assign(record->columns, record->columns + record->columnCount);
    s->cells.assign(record->columnCount, std::vector<HWND>(record->rowCount, nullptr));
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    s->header = HeaderHeight(window);

    RECT client{};
    GetClientRect(window, &client);
    const int h = static_cast<int>(s->rowHeight);
    s->visibleRows = std::max<int>((client.bottom - s->header) / h, 0);
    if (static_cast<int>(s->rows) > s->visibleRows) {
        s->vMax = static_cast<int>(s->rows) - s->visibleRows;
        SetScrollRange(window, SB_VERT, 0, s->vMax, FALSE);
        RECT outer{};
        GetWindowRect(window, &outer);
        SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left,
                     s->header + s->visibleRows * h + 1, SWP_NOMOVE | SWP_NOZORDER);
    }
    for (const KzControlGridColumn& c : s->columns) {
        s->totalWidth += static_cast<int>(c.width);
    }
    if (s->totalWidth > client.right) {
        s->hMax = s->totalWidth - client.right;
        SetScrollRange(window, SB_HORZ, 0, s->hMax, FALSE);
    }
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
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete s;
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
        const int dx = -s->hPos;
        const int dy = s->header - s->vPos * h;
        const int height = static_cast<int>(s->rows) * h;
        HGDIOBJ oldPen = SelectObject(dc, g_pen);
        for (std::uint32_t r = 0; r <= s->rows; ++r) {
            const int y = dy + static_cast<int>(r) * h;
            if (y >= s->header) {
                MoveToEx(dc, dx, y, nullptr);
                LineTo(dc, dx + s->totalWidth, y);
            }
        }
        int x = dx;
        for (std::size_t c = 0; c <= s->columns.size(); ++c) {
            MoveToEx(dc, x, std::max(dy, s->header), nullptr);
            LineTo(dc, x, dy + height);
            if (c < s->columns.size()) {
                x += static_cast<int>(s->columns[c].width);
            }
        }
        SelectObject(dc, oldPen);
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
            return std::clamp<int>(thumb, minimum, maximum) - position;
        default:
            return 0;
    }
}

// Moves every child by (dx, dy), as scrolling the window with its children does.
void MoveChildren(HWND window, int dx, int dy) {
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(child, &r);
        POINT at{r.left, r.top};
        ScreenToClient(window, &at);
        SetWindowPos(child, nullptr, at.x + dx, at.y + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
}

void OnScroll(HWND window, GridState* s, bool vertical, WPARAM wParam) {
    const int position = vertical ? s->vPos : s->hPos;
    const int maximum = vertical ? s->vMax : s->hMax;
    const int page = vertical ? 1 : 20;
    const int delta = ScrollDelta(LOWORD(wParam), position, 0, maximum, page, HIWORD(wParam));
    if (delta == 0) {
        return;
    }
    if (vertical) {
        MoveChildren(window, 0, -delta * static_cast<int>(s->rowHeight));
        s->vPos += delta;
        SetScrollPos(window, SB_VERT, s->vPos, TRUE);
    } else {
        MoveChildren(window, -delta, 0);
        s->hPos += delta;
        SetScrollPos(window, SB_HORZ, s->hPos, TRUE);
    }
    InvalidateRect(window, nullptr, TRUE);
}

}  // namespace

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
            if (lParam == 0 && s != nullptr) {
                OnScroll(window, s, message == WM_VSCROLL, wParam);
            }
            return 0;
        case WM_CTLCOLORSTATIC:
            if (s != nullptr) {
                for (std::size_t c = 0; c < s->columns.size(); ++c) {
                    const auto& cells = s->cells[c];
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
