// Tab controls. TCM_SETCURSEL raises nothing; the user's click on another tab
// raises TCN_SELCHANGING (an answer of TRUE keeps the old tab) and then
// TCN_SELCHANGE. The control paints its row of tabs (the selected one raised
// and joined to the body) over the parent's background, and the body's
// raised frame below it.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/control_painting.h"
#include "platform/user/control_state.h"
#include "platform/win32/text_encoding.h"

namespace {

// The text is kept as given; mnemonic markers are stripped only when the tab is painted.
struct Tab {
    std::u16string text;
    LPARAM param = 0;
};

struct TabState {
    std::vector<Tab> tabs;
    // -1 means no tab is selected; any other value indexes `tabs`.
    int selected = -1;
};

void Apply(Tab& tab, const TCITEMW& item) {
    // A null text pointer leaves the old text, even when TCIF_TEXT is set.
    if ((item.mask & TCIF_TEXT) != 0 && item.pszText != nullptr) {
        tab.text = KzWinWideView(item.pszText);
    }
    if ((item.mask & TCIF_PARAM) != 0) {
        tab.param = item.lParam;
    }
}

// Painting order matters: the body first, then the unselected tabs, then the selected tab last so
// it overlaps its neighbours. The body starts at row - 2, so its top edge runs under the tabs.
void Paint(HWND window, const TabState& s) {
    const KzUserPainting painting(window);
    HDC dc = painting.dc;
    if (dc == nullptr) {
        return;
    }
    const RECT client = painting.client;
    const LONG row = KZ_TAB_ROW_HEIGHT;
    const RECT body{0, row - 2, client.right, client.bottom};
    FillRect(dc, &body, GetSysColorBrush(COLOR_BTNFACE));
    KzUserDrawEdge(dc, body, true);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    LONG x = 2;
    RECT selected{};
    std::u16string selectedText;
    for (std::size_t i = 0; i < s.tabs.size(); ++i) {
        const std::u16string text = KzUserWithoutMnemonic(s.tabs[i].text);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        // Width is the text width plus 12, but at least 40: text 20 px wide gives a 40 px tab,
        // text 50 px wide gives 62. Tabs run left to right from x = 2.
        const LONG width = std::max<LONG>(size.cx + 12, 40);
        const RECT tab{x, 2, x + width, row - 1};
        if (static_cast<int>(i) == s.selected) {
            // The selected tab is widened by 2 px on each side and spans the full row.
            selected = RECT{x - 2, 0, x + width + 2, row};
            selectedText = text;
        } else {
            FillRect(dc, &tab, GetSysColorBrush(COLOR_BTNFACE));
            KzUserDrawEdge(dc, tab, true);
            KzUserDrawTextInside(dc, text, RECT{tab.left + 6, tab.top, tab.right - 2, tab.bottom});
        }
        x += width;
    }
    // The selected tab over its neighbours, open toward the body.
    if (selected.right > selected.left) {
        FillRect(dc, &selected, GetSysColorBrush(COLOR_BTNFACE));
        // The edge is drawn one pixel lower, and the `open` strip then covers its bottom line with
        // the face colour, joining the tab to the body.
        KzUserDrawEdge(dc, RECT{selected.left, selected.top, selected.right, selected.bottom + 1},
                       true);
        const RECT open{selected.left + 1, selected.bottom - 2, selected.right - 1,
                        selected.bottom + 1};
        FillRect(dc, &open, GetSysColorBrush(COLOR_BTNFACE));
        KzUserDrawTextInside(
            dc, selectedText,
            RECT{selected.left + 8, selected.top, selected.right - 2, selected.bottom - 1});
    }
}

}  // namespace

