// The drop-down combo box as a widget: its value is the selected index, and
// Command edits the list (insert, delete, read, rename, item data, count, find).
#pragma once

#include "controlpanel/widgets/kz_ctrl_adapter.h"

enum KzComboOp : int {
    KZ_COMBO_INSERT = 1,    // text param at index (negative appends), item data `data`
    KZ_COMBO_DELETE = 2,    // the item at index; a negative index empties the list
    KZ_COMBO_READ = 3,      // text into param (capacity arg), item data into *data
    KZ_COMBO_RENAME = 4,    // text of item index = param, keeping its data
    KZ_COMBO_SET_DATA = 5,  // item data of index = param
    KZ_COMBO_COUNT = 6,     // the item count
    KZ_COMBO_FIND = 7,      // index != 0: by item data `data`; 0: by exact text param
};

class KzHWNDComboBoxAdapter : public KzHWNDCtrlAdapter {
  public:
    using KzHWNDCtrlAdapter::KzHWNDCtrlAdapter;
    // -1 when none is selected or the control is gone.
    int GetValue() override;
    // A different index is selected; a successful selection fires changed (flag 0).
    void SetValue(int value) override;
    int Command(int op, int index, int arg, int spare1, int spare2, std::uintptr_t param,
                std::uintptr_t data) override;
};
