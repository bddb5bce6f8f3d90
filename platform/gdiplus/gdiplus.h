// GDI+ for PNG pictures: start-up and shut-down, a bitmap decoded from PNG
// bytes (a module's "PNG" resource, or a stream over them), and drawing a part of it into a GDI
// device context, stretched, with an image attribute's alpha scale. Decoding
// is cairo's (libpng): malformed bytes give an image whose status is not Ok.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/stream.h"
#include "platform/gdi/gdi.h"

namespace Gdiplus {

typedef int INT;
typedef std::uint32_t UINT32;

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    NotImplemented = 6,
    Win32Error = 7,
    UnknownImageFormat = 13,
    GdiplusNotInitialized = 18
};
enum Unit { UnitPixel = 2 };

struct GdiplusStartupInput {
    UINT32 GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
    void* NotificationHook = nullptr;
    void* NotificationUnhook = nullptr;
};

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

struct Rect {
    INT X = 0;
    INT Y = 0;
    INT Width = 0;
    INT Height = 0;
};

// A 5 x 5 colour matrix; only the alpha scale (m[3][3]) is applied.
struct ColorMatrix {
    float m[5][5];
};

class ImageAttributes {
  public:
    Status SetColorMatrix(const ColorMatrix* matrix);
    float AlphaScale() const { return alpha_; }

  private:
    float alpha_ = 1.0f;
};

// An image decoded from PNG bytes, as 32-bit ARGB pixels.
class Image {
  public:
    static Image* FromPngBytes(const void* bytes, std::size_t size);
    // The picture in the stream, read from its position to its end (PNG
    // only). Always an image: its status tells whether the read and the
    // decoding worked.
    static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
    Status GetLastStatus() const { return status_; }
    UINT GetWidth() const { return width_; }
    UINT GetHeight() const { return height_; }
    // Premultiplied ARGB, row by row.
    const std::vector<std::uint32_t>& Pixels() const { return pixels_; }

  private:
    Status status_ = GenericError;
    UINT width_ = 0;
    UINT height_ = 0;
    std::vector<std::uint32_t> pixels_;
};

class Graphics {
  public:
    explicit Graphics(HDC dc) : dc_(dc) {}
    // Draws the source rectangle of the image (in pixels) into the
    // destination, stretched, over what the DC holds.
    Status DrawImage(const Image* image, const Rect& destination, INT srcX, INT srcY, INT srcWidth,
                     INT srcHeight, Unit unit, const ImageAttributes* attributes = nullptr);

  private:
    HDC dc_;
};

}  // namespace Gdiplus
