// The adapters of the plain value controls: the numeric edit box (with its
// up-down buddy), the check box and the report list view.
#pragma once

#include "controlpanel/widgets/kz_ctrl_adapter.h"

class KzHWNDEditBoxAdapter : public KzHWNDCtrlAdapter {
  public:
    // Finds the up-down among the parent's children whose buddy is this edit box.
    explicit KzHWNDEditBoxAdapter(HWND control);
    // GetDlgItemInt, signed; 0 for a text that is no number.
    int GetValue() override;
    // A different value is written (the edit box reports EN_CHANGE itself).
    void SetValue(int value) override;
    // The buddy follows.
    void Enable(bool enable) override;
    void Show(bool show) override;
    // Losing the focus clamps the value into the buddy's range and fires changed.
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    HWND Buddy() const { return buddy_; }

  private:
    static HWND FindBuddy(HWND edit);
    HWND buddy_ = nullptr;
};

class KzHWNDToggleAdapter : public KzHWNDCtrlAdapter {
  public:
    using KzHWNDCtrlAdapter::KzHWNDCtrlAdapter;
    // 1 when checked, else 0.
    int GetValue() override;
    // A different value sets the check (value > 0) and fires changed.
    void SetValue(int value) override;
};

enum KzListViewOp : int {
    KZ_LIST_INSERT = 1,      // an item carrying lParam `param` at index (negative appends)
    KZ_LIST_DELETE = 2,      // the item at index; negative deletes all
    KZ_LIST_READ_PARAM = 3,  // lParam of item index into *param
    KZ_LIST_SET_TEXT = 4,    // text param of item index, column arg
    KZ_LIST_FIND = 5,        // the first index whose lParam is param; 0 when none
};

class KzHWNDListViewAdapter : public KzHWNDCtrlAdapter {
  public:
    using KzHWNDCtrlAdapter::KzHWNDCtrlAdapter;
    int Command(int op, int index, int arg, int spare1, int spare2, std::uintptr_t param,
                std::uintptr_t data) override;
};
