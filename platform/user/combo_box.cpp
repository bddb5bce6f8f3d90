// Combo boxes (drop-down lists). The user's choice raises CBN_SELCHANGE; a
// program's CB_SETCURSEL raises nothing, and answers CB_ERR for -1 (which
// clears the selection) or an index past the end. A drop-down kind's window
// is its selection field (KZ_COMBO_FIELD_HEIGHT high); the height it was made
// with is its list's. It paints itself as Windows' classic combo box: a
// sunken edge, the selected item's text (highlighted while a drop-down list
// has the focus) and the drop-down button.
#include <string>
#include <vector>

#include "platform/user/control_painting.h"
#include "platform/user/control_state.h"
#include "platform/user/frame_controls.h"
#include "platform/win32/device_database.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/user_window_state.h"

namespace {

// One list entry: its text as UTF-16 and the caller's value that CB_SETITEMDATA stores and
// CB_GETITEMDATA answers, 0 until it is set.
struct Item {
    std::u16string text;
    LPARAM data = 0;
};

// The state that KzControlLifetime keeps behind the window's first extra bytes. selected is an
// index into items, or -1 for none, and every message that inserts or erases items moves it so it
// keeps naming the same item.
struct ComboState {
    std::vector<Item> items;
    int selected = -1;
    int listHeight = 0;  // the height asked for beyond the field
};

// The low two style bits give the kind. CBS_DROPDOWN and CBS_DROPDOWNLIST get the drop-down button
// and the fixed-height field, while any other kind gets no button.
bool DropsDown(HWND window) {
    const auto kind = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & 0x3;
    return kind == CBS_DROPDOWN || kind == CBS_DROPDOWNLIST;
}

// The field's parts in client coordinates.
COMBOBOXINFO Parts(HWND window) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof(COMBOBOXINFO);
    RECT client{};
    GetClientRect(window, &client);
    info.hwndCombo = window;
    info.hwndItem = window;
    if (DropsDown(window)) {
        // For a client 120 wide and 19 high, left = 120 - 2 - 17 = 101, so the button is {101, 2,
        // 118, 17} and the item is {3, 3, 100, 16}. The max calls keep every rectangle from
        // turning inside out when the window is narrower than the button.
        const LONG left = std::max<LONG>(2, client.right - 2 - KZ_SCROLL_BAR_SIZE);
        info.rcButton = RECT{left, 2, std::max<LONG>(left, client.right - 2),
                             std::max<LONG>(2, client.bottom - 2)};
        info.rcItem = RECT{3, 3, std::max<LONG>(3, left - 1), std::max<LONG>(3, client.bottom - 3)};
    } else {
        // A simple box has no button, so rcButton stays empty; its item still keeps to the field's
        // height when the window is taller.
        info.stateButton = STATE_SYSTEM_INVISIBLE;
        info.rcItem =
            RECT{3, 3, std::max<LONG>(3, client.right - 3),
                 std::max<LONG>(3, std::min<LONG>(client.bottom, KZ_COMBO_FIELD_HEIGHT) - 3)};
    }
    return info;
}

