// Combo box widget operations over the CB_ messages.
#include "controlpanel/widgets/kz_combo_adapter.h"

#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"

// This answers -1 when there is no live window and when nothing is selected, since CB_GETCURSEL
// answers CB_ERR then.
int KzHWNDComboBoxAdapter::GetValue() {
    HWND w = Live();
    if (w == nullptr) {
        return -1;
    }
    const LRESULT selected = SendMessageW(w, CB_GETCURSEL, 0, 0);
    return selected < 0 ? -1 : static_cast<int>(selected);
}

void KzHWNDComboBoxAdapter::SetValue(int value) {
    HWND w = Live();
    // An unchanged value returns early, sending no message and firing no changed notification.
    if (w == nullptr || value == GetValue()) {
        return;
    }
    const LRESULT answer = SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(value), 0);
    // Changed fires only when CB_SETCURSEL reports success. The combo box is repainted either way.
    if (answer != CB_ERR) {
        FireChanged(0);
    }
    InvalidateRect(w, nullptr, TRUE);
}

int KzHWNDComboBoxAdapter::Command(int op, int index, int arg, int, int, std::uintptr_t param,
                                   std::uintptr_t data) {
    HWND w = Live();
    if (w == nullptr) {
        // With no live window, KZ_COMBO_FIND answers -1 so that it cannot be taken for index 0,
        // and every other op answers 0.
        return op == KZ_COMBO_FIND ? -1 : 0;
    }
    // param carries the text pointer for insert, rename and find-by-text, and the output buffer
    // for read.
    const auto text = reinterpret_cast<const WCHAR*>(param);
    switch (op) {
        case KZ_COMBO_INSERT: {
            // The item data is stored at the position the combo box reports, which can differ from
            // index, for example when index is -1 and the entry is appended.
            const LRESULT at = SendMessageW(w, CB_INSERTSTRING, static_cast<WPARAM>(index),
                                            reinterpret_cast<LPARAM>(text));
            if (at < 0) {
                return 0;
            }
            SendMessageW(w, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(data));
            return 1;
        }
        case KZ_COMBO_DELETE:
            // A negative index clears the whole list, and this always answers 1.
            if (index < 0) {
                SendMessageW(w, CB_RESETCONTENT, 0, 0);
                return 1;
            }
            return SendMessageW(w, CB_DELETESTRING, static_cast<WPARAM>(index), 0) >= 0 ? 1 : 0;
        case KZ_COMBO_READ: {
            // param is a buffer of arg characters. It is emptied first, so a read that fails or
            // does not fit leaves an empty string.
            auto* out = reinterpret_cast<WCHAR*>(param);
            if (out != nullptr && arg > 0) {
                out[0] = 0;
            }
            const LRESULT length = SendMessageW(w, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
            if (length < 0) {
                return 0;
            }
            // The text is copied only when it fits together with its terminator. For example, a
            // five-character entry needs arg of at least 6, and with an arg of 5 the buffer stays
            // empty while the call still answers 1.
            if (out != nullptr && arg > 0 && length + 1 <= arg) {
                SendMessageW(w, CB_GETLBTEXT, static_cast<WPARAM>(index),
                             reinterpret_cast<LPARAM>(out));
            }
            // Here data is a pointer that receives the entry's item data.
            if (data != 0) {
                *reinterpret_cast<std::uintptr_t*>(data) = static_cast<std::uintptr_t>(
                    SendMessageW(w, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
            }
            return 1;
        }
        case KZ_COMBO_RENAME: {
            // The item data is read before the delete, because deleting the entry discards it.
            const LRESULT length = SendMessageW(w, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
            if (length < 0) {
                return 0;
            }
            const LPARAM itemData = SendMessageW(w, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
            // The entry is deleted and inserted again: the selection on it is
            // kept (deleting the selected entry would leave none selected).
            const bool wasSelected = SendMessageW(w, CB_GETCURSEL, 0, 0) == index;
            SendMessageW(w, CB_DELETESTRING, static_cast<WPARAM>(index), 0);
            const LRESULT at = SendMessageW(w, CB_INSERTSTRING, static_cast<WPARAM>(index),
                                            reinterpret_cast<LPARAM>(text));
            if (at >= 0) {
                SendMessageW(w, CB_SETITEMDATA, static_cast<WPARAM>(at), itemData);
                if (wasSelected) {
                    SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
                }
            }
            // Rename answers 0 in every case, whether or not the insert succeeded.
            return 0;
        }
        case KZ_COMBO_SET_DATA:
            // This op takes the new item data from param, not from data.
            return SendMessageW(w, CB_SETITEMDATA, static_cast<WPARAM>(index),
                                static_cast<LPARAM>(param)) != CB_ERR
                       ? 1
                       : 0;
        case KZ_COMBO_COUNT: {
            const LRESULT count = SendMessageW(w, CB_GETCOUNT, 0, 0);
            return count < 0 ? 0 : static_cast<int>(count);
        }
        case KZ_COMBO_FIND: {
            // A non-zero index selects a search by item data, in index order, giving -1 when there
            // is no match. A zero index searches for the exact text instead.
            if (index != 0) {
                const LRESULT count = SendMessageW(w, CB_GETCOUNT, 0, 0);
                for (LRESULT i = 0; i < count; ++i) {
                    if (static_cast<std::uintptr_t>(
                            SendMessageW(w, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == data) {
                        return static_cast<int>(i);
                    }
                }
                return -1;
            }
            // A start of -1 makes CB_FINDSTRINGEXACT search the whole list from the beginning.
            const LRESULT found = SendMessageW(w, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                               reinterpret_cast<LPARAM>(text));
            return found < 0 ? -1 : static_cast<int>(found);
        }
        default:
            return 0;
    }
}
