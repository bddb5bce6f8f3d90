// PNG pictures through GDI+: decoded, drawn part by part into a memory DC,
// faded by an alpha scale; malformed bytes refused.
#include <cairo.h>

#include <string>
#include <vector>

#include "platform/gdiplus/gdiplus.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

// A 2 x 2 PNG: red, green on the first row; blue, white on the second.
std::vector<unsigned char> MakePng() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
    auto* p = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
    const int stride = cairo_image_surface_get_stride(s) / 4;
    p[0] = 0xFFFF0000;
    p[1] = 0xFF00FF00;
    p[stride] = 0xFF0000FF;
    p[stride + 1] = 0xFFFFFFFF;
    cairo_surface_mark_dirty(s);
    std::vector<unsigned char> bytes;
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* out = static_cast<std::vector<unsigned char>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(s);
    return bytes;
}

class GdiplusTest : public Win32Fixture {};

TEST_F(GdiplusTest, APngFrameIsDrawnStretchedAndFadedByItsAlphaScale) {
    const std::vector<unsigned char> png = MakePng();
    Gdiplus::Image* early = Gdiplus::Image::FromPngBytes(png.data(), png.size());
    EXPECT_EQ(early->GetLastStatus(), Gdiplus::GdiplusNotInitialized);
    delete early;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);

    Gdiplus::Image* image = Gdiplus::Image::FromPngBytes(png.data(), png.size());
    ASSERT_EQ(image->GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(image->GetWidth(), 2u);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 8);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 8, 8};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    Gdiplus::Graphics graphics(dc);
    // The second row's first pixel (a frame of a strip), stretched to 4 x 4.
    ASSERT_EQ(graphics.DrawImage(image, Gdiplus::Rect{0, 0, 4, 4}, 0, 1, 1, 1, Gdiplus::UnitPixel),
              Gdiplus::Ok);
    EXPECT_EQ(GetPixel(dc, 3, 3), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 4, 4), RGB(0, 0, 0));
    Gdiplus::ImageAttributes faded;
    Gdiplus::ColorMatrix matrix{};
    for (int i = 0; i < 5; ++i) {
        matrix.m[i][i] = 1.0f;
    }
    matrix.m[3][3] = 0.33f;
    faded.SetColorMatrix(&matrix);
    graphics.DrawImage(image, Gdiplus::Rect{4, 4, 1, 1}, 1, 1, 1, 1, Gdiplus::UnitPixel, &faded);
    const COLORREF dim = GetPixel(dc, 4, 4);
    EXPECT_NEAR(GetRValue(dim), 84, 2);  // a third of white over black
    EXPECT_EQ(graphics.DrawImage(image, Gdiplus::Rect{0, 0, 1, 1}, 1, 1, 2, 1, Gdiplus::UnitPixel),
              Gdiplus::InvalidParameter);  // past the image's edge

    std::vector<unsigned char> broken = png;
    broken.resize(broken.size() / 2);
    Gdiplus::Image* bad = Gdiplus::Image::FromPngBytes(broken.data(), broken.size());
    EXPECT_NE(bad->GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(graphics.DrawImage(bad, Gdiplus::Rect{0, 0, 1, 1}, 0, 0, 1, 1, Gdiplus::UnitPixel),
              Gdiplus::InvalidParameter);
    delete bad;
    delete image;
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    Gdiplus::GdiplusShutdown(token);
}

}  // namespace
