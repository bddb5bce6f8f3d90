// Tab control widget: pages' tabs shown and hidden in their saved order.
#include "controlpanel/widgets/kz_tab_adapter.h"

#include "platform/user/controls.h"

namespace {

// Treats a tab's lParam as its page's window and answers that window's control id. If the value is
// not a live window, the answer is 0.
int PageId(LPARAM page) {
    HWND window = reinterpret_cast<HWND>(page);
    return window != nullptr && IsWindow(window) ? GetDlgCtrlID(window) : 0;
}

}  // namespace

// Copies every tab's text (up to 255 characters) and page value, in tab order. saved_ therefore
// holds the construction order that later reinsertions follow.
KzHWNDTabAdapter::KzHWNDTabAdapter(HWND control) : KzHWNDCtrlAdapter(control) {
    for (int i = 0, n = CurrentCount(); i < n; ++i) {
        WCHAR text[256] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(control, TCM_GETITEMW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item));
        saved_.push_back({item.lParam, text});
    }
}

int KzHWNDTabAdapter::CurrentCount() const {
    HWND w = Live();
    // Without a live control the count is 0, so every loop over the current tabs runs no steps.
    return w != nullptr ? static_cast<int>(SendMessageW(w, TCM_GETITEMCOUNT, 0, 0)) : 0;
}

// If the message fails, item stays zeroed and 0 is returned.
LPARAM KzHWNDTabAdapter::CurrentPage(int index) const {
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    SendMessageW(Live(), TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return item.lParam;
}

int KzHWNDTabAdapter::CurrentIndexOf(int pageId) const {
    // The first tab whose page has that id wins. The answer is -1 when no tab has it.
    for (int i = 0, n = CurrentCount(); i < n; ++i) {
        if (PageId(CurrentPage(i)) == pageId) {
            return i;
        }
    }
    return -1;
}

int KzHWNDTabAdapter::SavedIndexOf(int pageId) const {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
        if (PageId(saved_[i].page) == pageId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int KzHWNDTabAdapter::GetValue() {
    HWND w = Live();
    // TCM_GETCURSEL answers -1 when no tab is selected. Without a window the answer is 0.
    return w != nullptr ? static_cast<int>(SendMessageW(w, TCM_GETCURSEL, 0, 0)) : 0;
}

void KzHWNDTabAdapter::SetValue(int value) {
    if (HWND w = Live()) {
        SendMessageW(w, TCM_SETCURSEL, static_cast<WPARAM>(value), 0);
    }
}

void KzHWNDTabAdapter::Show(bool show) {
    HWND w = Live();
    if (w == nullptr) {
        return;
    }
    if (show) {
        const int selected = GetValue();
        // Guards against -1 (no selection) and against an index past the current tabs.
        if (selected >= 0 && selected < CurrentCount()) {
            if (HWND page = reinterpret_cast<HWND>(CurrentPage(selected)); IsWindow(page)) {
                ShowWindow(page, SW_SHOW);
            }
        }
    } else {
        // Every saved page is hidden, including pages whose tabs are currently removed.
        for (const Saved& s : saved_) {
            if (HWND page = reinterpret_cast<HWND>(s.page); IsWindow(page)) {
                ShowWindow(page, SW_HIDE);
            }
        }
    }
    KzHWNDCtrlAdapter::Show(show);
}

int KzHWNDTabAdapter::Command(int op, int index, int arg, int, int, std::uintptr_t,
                              std::uintptr_t) {
    HWND w = Live();
    if (op != KZ_TAB_SHOW_PAGE || w == nullptr) {
        return -1;
    }
    const int current = CurrentIndexOf(arg);
    // A nonzero index means show the page's tab; zero means hide it.
    if (index != 0) {
        if (current >= 0) {
            return 1;
        }
        const int saved = SavedIndexOf(arg);
        if (saved < 0) {
            return -1;
        }
        // Before the first current tab whose page comes at or after it in saved order.
        int at = CurrentCount();
        for (int i = 0, n = CurrentCount(); i < n; ++i) {
            // A current tab whose page was never saved gives -1, which is never >= saved, so it is
            // passed over.
            const int order = SavedIndexOf(PageId(CurrentPage(i)));
            if (order >= saved) {
                at = i;
                break;
            }
        }
        Saved& item = saved_[static_cast<std::size_t>(saved)];
        TCITEMW tab{};
        tab.mask = TCIF_TEXT | TCIF_PARAM;
        tab.pszText = item.text.data();
        tab.lParam = item.page;
        SendMessageW(w, TCM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&tab));
        return 0;
    }
    if (current < 0) {
        // Hiding a page that is not shown answers 0, as if it were already hidden. The answer is
        // -1 only when every saved tab is present; with 4 saved tabs and 3 shown, the answer is 0.
        return CurrentCount() == static_cast<int>(saved_.size()) ? -1 : 0;
    }
    // The saved_ entry stays after the delete, so a later show can put the tab back in its place.
    SendMessageW(w, TCM_DELETEITEM, static_cast<WPARAM>(current), 0);
    return 0;
}
