// Which trackbar scroll codes become changed notifications, on a real
// trackbar of the Win32 stand-in.
#include <gtest/gtest.h>

#include "controlpanel/widgets/kz_trackbar_drag.h"
#include "platform/user/controls.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

// Each test builds a trackbar with the range 0 to 10, sets its position directly, and then checks
// whether KzTrackbarScrollNotifies turns the given scroll code into a changed notification.
class TrackbarDrag : public Win32Fixture {
  protected:
    TrackbarDrag() : Win32Fixture(32) {}
    HWND MakeTrackbar(DWORD extraStyle) {
        // The trackbar is a popup with no parent, so the notification codes are passed in by hand
        // rather than coming from a parent window.
        HWND track = CreateWindowExW(0, TRACKBAR_CLASSW, nullptr, WS_POPUP | extraStyle, 0, 0, 100,
                                     20, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        // The range is 0 to 10, so the positions 2, 5 and 8 used below all stay inside it without
        // being clamped.
        SendMessageW(track, TBM_SETRANGE, FALSE, MAKELPARAM(0, 10));
        return track;
    }
    static void MoveTo(HWND track, int position) {
        SendMessageW(track, TBM_SETPOS, TRUE, position);
    }
};

// With the end-only style, thumb tracking never reports. The end reports only when the position
// differs from where the drag began: the drag starts at 5, ends at 8, and reports once.
TEST_F(TrackbarDrag, EndOnlyReportsAMovedDragOnce) {
    HWND track = MakeTrackbar(KZ_TRACKBAR_END_ONLY);
    KzTrackbarDrag drag;
    MoveTo(track, 5);
    EXPECT_FALSE(KzTrackbarScrollNotifies(drag, track, TB_THUMBTRACK));
    MoveTo(track, 8);
    EXPECT_FALSE(KzTrackbarScrollNotifies(drag, track, TB_THUMBTRACK));
    EXPECT_TRUE(KzTrackbarScrollNotifies(drag, track, TB_ENDTRACK));
    // A drag that comes back to where it started reports nothing.
    EXPECT_FALSE(KzTrackbarScrollNotifies(drag, track, TB_THUMBTRACK));
    MoveTo(track, 2);
    MoveTo(track, 8);
    // The thumb track above recorded 8 as the start, and the end finds 8 again after the trip to
    // 2, so nothing is reported.
    EXPECT_FALSE(KzTrackbarScrollNotifies(drag, track, TB_ENDTRACK));
    DestroyWindow(track);
}

TEST_F(TrackbarDrag, EndAfterPageMovesDoesNotUseAnOldDragStart) {
    HWND track = MakeTrackbar(KZ_TRACKBAR_END_ONLY);
    KzTrackbarDrag drag;
    MoveTo(track, 5);
    EXPECT_FALSE(KzTrackbarScrollNotifies(drag, track, TB_THUMBTRACK));
    MoveTo(track, 8);
    EXPECT_TRUE(KzTrackbarScrollNotifies(drag, track, TB_ENDTRACK));
    // A finished drag resets the start to -1, so a later end is not compared against this drag's
    // start.
    EXPECT_EQ(drag.start, -1);
    // Page moves back to 5: the value changed from 8, so the end reports it.
    MoveTo(track, 5);
    EXPECT_FALSE(KzTrackbarScrollNotifies(drag, track, TB_PAGEDOWN));
    EXPECT_TRUE(KzTrackbarScrollNotifies(drag, track, TB_ENDTRACK));
    DestroyWindow(track);
}

// Without the style, a line move reports at once. The first thumb track only begins the drag, the
// next one reports, and the end adds nothing.
TEST_F(TrackbarDrag, PlainTrackbarReportsEveryStepAfterTheFirst) {
    HWND track = MakeTrackbar(0);
    KzTrackbarDrag drag;
    EXPECT_TRUE(KzTrackbarScrollNotifies(drag, track, TB_LINEUP));
    EXPECT_FALSE(KzTrackbarScrollNotifies(drag, track, TB_THUMBTRACK));
    EXPECT_TRUE(KzTrackbarScrollNotifies(drag, track, TB_THUMBTRACK));
    EXPECT_FALSE(KzTrackbarScrollNotifies(drag, track, TB_ENDTRACK));
    DestroyWindow(track);
}

}  // namespace
