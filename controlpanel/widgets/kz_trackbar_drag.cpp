// Trackbar scroll codes to changed notifications.
#include "controlpanel/widgets/kz_trackbar_drag.h"

#include "platform/user/controls.h"

bool KzTrackbarScrollNotifies(KzTrackbarDrag& drag, HWND trackbar, WORD code) {
    const bool endOnly =
        (static_cast<DWORD>(GetWindowLongPtrW(trackbar, GWL_STYLE)) & KZ_TRACKBAR_END_ONLY) != 0;
    switch (code) {
        case TB_LINEUP:
        case TB_LINEDOWN:
        case TB_PAGEUP:
        case TB_PAGEDOWN:
            return !endOnly;
        case TB_THUMBPOSITION:
            return !drag.dragging;
        case TB_THUMBTRACK:
            if (!drag.dragging) {
                drag.dragging = true;
                drag.start = static_cast<int>(SendMessageW(trackbar, TBM_GETPOS, 0, 0));
                return false;
            }
            return !endOnly;
        case TB_ENDTRACK: {
            const bool moved =
                static_cast<int>(SendMessageW(trackbar, TBM_GETPOS, 0, 0)) != drag.start;
            // The start belongs to this drag only: an end that follows
            // keyboard or page moves must not compare against an old drag's
            // start and so miss a move back to that position.
            drag.dragging = false;
            drag.start = -1;
            return endOnly && moved;
        }
        default:
            return false;
    }
}
