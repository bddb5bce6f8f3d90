// PNG pictures through GDI+: decoded, drawn part by part into a memory DC,
// faded by an alpha scale; malformed bytes refused; a picture of a module's
// resources read through movable memory and a stream, as an applet loads one.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdiplus/gdiplus.h"
#include "platform/user/resource_data.h"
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

// A resource's bytes copied into movable memory, a stream made over it and
// the picture loaded from the stream: the memory stays the caller's.
Gdiplus::Image* PictureFromResource(HMODULE module, LPCWSTR name, HGLOBAL* memory) {
    HRSRC found = FindResourceW(module, name, u"PNG");
    if (found == nullptr) {
        return nullptr;
    }
    const DWORD size = SizeofResource(module, found);
    const void* bytes = LockResource(LoadResource(module, found));
    *memory = GlobalAlloc(GMEM_MOVEABLE, size);
    void* target = GlobalLock(*memory);
    std::memcpy(target, bytes, size);
    GlobalUnlock(*memory);
    IStream* stream = nullptr;
    if (CreateStreamOnHGlobal(*memory, FALSE, &stream) != S_OK) {
        return nullptr;
    }
    Gdiplus::Image* image = Gdiplus::Image::FromStream(stream);
    stream->Release();
    return image;
}

TEST_F(GdiplusTest, APictureOfTheModulesResourcesLoadsThroughMovableMemoryAndAStream) {
    const std::vector<unsigned char> png = MakePng();
    const unsigned char junk[] = {0x89, 'P', 'N', 'G', 0, 0, 0, 0, 1, 2, 3};
    const KzBinaryResource pngs[] = {{u"REDLED", png.data(), png.size()},
                                     {u"Broken", junk, sizeof junk}};
    const KzModuleResources resources{nullptr, 0, nullptr, 0, nullptr, 0, pngs, std::size(pngs)};
    HMODULE image = GetModuleHandleW(nullptr);
    KzUserRegisterResources(image, &resources);
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);

    // Found by name without regard to case; the handles are tokens below 4 GiB.
    HRSRC found = FindResourceW(image, u"redled", u"png");
    ASSERT_NE(found, nullptr);
    EXPECT_LT(reinterpret_cast<ULONG_PTR>(found), 0x100000000ull);
    EXPECT_EQ(FindResourceW(image, u"REDLED", u"PNG"), found);
    EXPECT_EQ(SizeofResource(image, found), png.size());
    EXPECT_EQ(LockResource(reinterpret_cast<HGLOBAL>(found)),
              nullptr);  // not what LoadResource gave
    EXPECT_EQ(std::memcmp(LockResource(LoadResource(image, found)), png.data(), png.size()), 0);

    HGLOBAL memory = nullptr;
    Gdiplus::Image* picture = PictureFromResource(image, u"REDLED", &memory);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->GetLastStatus(), Gdiplus::Ok);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 2, 2);
    HGDIOBJ old = SelectObject(dc, bitmap);
    Gdiplus::Graphics graphics(dc);
    ASSERT_EQ(
        graphics.DrawImage(picture, Gdiplus::Rect{0, 0, 2, 2}, 0, 0, 2, 2, Gdiplus::UnitPixel),
        Gdiplus::Ok);
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 255));
    delete picture;
    EXPECT_EQ(GlobalSize(memory), png.size());  // the stream left the memory to its owner
    EXPECT_EQ(GlobalFree(memory), nullptr);

    // Bytes that are no picture give an image whose status says so.
    Gdiplus::Image* broken = PictureFromResource(image, u"Broken", &memory);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->GetLastStatus(), Gdiplus::UnknownImageFormat);
    delete broken;
    GlobalFree(memory);
    Gdiplus::Image* none = Gdiplus::Image::FromStream(nullptr);
    EXPECT_EQ(none->GetLastStatus(), Gdiplus::InvalidParameter);
    delete none;

    // What is not there: a name, a type, a module without a table.
    const struct {
        HMODULE module;
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    } missing[] = {
        {image, u"GREENLED", u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {image, MAKEINTRESOURCEW(1), u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {image, u"REDLED", u"BMP", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {image, MAKEINTRESOURCEW(1), RT_VERSION, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {reinterpret_cast<HMODULE>(0x10000000), u"REDLED", u"PNG", ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const auto& c : missing) {
        SetLastError(0);
        EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    Gdiplus::GdiplusShutdown(token);
    KzUserRegisterResources(image, nullptr);
    // Once the table is gone, its tokens name nothing.
    EXPECT_EQ(SizeofResource(image, found), 0u);
}

}  // namespace
