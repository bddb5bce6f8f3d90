// A window's own scroll bars: their range, page and position, shown beside
// the client area while they can scroll, drawn with grey arrows and no thumb
// when disabled; ScrollWindowEx moving pixels and children.
#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class ScrollBarsTest : public Win32Fixture {
  protected:
    HWND Top(DWORD style = 0) {
        return CreateWindowExW(0, WC_STATICW, u"", WS_POPUP | WS_VISIBLE | style, 0, 0, 120, 100,
                               nullptr, nullptr, nullptr, nullptr);
    }
    static SCROLLINFO Info(UINT mask) {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = mask;
        return info;
    }
};

TEST_F(ScrollBarsTest, ARangeThatScrollsShowsTheBarBesideTheClientArea) {
    HWND top = Top();
    RECT client{};
    SCROLLINFO info = Info(SIF_ALL);
    EXPECT_FALSE(GetScrollInfo(top, SB_VERT, &info));  // no bar yet
    EXPECT_EQ(GetLastError(), ERROR_NO_SCROLLBARS);

    info = Info(SIF_RANGE | SIF_PAGE);
    info.nMax = 10;
    info.nPage = 1;
    SetScrollInfo(top, SB_VERT, &info, FALSE);
    EXPECT_NE(GetWindowLongPtrW(top, GWL_STYLE) & WS_VSCROLL, 0);
    GetClientRect(top, &client);
    EXPECT_EQ(client.right, 120 - KZ_SCROLL_BAR_SIZE);
    EXPECT_EQ(client.bottom, 100);

    // Positions stay where the page leaves room: [0, max - page + 1].
    const struct {
        int min, max;
        UINT page;
        int asked, kept;
        UINT pageKept;
    } cases[] = {
        {0, 10, 1, 50, 10, 1},
        {0, 100, 20, 95, 81, 20},
        {0, 100, 20, -4, 0, 20},
        {5, 8, 10, 7, 5, 4},  // a page above the range is cut to it
    };
    for (const auto& c : cases) {
        info = Info(SIF_RANGE | SIF_PAGE | SIF_POS);
        info.nMin = c.min;
        info.nMax = c.max;
        info.nPage = c.page;
        info.nPos = c.asked;
        EXPECT_EQ(SetScrollInfo(top, SB_HORZ, &info, TRUE), c.kept) << c.max << "/" << c.page;
        SCROLLINFO read = Info(SIF_ALL);
        ASSERT_TRUE(GetScrollInfo(top, SB_HORZ, &read));
        EXPECT_EQ(read.nPos, c.kept);
        EXPECT_EQ(read.nPage, c.pageKept);
        EXPECT_EQ(GetScrollPos(top, SB_HORZ), c.kept);
    }
    // The last case cannot scroll: the bar went.
    EXPECT_EQ(GetWindowLongPtrW(top, GWL_STYLE) & WS_HSCROLL, 0);
    // With SIF_DISABLENOSCROLL it stays, disabled.
    info = Info(SIF_RANGE | SIF_DISABLENOSCROLL);
    info.nMin = 0;
    info.nMax = 0;
    SetScrollInfo(top, SB_VERT, &info, TRUE);
    EXPECT_NE(GetWindowLongPtrW(top, GWL_STYLE) & WS_VSCROLL, 0);
    EXPECT_FALSE(EnableScrollBar(top, SB_VERT, ESB_DISABLE_BOTH));  // already disabled
    EXPECT_TRUE(EnableScrollBar(top, SB_VERT, ESB_ENABLE_BOTH));
    // Bad sizes and bars are refused.
    info.cbSize = sizeof info - 4;
    EXPECT_EQ(SetScrollInfo(top, SB_VERT, &info, TRUE), 0);
    EXPECT_FALSE(GetScrollInfo(top, SB_VERT, &info));
    EXPECT_FALSE(EnableScrollBar(top, 7, ESB_DISABLE_BOTH));
    DestroyWindow(top);
}

