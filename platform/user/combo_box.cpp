// Combo boxes (drop-down lists). The user's choice raises CBN_SELCHANGE; a
// program's CB_SETCURSEL raises nothing, and answers CB_ERR for -1 (which
// clears the selection) or an index past the end.
#include <string>
#include <vector>

#include "platform/user/control_state.h"
#include "platform/win32/device_database.h"
#include "platform/win32/text_encoding.h"

namespace {

struct Item {
    std::u16string text;
    LPARAM data = 0;
};

struct ComboState {
    std::vector<Item> items;
    int selected = -1;
};

bool Valid(const ComboState& s, WPARAM index) {
    return static_cast<std::size_t>(index) < s.items.size();
}

void ShowSelection(HWND window, const ComboState& s) {
    const std::u16string text =
        s.selected >= 0 ? s.items[static_cast<std::size_t>(s.selected)].text : std::u16string();
    DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    KzUserInvalidateTree(window);
}

}  // namespace

LRESULT KzComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ComboState* s = KzControlLifetime<ComboState>(window, message);
    if (s == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case CB_ADDSTRING:
        case CB_INSERTSTRING: {
            if (lParam == 0) {
                return CB_ERR;
            }
            Item item{std::u16string(KzWinWideView(reinterpret_cast<LPCWSTR>(lParam))), 0};
            std::size_t at = s->items.size();
            if (message == CB_INSERTSTRING && static_cast<int>(wParam) != -1) {
                if (wParam > s->items.size()) {
                    return CB_ERR;
                }
                at = wParam;
            }
            s->items.insert(s->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
            if (s->selected >= static_cast<int>(at)) {
                ++s->selected;
            }
            return static_cast<LRESULT>(at);
        }
        case CB_DELETESTRING:
            if (!Valid(*s, wParam)) {
                return CB_ERR;
            }
            s->items.erase(s->items.begin() + static_cast<std::ptrdiff_t>(wParam));
            if (s->selected == static_cast<int>(wParam)) {
                s->selected = -1;
                ShowSelection(window, *s);
            } else if (s->selected > static_cast<int>(wParam)) {
                --s->selected;
            }
            return static_cast<LRESULT>(s->items.size());
        case CB_RESETCONTENT:
            s->items.clear();
            s->selected = -1;
            ShowSelection(window, *s);
            return 0;
        case CB_GETCOUNT:
            return static_cast<LRESULT>(s->items.size());
        case CB_GETCURSEL:
            return s->selected;
        case CB_SETCURSEL:
            if (!Valid(*s, wParam)) {
                s->selected = -1;
                ShowSelection(window, *s);
                return CB_ERR;
            }
            s->selected = static_cast<int>(wParam);
            ShowSelection(window, *s);
            return s->selected;
        case CB_GETLBTEXTLEN:
            return Valid(*s, wParam) ? static_cast<LRESULT>(s->items[wParam].text.size()) : CB_ERR;
        case CB_GETLBTEXT: {
            if (!Valid(*s, wParam) || lParam == 0) {
                return CB_ERR;
            }
            // The caller's buffer holds CB_GETLBTEXTLEN + 1 characters, as on Windows.
            const std::u16string& text = s->items[wParam].text;
            auto* out = reinterpret_cast<LPWSTR>(lParam);
            std::copy(text.begin(), text.end(), out);
            out[text.size()] = 0;
            return static_cast<LRESULT>(text.size());
        }
        case CB_GETITEMDATA:
            return Valid(*s, wParam) ? s->items[wParam].data : CB_ERR;
        case CB_SETITEMDATA:
            if (!Valid(*s, wParam)) {
                return CB_ERR;
            }
            s->items[wParam].data = lParam;
            return TRUE;
        case CB_FINDSTRINGEXACT: {
            if (lParam == 0) {
                return CB_ERR;
            }
            const std::string wanted = KzWinNarrow(reinterpret_cast<LPCWSTR>(lParam));
            const std::size_t n = s->items.size();
            // The search starts after the given index and wraps; without case.
            const std::size_t first =
                static_cast<int>(wParam) == -1 || wParam >= n ? 0 : wParam + 1;
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t i = (first + k) % n;
                if (KzWinEqualNoCase(KzWinNarrow(s->items[i].text.c_str()), wanted)) {
                    return static_cast<LRESULT>(i);
                }
            }
            return CB_ERR;
        }
        case KZ_UI_CHOOSE:
            // The user picks an item from the list: a change raises CBN_SELCHANGE.
            if (!Valid(*s, wParam) || !IsWindowEnabled(window)) {
                return FALSE;
            }
            s->selected = static_cast<int>(wParam);
            ShowSelection(window, *s);
            KzUserNotifyCommand(window, CBN_SELCHANGE);
            return TRUE;
        case WM_LBUTTONDOWN:
            SetFocus(window);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}
