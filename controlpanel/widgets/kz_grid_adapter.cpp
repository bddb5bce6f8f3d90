// The grid widget: cell widgets by class name and their notifications.
#include "controlpanel/widgets/kz_grid_adapter.h"

#include <string_view>

#include "controlpanel/draw/kz_control_grid.h"
#include "controlpanel/draw/kz_meter_class.h"
#include "controlpanel/widgets/kz_basic_adapters.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_level_adapters.h"
#include "platform/user/ui_additions.h"

namespace {

// Folds case for ASCII only: only A–Z are lowered, by adding 32, and every other character must
// match exactly. Window class names compare this way without regard to case. Views of different
// lengths fail at once.
bool SameNoCase(std::u16string_view a, std::u16string_view b) {
    auto lower = [](char16_t x) {
        return x >= u'A' && x <= u'Z' ? static_cast<char16_t>(x + 32) : x;
    };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The cell's window class picks the adapter type. The zeroed buffer makes a failed GetClassNameW
// yield an empty name, which falls through to the plain adapter. Every button style (push, check
// or radio) gets a toggle adapter. Names longer than 127 characters are cut off.
IKzWidget* MakeCellWidget(HWND cell) {
    WCHAR name[128] = {};
    GetClassNameW(cell, name, 128);
    const std::u16string_view kind(name);
    if (SameNoCase(kind, u"COMBOBOX")) {
        return new KzHWNDComboBoxAdapter(cell);
    }
    if (SameNoCase(kind, u"EDIT")) {
        return new KzHWNDEditBoxAdapter(cell);
    }
    if (SameNoCase(kind, u"BUTTON")) {
        return new KzHWNDToggleAdapter(cell);
    }
    if (SameNoCase(kind, TRACKBAR_CLASSW)) {
        return new KzHWNDSliderAdapter(cell, TTF_ABSOLUTE);
    }
    if (SameNoCase(kind, KZ_METER_CLASS)) {
        return new KzHWNDMeterAdapter(cell, TTF_CENTERTIP);
    }
    return new KzHWNDCtrlAdapter(cell);
}

}  // namespace

// Row and column counts are read once here, and the table is sized to them. Each cell comes from
// KZGRID_GETCELL, with the row in the low word and the column in the high word. A gone grid leaves
// 0×0, so every cell lookup fails. Each cell adapter enters the adapter map, which HandleMessage
// relies on to find it.
KzHWNDControlGridAdapter::KzHWNDControlGridAdapter(HWND control) : KzHWNDCtrlAdapter(control) {
    HWND grid = Live();
    if (grid == nullptr) {
        return;
    }
    rows_ = static_cast<int>(SendMessageW(grid, KZGRID_GETROWCOUNT, 0, 0));
    columns_ = static_cast<int>(SendMessageW(grid, KZGRID_GETCOLUMNCOUNT, 0, 0));
    cells_.assign(static_cast<std::size_t>(rows_),
                  std::vector<IKzWidget*>(static_cast<std::size_t>(columns_), nullptr));
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) {
            HWND cell = reinterpret_cast<HWND>(SendMessageW(
                grid, KZGRID_GETCELL, MAKEWPARAM(static_cast<WORD>(r), static_cast<WORD>(c)), 0));
            cells_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = MakeCellWidget(cell);
        }
    }
}

KzHWNDControlGridAdapter::~KzHWNDControlGridAdapter() {
    for (auto& row : cells_) {
        for (IKzWidget* widget : row) {
            // Each cell adapter's destructor unsubclasses its cell and removes its map entry.
            delete widget;
        }
    }
}

int KzHWNDControlGridAdapter::Command(int op, int index, int arg, int, int, std::uintptr_t param,
                                      std::uintptr_t) {
    switch (op) {
        // The row is in index and the column in arg, checked against the counts read at
        // construction. Example: in a 3×2 grid, (2,1) gives the cell and 1, while (3,0) writes
        // null and returns 0.
        case KZ_GRID_CELL: {
            auto** out = reinterpret_cast<IKzWidget**>(param);
            const bool inside = index >= 0 && index < rows_ && arg >= 0 && arg < columns_;
            if (out != nullptr) {
                *out = inside
                           ? cells_[static_cast<std::size_t>(index)][static_cast<std::size_t>(arg)]
                           : nullptr;
            }
            return inside ? 1 : 0;
        }
        // The row and column counts are asked of the grid window anew, so they can differ from the
        // size of the cell table.
        case KZ_GRID_ROW_COUNT:
            return Live() != nullptr
                       ? static_cast<int>(SendMessageW(Live(), KZGRID_GETROWCOUNT, 0, 0))
                       : 0;
        case KZ_GRID_COLUMN_COUNT:
            return Live() != nullptr
                       ? static_cast<int>(SendMessageW(Live(), KZGRID_GETCOLUMNCOUNT, 0, 0))
                       : 0;
        case KZ_GRID_SET_HEADER:
            return Live() != nullptr ? static_cast<int>(SendMessageW(Live(), KZGRID_SETHEADER,
                                                                     static_cast<WPARAM>(index),
                                                                     static_cast<LPARAM>(param)))
                                     : 0;
        default:
            return 0;
    }
}

// The cells' notifications reach this grid window, not the cells. Trackbar scrolls fire changed
// only when KzTrackbarScrollNotifies agrees, using the drag_ state shared by every trackbar cell.
// In WM_COMMAND, push buttons fire clicked. Other buttons' BN_CLICKED, a combo's CBN_SELCHANGE and
// an edit's EN_CHANGE fire changed with flag 0. Senders with no adapter are ignored.
bool KzHWNDControlGridAdapter::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT*) {
    if ((message == WM_HSCROLL || message == WM_VSCROLL) && lParam != 0) {
        HWND trackbar = reinterpret_cast<HWND>(lParam);
        if (KzTrackbarScrollNotifies(drag_, trackbar, LOWORD(wParam))) {
            if (KzHWNDCtrlAdapter* cell = FromWindow(trackbar)) {
                cell->FireChanged(0);
            }
        }
    } else if (message == WM_COMMAND && lParam != 0) {
        HWND sender = reinterpret_cast<HWND>(lParam);
        KzHWNDCtrlAdapter* cell = FromWindow(sender);
        const WORD code = HIWORD(wParam);
        if (cell != nullptr) {
            WCHAR name[32] = {};
            GetClassNameW(sender, name, 32);
            const bool button = SameNoCase(name, u"BUTTON");
            if (code == BN_CLICKED && button && KzIsPushButton(sender)) {
                cell->FireClicked();
            } else if (code == BN_CLICKED || code == CBN_SELCHANGE || code == EN_CHANGE) {
                cell->FireChanged(0);
            }
        }
    }
    return false;
}
