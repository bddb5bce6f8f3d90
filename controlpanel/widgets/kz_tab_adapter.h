// The tab control as a widget: its value is the selected tab (set without a
// TCN_SELCHANGE); it keeps a copy of every tab present at construction, so
// a page's tab can be removed and put back in its place (Command 1).
#pragma once

#include <string>
#include <vector>

#include "controlpanel/widgets/kz_ctrl_adapter.h"

inline constexpr int KZ_TAB_SHOW_PAGE = 1;  // index: show flag, arg: page dialog id

class KzHWNDTabAdapter : public KzHWNDCtrlAdapter {
  public:
    explicit KzHWNDTabAdapter(HWND control);
    int GetValue() override;
    void SetValue(int value) override;
    // true: the selected tab's page window and the control; false: every page and the control.
    void Show(bool show) override;
    // Show: 1 when shown already, -1 when the page is not among the saved
    // tabs, else 0 after inserting it in saved order. Hide: 0 after deleting
    // it; -1 when it is not shown and every saved tab is.
    int Command(int op, int index, int arg, int spare1, int spare2, std::uintptr_t param,
                std::uintptr_t data) override;

  private:
    struct Saved {
        LPARAM page;
        std::u16string text;
    };
    int CurrentCount() const;
    LPARAM CurrentPage(int index) const;
    int CurrentIndexOf(int pageId) const;
    int SavedIndexOf(int pageId) const;
    std::vector<Saved> saved_;
};
