// GDI's pixel rules, checked by pixels of a window's picture: a rectangle's
// edges, a pen inside, a line without its end point, a memory bitmap copied
// by BitBlt, children drawn over their parent, the default background and
// text, and the picture written as a PNG file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);

// Points at the std::function in Paint's frame and is valid only during Paint; at any other time
// WM_PAINT falls through to DefWindowProcW.
std::function<void(HDC)>* g_paint = nullptr;

LRESULT CanvasProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT && g_paint != nullptr) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        (*g_paint)(dc);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class DrawingRulesTest : public Win32Fixture {
  protected:
    void SetUp() override {
        WNDCLASSW c{};
        c.lpfnWndProc = CanvasProc;
        // COLOR_WINDOW + 1 asks for the system window colour as the class background, so erased
        // pixels come out white.
        c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
        c.lpszClassName = u"KzCanvas";
        ASSERT_NE(RegisterClassW(&c), 0);
        // A 40 x 30 popup with no frame, so its window rectangle, client area and picture all
        // match in size and origin.
        window_ = CreateWindowExW(0, u"KzCanvas", u"", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        g_paint = nullptr;
        DestroyWindow(window_);
        UnregisterClassW(u"KzCanvas", nullptr);
        Win32Fixture::TearDown();
    }
    // Invalidating with erase makes the picture's UpdateWindow send WM_PAINT, which then runs
    // `paint` on the BeginPaint DC.
    KzWindowPicture Paint(std::function<void(HDC)> paint) {
        g_paint = &paint;
        InvalidateRect(window_, nullptr, TRUE);
        KzWindowPicture picture = KzGdiPictureOfWindow(window_);
        g_paint = nullptr;
        return picture;
    }
    HWND window_ = nullptr;
};

TEST_F(DrawingRulesTest, ARectanglesPenLiesInsideAndItsRightAndBottomEdgesAreOutside) {
    const KzWindowPicture p = Paint([](HDC dc) {
        HPEN pen = CreatePen(PS_SOLID, 2, kRed);
        HBRUSH brush = CreateSolidBrush(kBlue);
        HGDIOBJ oldPen = SelectObject(dc, pen);
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        // A 2-pixel pen inside [5, 15) x [5, 12) covers x 5-6 and 13-14 and y 5-6 and 10-11; the
        // blue fill is x 7-12, y 7-9. Column 15 and row 12 stay white.
        Rectangle(dc, 5, 5, 15, 12);
        // The pen cannot be deleted while it is selected; once the old objects are selected back,
        // deletion succeeds.
        EXPECT_FALSE(DeleteObject(pen));  // still selected
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        EXPECT_TRUE(DeleteObject(pen));
        EXPECT_TRUE(DeleteObject(brush));
    });
    ASSERT_EQ(p.width, 40);
    ASSERT_EQ(p.height, 30);
    const struct {
        int x, y;
        COLORREF colour;
    } cases[] = {
        {4, 5, kWhite}, {5, 5, kRed},   {6, 6, kRed},     {7, 7, kBlue},    {12, 9, kBlue},
        {13, 9, kRed},  {14, 11, kRed}, {15, 11, kWhite}, {14, 12, kWhite}, {5, 4, kWhite},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p.At(c.x, c.y), c.colour) << c.x << "," << c.y;
    }
}

TEST_F(DrawingRulesTest, FillRectAndALineLeaveOutTheirEnd) {
    const KzWindowPicture p = Paint([](HDC dc) {
        RECT r{0, 0, 3, 2};
        HBRUSH green = CreateSolidBrush(kGreen);
        // The fill covers x 0-2 and y 0-1, so (3, 1) and (2, 2) stay white.
        FillRect(dc, &r, green);
        DeleteObject(green);
        HPEN pen = CreatePen(PS_SOLID, 1, kRed);
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, 10, 20, nullptr);
        // The line covers x 10-19 on row 20 and leaves out its end point at 20.
        LineTo(dc, 20, 20);
        SelectObject(dc, old);
        DeleteObject(pen);
    });
    EXPECT_EQ(p.At(2, 1), kGreen);
    EXPECT_EQ(p.At(3, 1), kWhite);
    EXPECT_EQ(p.At(2, 2), kWhite);
    EXPECT_EQ(p.At(10, 20), kRed);
    EXPECT_EQ(p.At(19, 20), kRed);
    EXPECT_EQ(p.At(20, 20), kWhite);
    EXPECT_EQ(p.At(15, 21), kWhite);  // one pixel wide, no antialiasing
}

TEST_F(DrawingRulesTest, AMemoryBitmapIsCopiedByBitBlt) {
    const KzWindowPicture p = Paint([](HDC dc) {
        // A memory DC starts on its own 1 x 1 bitmap, so `old` is that bitmap and must be selected
        // back before DeleteDC.
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 8);
        HGDIOBJ old = SelectObject(memory, bitmap);
        RECT all{0, 0, 8, 8};
        HBRUSH blue = CreateSolidBrush(kBlue);
        FillRect(memory, &all, blue);
        SetPixel(memory, 1, 1, kRed);
        EXPECT_EQ(GetPixel(memory, 1, 1), kRed);
        // Source (1, 1)-(4, 4) lands at (20, 10)-(23, 13): (20, 10) gets the red pixel, (23, 13)
        // gets blue, and column 24 and column 19 stay white.
        BitBlt(dc, 20, 10, 4, 4, memory, 1, 1, SRCCOPY);
        // The bitmap must leave the DC first; DeleteObject refuses a bitmap that is still
        // selected.
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteObject(blue);
        DeleteDC(memory);
    });
    EXPECT_EQ(p.At(20, 10), kRed);
    EXPECT_EQ(p.At(23, 13), kBlue);
    EXPECT_EQ(p.At(24, 13), kWhite);
    EXPECT_EQ(p.At(19, 10), kWhite);
}

TEST_F(DrawingRulesTest, ChildrenAreDrawnOverTheirParentWithTheirTextAndThePictureIsAPng) {
    // The label covers x 2-37 and y 2-17, so (37, 17) is its last pixel and (38, 18) belongs to
    // the parent.
    HWND label = CreateWindowExW(0, u"Static", u"Gain", WS_CHILD | WS_VISIBLE, 2, 2, 36, 16,
                                 window_, nullptr, nullptr, nullptr);
    ASSERT_NE(label, nullptr);
    const KzWindowPicture p = KzGdiPictureOfWindow(window_);
    // A static control paints the button face that its parent answers by default.
    EXPECT_EQ(p.At(37, 17), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(p.At(38, 18), kWhite);
    int dark = 0;
    // Counts the exact black pixels inside the label; only the text can be black there.
    for (int y = 2; y < 18; ++y) {
        for (int x = 2; x < 38; ++x) {
            dark += p.At(x, y) == RGB(0, 0, 0) ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 10);  // the text, in black without antialiasing
    const std::string path = ::testing::TempDir() + "kz_window_picture.png";
    ASSERT_TRUE(KzGdiSaveWindowPicture(window_, path));
    std::ifstream file(path, std::ios::binary);
    char signature[8] = {};
    file.read(signature, 8);
    // A PNG file's signature carries the letters PNG in bytes 1 to 3.
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    std::remove(path.c_str());
    ShowWindow(label, SW_HIDE);
    // Once the label is hidden, the same pixel shows the parent's white background.
    EXPECT_EQ(KzGdiPictureOfWindow(window_).At(37, 17), kWhite);  // a hidden child is not drawn
}

}  // namespace