LRESULT KzTabControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // When this yields no state, the message is passed to DefWindowProcW untouched.
    TabState* s = KzControlLifetime<TabState>(window, message);
    if (s == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    const auto index = static_cast<std::size_t>(wParam);
    switch (message) {
        case TCM_INSERTITEMW: {
            if (lParam == 0) {
                return -1;
            }
            Tab tab;
            Apply(tab, *reinterpret_cast<const TCITEMW*>(lParam));
            // An index past the end appends. The return value is the index actually used.
            const std::size_t at = std::min(index, s->tabs.size());
            s->tabs.insert(s->tabs.begin() + static_cast<std::ptrdiff_t>(at), tab);
            // The first tab into an empty control becomes selected. An insert at or before the
            // selection shifts it: with tab 1 selected, an insert at 0 makes the selection 2.
            if (s->selected < 0) {
                s->selected = 0;  // the first tab is selected
            } else if (s->selected >= static_cast<int>(at) && s->tabs.size() > 1) {
                ++s->selected;
            }
            KzUserInvalidateTree(window);
            return static_cast<LRESULT>(at);
        }
        case TCM_SETITEMW:
            if (index >= s->tabs.size() || lParam == 0) {
                return FALSE;
            }
            Apply(s->tabs[index], *reinterpret_cast<const TCITEMW*>(lParam));
            KzUserInvalidateTree(window);
            return TRUE;
        case TCM_GETITEMW: {
            if (index >= s->tabs.size() || lParam == 0) {
                return FALSE;
            }
            auto* item = reinterpret_cast<TCITEMW*>(lParam);
            if ((item->mask & TCIF_PARAM) != 0) {
                item->lParam = s->tabs[index].param;
            }
            if ((item->mask & TCIF_TEXT) != 0 && item->cchTextMax > 0) {
                // Text is copied only into a buffer with a positive size, cut to cchTextMax.
                KzCopyTextCut(s->tabs[index].text, item->pszText,
                              static_cast<std::size_t>(item->cchTextMax));
            }
            return TRUE;
        }
        case TCM_DELETEITEM:
            if (index >= s->tabs.size()) {
                return FALSE;
            }
            s->tabs.erase(s->tabs.begin() + static_cast<std::ptrdiff_t>(index));
            // Deleting the selected tab leaves no selection (-1) rather than picking a neighbour.
            // Deleting a tab before it shifts the selection down by one.
            if (s->selected == static_cast<int>(index)) {
                s->selected = -1;
            } else if (s->selected > static_cast<int>(index)) {
                --s->selected;
            }
            KzUserInvalidateTree(window);
            return TRUE;
        case TCM_DELETEALLITEMS:
            s->tabs.clear();
            s->selected = -1;
            KzUserInvalidateTree(window);
            return TRUE;
        case TCM_GETITEMCOUNT:
            return static_cast<LRESULT>(s->tabs.size());
        case TCM_GETCURSEL:
            return s->selected;
        case TCM_SETCURSEL: {
            if (index >= s->tabs.size()) {
                return -1;
            }
            // Returns the previous selection, possibly -1. No notification is raised, even when
            // the index is already selected.
            const int previous = s->selected;
            s->selected = static_cast<int>(index);
            KzUserInvalidateTree(window);
            return previous;
        }
        case TCM_ADJUSTRECT: {
            auto* rect = reinterpret_cast<RECT*>(lParam);
            if (rect != nullptr) {
                // TRUE: the window's rectangle for a display area; FALSE the other way.
                const int sign = wParam != 0 ? -1 : 1;
                // FALSE shrinks a window rectangle to its display area: {0, 0, 200, 150} becomes
                // {2, KZ_TAB_ROW_HEIGHT, 198, 148}. TRUE grows a display area by the same amounts.
                rect->left += sign * 2;
                rect->right -= sign * 2;
                rect->top += sign * KZ_TAB_ROW_HEIGHT;
                rect->bottom -= sign * 2;
            }
            return 0;
        }
        case WM_PAINT:
            Paint(window, *s);
            return 0;
        case KZ_UI_CLICK_TAB:
            // An out-of-range index, a disabled control or a click on the current tab returns
            // FALSE without notifying.
            if (index >= s->tabs.size() || !IsWindowEnabled(window) ||
                static_cast<int>(index) == s->selected) {
                return FALSE;
            }
            if (KzUserNotify(window, TCN_SELCHANGING) != 0) {
                return FALSE;  // the parent keeps the old tab
            }
            // The selection changes before TCN_SELCHANGE is sent, so a parent reading
            // TCM_GETCURSEL in its handler sees the new tab.
            s->selected = static_cast<int>(index);
            KzUserInvalidateTree(window);
            KzUserNotify(window, TCN_SELCHANGE);
            return TRUE;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}
