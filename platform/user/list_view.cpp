// List views: rows of texts (one per column) with an item parameter; a
// program's calls raise nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/user/control_state.h"
#include "platform/win32/text_encoding.h"

namespace {

struct Row {
    std::vector<std::u16string> texts{1};
    LPARAM param = 0;
};

struct ListState {
    std::vector<Row> rows;
};

// Sets what the item names in a row; false for a column out of reach.
bool Apply(Row& row, const LVITEMW& item) {
    if (item.iSubItem < 0 || item.iSubItem > 255) {
        return false;
    }
    const auto column = static_cast<std::size_t>(item.iSubItem);
    if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr) {
        if (row.texts.size() <= column) {
            row.texts.resize(column + 1);
        }
        row.texts[column] = KzWinWideView(item.pszText);
    }
    if ((item.mask & LVIF_PARAM) != 0 && column == 0) {
        row.param = item.lParam;
    }
    return true;
}

}  // namespace

LRESULT KzListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ListState* s = KzControlLifetime<ListState>(window, message);
    if (s == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* item = reinterpret_cast<LVITEMW*>(lParam);
    switch (message) {
        case LVM_INSERTITEMW: {
            if (item == nullptr || item->iItem < 0) {
                return -1;
            }
            Row row;
            LVITEMW first = *item;
            first.iSubItem = 0;
            Apply(row, first);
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
            if ((item->mask & LVIF_TEXT) != 0 && item->cchTextMax > 0) {
                const auto column = static_cast<std::size_t>(item->iSubItem);
                KzCopyTextCut(column < row.texts.size() ? row.texts[column] : u"", item->pszText,
                              static_cast<std::size_t>(item->cchTextMax));
            }
            return TRUE;
        }
        case LVM_DELETEITEM:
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
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}
