// List views: rows of texts (one per column) with an item parameter, and
// the columns' widths and titles; a program's calls raise nothing. The list
// paints itself as a report: a header (unless LVS_NOCOLUMNHEADER), then one
// row a line, each text cut to its column.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/control_painting.h"
#include "platform/user/control_state.h"
#include "platform/win32/text_encoding.h"

namespace {

// Each row starts with one empty text so column 0 always exists. Texts for later columns are added
// only when set. The parameter belongs to the row as a whole and is only ever taken from a
// column-0 item.
struct Row {
    std::vector<std::u16string> texts{1};
    LPARAM param = 0;
};

// Width is in pixels; LVM_INSERTCOLUMNW clamps it at 0, so it is never negative. The title may be
// empty.
struct Column {
    int width = 0;
    std::u16string title;
};

// Per-window state handed out by KzControlLifetime. The index in rows is the item index, and the
// index in columns is the column position.
struct ListState {
    std::vector<Row> rows;
    std::vector<Column> columns;
};

// Sets what the item names in a row; false for a column out of reach.
bool Apply(Row& row, const LVITEMW& item) {
    // Sub-items 0..255 share the 256-column cap of LVM_INSERTCOLUMNW. The bound also keeps the
    // resize below from growing texts without limit.
    if (item.iSubItem < 0 || item.iSubItem > 255) {
        return false;
    }
    const auto column = static_cast<std::size_t>(item.iSubItem);
    // Setting a column past the row's texts grows them and leaves the skipped ones empty. For
    // example, column 3 on a fresh row gives four texts, with columns 1 and 2 empty. A null
    // pszText leaves the text unchanged.
    if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr) {
        if (row.texts.size() <= column) {
            row.texts.resize(column + 1);
        }
        row.texts[column] = KzWinWideView(item.pszText);
    }
    // For a sub-item, LVIF_PARAM is ignored, yet the call still counts as applied.
    if ((item.mask & LVIF_PARAM) != 0 && column == 0) {
        row.param = item.lParam;
    }
    return true;
}

// Repaints the whole client each time: background, optional header, rows, then border. Rows have
// no scroll offset.
void Paint(HWND window, const ListState& s) {
    const KzUserPainting painting(window);
    HDC dc = painting.dc;
    if (dc == nullptr) {
        return;
    }
    const RECT client = painting.client;
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    // Without columns, the first one spans the list.
    std::vector<Column> columns = s.columns;
    // The full-width column goes only into the local copy, so LVM_GETCOLUMNWIDTH still reports no
    // columns.
    if (columns.empty()) {
        columns.push_back(Column{static_cast<int>(client.right), {}});
    }
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    LONG top = 0;
    // The header height pushes the rows down; with LVS_NOCOLUMNHEADER the rows start at y = 0.
    if ((style & LVS_NOCOLUMNHEADER) == 0) {
        top = KZ_LIST_HEADER_HEIGHT;
        LONG x = 0;
        for (const Column& c : columns) {
            const RECT cell{x, 0, x + c.width, top};
            FillRect(dc, &cell, GetSysColorBrush(COLOR_BTNFACE));
            KzUserDrawEdge(dc, cell, true);
            KzUserDrawTextInside(dc, c.title, RECT{x + 4, 0, x + c.width - 4, top});
            x += c.width;
        }
    }
    for (std::size_t r = 0; r < s.rows.size(); ++r) {
        // For example, with a header, row 2 starts at KZ_LIST_HEADER_HEIGHT + 2 *
        // KZ_LIST_ROW_HEIGHT.
        const LONG y = top + static_cast<LONG>(r) * KZ_LIST_ROW_HEIGHT;
        LONG x = 0;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            // A row with fewer texts than columns shows blanks. Texts for columns beyond the
            // list's columns are kept but not drawn.
            const std::u16string& text = c < s.rows[r].texts.size() ? s.rows[r].texts[c] : u"";
            KzUserDrawTextInside(dc, text,
                                 RECT{x + 4, y, x + columns[c].width - 2, y + KZ_LIST_ROW_HEIGHT});
            x += columns[c].width;
        }
    }
    // The border is drawn last so it sits over the rows. Either WS_BORDER or WS_EX_CLIENTEDGE
    // selects it, drawn with false, unlike the header cells' true.
    if ((style & WS_BORDER) != 0 ||
        (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0) {
        KzUserDrawEdge(dc, client, false);
    }
}

}  // namespace