TEST_F(ScrollBarsTest, BarsAreDrawnEnabledWithAThumbAndDisabledWithGreyArrows) {
    HWND top = Top(WS_VSCROLL | WS_HSCROLL);
    SCROLLINFO info = Info(SIF_RANGE | SIF_PAGE | SIF_POS);
    info.nMax = 99;
    info.nPage = 50;
    info.nPos = 0;
    SetScrollInfo(top, SB_VERT, &info, TRUE);
    EnableScrollBar(top, SB_HORZ, ESB_DISABLE_BOTH);
    const KzWindowPicture p = KzGdiPictureOfWindow(top);
    ASSERT_EQ(p.width, 120);
    ASSERT_EQ(p.height, 100);
    const COLORREF arrow = GetSysColor(COLOR_BTNTEXT);
    const COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
    const COLORREF track = GetSysColor(COLOR_SCROLLBAR);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const int bar = KZ_SCROLL_BAR_SIZE;
    const int right = 120 - bar;  // the vertical bar's left edge
    const int bottom = 100 - bar;
    auto has = [&](int left, int topY, int w, int h, COLORREF colour) {
        for (int y = topY; y < topY + h; ++y) {
            for (int x = left; x < left + w; ++x) {
                if (p.At(x, y) == colour) {
                    return true;
                }
            }
        }
        return false;
    };
    // Vertical, enabled: black arrows in both end buttons, the thumb (a
    // raised button, half the track for half the range) at the top, track
    // below it.
    EXPECT_TRUE(has(right, 0, bar, bar, arrow));
    EXPECT_TRUE(has(right, bottom - bar, bar, bar, arrow));
    const int trackLength = bottom - 2 * bar;
    EXPECT_EQ(p.At(right + 8, bar + 5), face);                     // in the thumb
    EXPECT_EQ(p.At(right + 8, bar + trackLength / 2 + 5), track);  // below it
    EXPECT_EQ(p.At(right, bar), GetSysColor(COLOR_BTNHIGHLIGHT));  // its raised edge
    // Horizontal, disabled: grey arrows and no thumb anywhere on the track.
    EXPECT_TRUE(has(0, bottom, bar, bar, grey));
    EXPECT_FALSE(has(0, bottom, bar, bar, arrow));
    EXPECT_TRUE(has(right - bar, bottom, bar, bar, grey));
    EXPECT_FALSE(has(bar, bottom + 1, right - 2 * bar, bar - 2, face));
    EXPECT_EQ(p.At(right / 2, bottom + 8), track);
    // The corner where they meet is the button face.
    EXPECT_EQ(p.At(right + 8, bottom + 8), face);
    DestroyWindow(top);
}

TEST_F(ScrollBarsTest, ScrollWindowExMovesPixelsAndChildrenAndReportsWhatItUncovered) {
    HWND top = Top();
    HWND child = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 10, 40, 20, 10, top,
                                 nullptr, nullptr, nullptr);
    HDC dc = GetDC(top);
    RECT mark{0, 50, 5, 55};
    FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT update{};
    EXPECT_EQ(ScrollWindowEx(top, 0, -20, nullptr, nullptr, nullptr, &update, SW_SCROLLCHILDREN),
              SIMPLEREGION);
    EXPECT_EQ(update.top, 80);  // the strip at the bottom
    EXPECT_EQ(update.bottom, 100);
    EXPECT_EQ(GetPixel(dc, 2, 32), RGB(0, 0, 0));  // the mark moved up by 20
    ReleaseDC(top, dc);
    RECT placed{};
    GetWindowRect(child, &placed);
    EXPECT_EQ(placed.top, 20);
    // Without SW_SCROLLCHILDREN the children stay; nothing to move is a null region.
    ScrollWindowEx(top, 5, 0, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
    GetWindowRect(child, &placed);
    EXPECT_EQ(placed.left, 10);
    EXPECT_EQ(ScrollWindowEx(top, 0, 0, nullptr, nullptr, nullptr, nullptr, 0), NULLREGION);
    DestroyWindow(top);
    EXPECT_EQ(ScrollWindowEx(top, 0, 1, nullptr, nullptr, nullptr, nullptr, 0), ERROR_REGION);
}

}  // namespace