// Paints in layers: a face-colour fill when disabled, the sunken outer edge, an inner
// grey-and-face edge, the item's highlight or grey text colour, the selected text, then the
// button. The order matters because each layer covers part of the one before it.
void Paint(HWND window, const ComboState& s) {
    const KzUserPainting painting(window);
    HDC dc = painting.dc;
    // BeginPaint gave no device context, and in that case KzUserPainting also skips EndPaint.
    if (dc == nullptr) {
        return;
    }
    const COMBOBOXINFO parts = Parts(window);
    const bool enabled = IsWindowEnabled(window) != FALSE;
    const bool focused = GetFocus() == window;
    const RECT inner{2, 2, painting.client.right - 2, painting.client.bottom - 2};
    if (!enabled) {
        KzUserFillSysColour(dc, inner.left, inner.top, inner.right, inner.bottom, COLOR_BTNFACE);
    }
    KzUserDrawEdge(dc, painting.client, false);
    KzUserDrawEdgeColours(dc, RECT{1, 1, painting.client.right - 1, painting.client.bottom - 1},
                          COLOR_GRAYTEXT, COLOR_BTNFACE);
    const RECT item = parts.rcItem;
    // Only a drop-down list shows its item highlighted, and only while it is enabled and has the
    // focus. WM_SETFOCUS, WM_KILLFOCUS and WM_ENABLE invalidate the window so this look is
    // redrawn.
    const bool highlighted =
        enabled && focused &&
        (static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & 0x3) == CBS_DROPDOWNLIST;
    if (highlighted) {
        KzUserFillSysColour(dc, item.left, item.top, item.right, item.bottom, COLOR_HIGHLIGHT);
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else if (!enabled) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    // TRANSPARENT keeps the highlight fill, or the face colour of a disabled box, behind the text.
    SetBkMode(dc, TRANSPARENT);
    if (s.selected >= 0) {
        // The text is inset one pixel on each side of the item and cut at its end to fit.
        KzUserDrawTextInside(dc, s.items[static_cast<std::size_t>(s.selected)].text,
                             RECT{item.left + 1, item.top, item.right - 1, item.bottom});
    }
    if (parts.stateButton != STATE_SYSTEM_INVISIBLE) {
        RECT button = parts.rcButton;
        DrawFrameControl(dc, &button, DFC_SCROLL,
                         DFCS_SCROLLCOMBOBOX | (enabled ? 0 : DFCS_INACTIVE));
    }
}

// WPARAM is unsigned, so an index of -1 arrives as the largest value and fails here like any index
// past the end.
bool Valid(const ComboState& s, WPARAM index) {
    return static_cast<std::size_t>(index) < s.items.size();
}

// Mirrors the selection into the window text, empty when there is none, so GetWindowText reads the
// chosen item. The text goes straight to DefWindowProcW, and then the tree is invalidated to
// repaint the field.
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
        // KzControlLifetime has already made the state by this point. The scroll styles are taken
        // off so the field gets no bars of its own.
        case WM_NCCREATE: {
            // The bars of a combo box's style are its list's.
            const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
            SetWindowLongPtrW(window, GWL_STYLE,
                              static_cast<LONG_PTR>(style & ~(WS_VSCROLL | WS_HSCROLL)));
            return DefWindowProcW(window, message, wParam, lParam);
        }
        case WM_CREATE: {
            RECT client{};
            GetClientRect(window, &client);
            // A drop-down made 150 high keeps listHeight = 150 - 19 = 131 and is shrunk to the
            // 19-pixel field; its width stays the client's.
            if (DropsDown(window) && client.bottom != KZ_COMBO_FIELD_HEIGHT) {
                s->listHeight = std::max<LONG>(client.bottom - KZ_COMBO_FIELD_HEIGHT, 0);
                SetWindowPos(window, nullptr, 0, 0, client.right, KZ_COMBO_FIELD_HEIGHT,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return DefWindowProcW(window, message, wParam, lParam);
        }
        case CB_GETCOMBOBOXINFO:
            return GetComboBoxInfo(window, reinterpret_cast<PCOMBOBOXINFO>(lParam));
        case WM_PAINT:
            Paint(window, *s);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE:
            InvalidateRect(window, nullptr, TRUE);
            return DefWindowProcW(window, message, wParam, lParam);
        case CB_ADDSTRING:
        case CB_INSERTSTRING: {
            if (lParam == 0) {
                return CB_ERR;
            }
            Item item{std::u16string(KzWinWideView(reinterpret_cast<LPCWSTR>(lParam))), 0};
            std::size_t at = s->items.size();
            // An insert at -1 appends like CB_ADDSTRING. An index equal to the count also appends,
            // and one beyond it is refused.
            if (message == CB_INSERTSTRING && static_cast<int>(wParam) != -1) {
                if (wParam > s->items.size()) {
                    return CB_ERR;
                }
                at = wParam;
            }
            s->items.insert(s->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
            // An item inserted at or before the selection pushes it down: with selected at 2,
            // inserting at 1 makes it 3.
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
            // Deleting the selected item clears the selection and the field text, and deleting one
            // before it moves the selection up by one. The answer is the count left.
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
        // -1, or an index past the end, clears the selection and the field and still answers
        // CB_ERR. None of these paths notifies the parent.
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
            // The length is in UTF-16 units, without the terminating zero.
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
            // Both sides are narrowed and then compared without case by KzWinEqualNoCase.
            const std::string wanted = KzWinNarrow(reinterpret_cast<LPCWSTR>(lParam));
            const std::size_t n = s->items.size();
            // The search starts after the given index and wraps; without case.
            const std::size_t first =
                static_cast<int>(wParam) == -1 || wParam >= n ? 0 : wParam + 1;
            for (std::size_t k = 0; k < n; ++k) {
                // With 3 items and wParam 1 the order is 2, 0, 1. An empty list runs no loop and
                // answers CB_ERR, so the modulo never sees zero.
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
            // Every valid choice on an enabled box sets the selection and notifies, even when that
            // index is already selected. The FALSE answer above leaves everything as it was.
            s->selected = static_cast<int>(wParam);
            ShowSelection(window, *s);
            KzUserNotifyCommand(window, CBN_SELCHANGE);
            return TRUE;
        case WM_LBUTTONDOWN:
            // A click only takes the focus, which repaints the field through WM_SETFOCUS; choosing
            // an item comes only through KZ_UI_CHOOSE.
            SetFocus(window);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// The rectangles are recomputed from the current size and given in client coordinates; hwndList
// stays null.
BOOL GetComboBoxInfo(HWND combo, PCOMBOBOXINFO info) {
    if (info == nullptr || info->cbSize != sizeof(COMBOBOXINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only a combo box's extra bytes hold a combo box's state.
    const auto record = kz_win_user::FindWindow(combo);
    if (!record || !KzWinEqualNoCase(record->className, "ComboBox") ||
        KzControlState<ComboState>(combo) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *info = Parts(combo);
    return TRUE;
}
