// Edit box, check box and list view adapters.
#include "controlpanel/widgets/kz_basic_adapters.h"

#include <algorithm>

#include "platform/user/controls.h"
#include "platform/user/dialogs.h"

// The buddy is looked up once, here. An up-down created or re-buddied afterwards is not seen by
// Enable, Show or HandleMessage.
KzHWNDEditBoxAdapter::KzHWNDEditBoxAdapter(HWND control)
    : KzHWNDCtrlAdapter(control), buddy_(FindBuddy(control)) {}

// Every sibling under the edit box's parent is asked for its buddy with UDM_GETBUDDY, whatever its
// class. The first one that names this edit box, other than the edit itself, is the buddy. A dead
// edit box or no match gives null.
HWND KzHWNDEditBoxAdapter::FindBuddy(HWND edit) {
    if (!IsWindow(edit)) {
        return nullptr;
    }
    HWND parent = GetParent(edit);
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (reinterpret_cast<HWND>(SendMessageW(child, UDM_GETBUDDY, 0, 0)) == edit &&
            child != edit) {
            return child;
        }
    }
    return nullptr;
}

// This returns 0 when Live yields no window.
int KzHWNDEditBoxAdapter::GetValue() {
    HWND w = Live();
    if (w == nullptr) {
        return 0;
    }
    BOOL translated = FALSE;
    // The value is read through the parent by control id, as signed. Text that is not a number,
    // such as "abc" or an empty box, leaves translated FALSE and reads as 0.
    const UINT value = GetDlgItemInt(GetParent(w), GetDlgCtrlID(w), &translated, TRUE);
    return translated ? static_cast<int>(value) : 0;
}

void KzHWNDEditBoxAdapter::SetValue(int value) {
    HWND w = Live();
    // The write is skipped when the value already reads the same. Because "abc" reads as 0,
    // SetValue(0) leaves such text in place.
    if (w != nullptr && value != GetValue()) {
        SetDlgItemInt(GetParent(w), GetDlgCtrlID(w), static_cast<UINT>(value), TRUE);
    }
}

// The edit box itself is handled by the base class first. The buddy follows only while it is still
// a live window.
void KzHWNDEditBoxAdapter::Enable(bool enable) {
    KzHWNDCtrlAdapter::Enable(enable);
    if (buddy_ != nullptr && IsWindow(buddy_)) {
        EnableWindow(buddy_, enable ? TRUE : FALSE);
    }
}

void KzHWNDEditBoxAdapter::Show(bool show) {
    KzHWNDCtrlAdapter::Show(show);
    if (buddy_ != nullptr && IsWindow(buddy_)) {
        ShowWindow(buddy_, show ? SW_SHOW : SW_HIDE);
    }
}

bool KzHWNDEditBoxAdapter::HandleMessage(UINT message, WPARAM, LPARAM, LRESULT*) {
    if (message == WM_KILLFOCUS && buddy_ != nullptr && IsWindow(buddy_)) {
        // UDM_GETRANGE packs the two range ends into the high and low words as signed 16-bit
        // values. Taking the min and max copes with either order: for a range of 100 and 0, a
        // value of 150 becomes 100 and -5 becomes 0.
        const auto range = static_cast<DWORD>(SendMessageW(buddy_, UDM_GETRANGE, 0, 0));
        const int low = static_cast<short>(HIWORD(range));
        const int high = static_cast<short>(LOWORD(range));
        const int value = GetValue();
        SetValue(std::clamp(value, std::min(low, high), std::max(low, high)));
        // The changed notification fires on every focus loss that has a live buddy, even when
        // clamping did not change the value.
        FireChanged(0);
    }
    // This returns false in every case, including after a clamp.
    return false;
}

// Only BST_CHECKED reads as 1, so an indeterminate check box reads as 0.
int KzHWNDToggleAdapter::GetValue() {
    HWND w = Live();
    return w != nullptr && SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

void KzHWNDToggleAdapter::SetValue(int value) {
    HWND w = Live();
    // The value is normalised before comparing: any positive value means checked, and zero or a
    // negative value means unchecked. For example, SetValue(5) on a box already checked neither
    // sends a message nor fires changed.
    if (w == nullptr || (value > 0 ? 1 : 0) == GetValue()) {
        return;
    }
    SendMessageW(w, BM_SETCHECK, value > 0 ? BST_CHECKED : BST_UNCHECKED, 0);
    FireChanged(0);
}

// This returns 0 when there is no live window and for any unknown op.
int KzHWNDListViewAdapter::Command(int op, int index, int arg, int, int, std::uintptr_t param,
                                   std::uintptr_t) {
    HWND w = Live();
    if (w == nullptr) {
        return 0;
    }
    switch (op) {
        case KZ_LIST_INSERT: {
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            // A negative index is turned into the current item count, which appends the new item
            // at the end.
            item.iItem =
                index >= 0 ? index : static_cast<int>(SendMessageW(w, LVM_GETITEMCOUNT, 0, 0));
            item.lParam = static_cast<LPARAM>(param);
            // LVM_INSERTITEMW answers the new index or -1, and that is folded into 1 or 0.
            return SendMessageW(w, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)) >= 0 ? 1
                                                                                             : 0;
        }
        case KZ_LIST_DELETE:
            if (index < 0) {
                return SendMessageW(w, LVM_DELETEALLITEMS, 0, 0) > 0 ? 1 : 0;
            }
            // A non-zero answer from the list view means the delete succeeded, which gives 1.
            return SendMessageW(w, LVM_DELETEITEM, static_cast<WPARAM>(index), 0) > 0 ? 1 : 0;
        case KZ_LIST_READ_PARAM: {
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            item.iItem = index;
            const LRESULT answer =
                SendMessageW(w, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            // The lParam is written only when the read succeeded and a destination pointer was
            // given. The raw answer of the message is returned either way.
            if (answer != 0 && param != 0) {
                *reinterpret_cast<LPARAM*>(param) = item.lParam;
            }
            return static_cast<int>(answer);
        }
        case KZ_LIST_SET_TEXT: {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = index;
            item.iSubItem = arg;
            // For this op, param carries the text pointer and arg the column, while index picks
            // the row.
            item.pszText = reinterpret_cast<LPWSTR>(param);
            return static_cast<int>(
                SendMessageW(w, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        }
        case KZ_LIST_FIND: {
            const auto count = static_cast<int>(SendMessageW(w, LVM_GETITEMCOUNT, 0, 0));
            // The scan runs in index order, and the first item whose lParam equals param wins.
            for (int i = 0; i < count; ++i) {
                LVITEMW item{};
                item.mask = LVIF_PARAM;
                item.iItem = i;
                if (SendMessageW(w, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != 0 &&
                    static_cast<std::uintptr_t>(item.lParam) == param) {
                    return i;
                }
            }
            return 0;
        }
        default:
            return 0;
    }
}
