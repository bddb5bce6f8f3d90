// The control grid as a widget: one widget per cell (made by the cell's
// class, owned here and in no store, reached through Command 101), and the
// cells' notifications, which arrive at the grid window, turned into the
// cell widgets' callbacks.
#pragma once

#include <vector>

#include "controlpanel/widgets/kz_ctrl_adapter.h"
#include "controlpanel/widgets/kz_trackbar_drag.h"

enum KzGridOp : int {
    KZ_GRID_CELL = 101,  // row index, column arg, param IKzWidget** out
    KZ_GRID_ROW_COUNT = 102,
    KZ_GRID_COLUMN_COUNT = 103,
    KZ_GRID_SET_HEADER = 104,  // column index, text param
};

class KzHWNDControlGridAdapter : public KzHWNDCtrlAdapter {
  public:
    explicit KzHWNDControlGridAdapter(HWND control);
    // Deletes every cell widget.
    ~KzHWNDControlGridAdapter() override;
    int Command(int op, int index, int arg, int spare1, int spare2, std::uintptr_t param,
                std::uintptr_t data) override;
    // Never handled: the grid's own procedure still runs.
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  private:
    int rows_ = 0;
    int columns_ = 0;
    std::vector<std::vector<IKzWidget*>> cells_;  // [row][column]
    KzTrackbarDrag drag_;
};