LRESULT KzListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // When no state comes back for this window and message, the message gets default handling.
    ListState* s = KzControlLifetime<ListState>(window, message);
    if (s == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // lParam is reinterpreted for every message but dereferenced only in the item cases.
    auto* item = reinterpret_cast<LVITEMW*>(lParam);
    switch (message) {
        case LVM_INSERTITEMW: {
            if (item == nullptr || item->iItem < 0) {
                return -1;
            }
            Row row;
            // The row is built from a copy with the column forced to 0, so iSubItem is ignored
            // here and the caller's struct stays unchanged.
            LVITEMW first = *item;
            first.iSubItem = 0;
            Apply(row, first);
            // A position past the end appends. For example, iItem 100 into 3 rows inserts at 3 and
            // returns 3, the index the row really got.
            const std::size_t at = std::min(static_cast<std::size_t>(item->iItem), s->rows.size());
            s->rows.insert(s->rows.begin() + static_cast<std::ptrdiff_t>(at), row);
            KzUserInvalidateTree(window);
            return static_cast<LRESULT>(at);
        }
        case LVM_SETITEMW:
            if (item == nullptr || item->iItem < 0 ||
                static_cast<std::size_t>(item->iItem) >= s->rows.size()) {
                return FALSE;
            }
            KzUserInvalidateTree(window);
            // TRUE or FALSE follows Apply: FALSE for an iSubItem outside 0..255.
            return Apply(s->rows[static_cast<std::size_t>(item->iItem)], *item) ? TRUE : FALSE;
        case LVM_GETITEMW: {
            if (item == nullptr || item->iItem < 0 ||
                static_cast<std::size_t>(item->iItem) >= s->rows.size() || item->iSubItem < 0) {
                return FALSE;
            }
            const Row& row = s->rows[static_cast<std::size_t>(item->iItem)];
            if ((item->mask & LVIF_PARAM) != 0) {
                item->lParam = row.param;
            }
            // A cchTextMax of 0 leaves pszText untouched. A sub-item beyond the row's texts copies
            // an empty text.
            if ((item->mask & LVIF_TEXT) != 0 && item->cchTextMax > 0) {
                const auto column = static_cast<std::size_t>(item->iSubItem);
                KzCopyTextCut(column < row.texts.size() ? row.texts[column] : u"", item->pszText,
                              static_cast<std::size_t>(item->cchTextMax));
            }
            return TRUE;
        }
        case LVM_DELETEITEM:
            // wParam is unsigned, so this one test rejects every out-of-range index.
            if (wParam >= s->rows.size()) {
                return FALSE;
            }
            s->rows.erase(s->rows.begin() + static_cast<std::ptrdiff_t>(wParam));
            KzUserInvalidateTree(window);
            return TRUE;
        case LVM_DELETEALLITEMS:
            s->rows.clear();
            KzUserInvalidateTree(window);
            return TRUE;
        case LVM_GETITEMCOUNT:
            return static_cast<LRESULT>(s->rows.size());
        case LVM_INSERTCOLUMNW: {
            const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
            // -1 for a null column or when 256 columns already exist.
            if (column == nullptr || s->columns.size() >= 256) {
                return -1;
            }
            Column added;
            if ((column->mask & LVCF_WIDTH) != 0) {
                added.width = std::max(column->cx, 0);
            }
            if ((column->mask & LVCF_TEXT) != 0 && column->pszText != nullptr) {
                added.title = KzWinWideView(column->pszText);
            }
            // wParam is the position; a position past the end appends.
            const std::size_t at = std::min(static_cast<std::size_t>(wParam), s->columns.size());
            s->columns.insert(s->columns.begin() + static_cast<std::ptrdiff_t>(at), added);
            KzUserInvalidateTree(window);
            return static_cast<LRESULT>(at);
        }
        case LVM_GETCOLUMNWIDTH:
            // An index out of range reports width 0.
            return wParam < s->columns.size() ? s->columns[wParam].width : 0;
        case WM_PAINT:
            Paint(window, *s);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}
