// GDI+ over cairo: PNG decoding and drawing into a GDI device context.
#include "platform/gdiplus/gdiplus.h"

#include <cairo.h>

#include <atomic>
#include <cstring>

#include "platform/gdi/gdi_state.h"

namespace Gdiplus {

namespace {

// Counts successful startups. Decoding refuses to run while the count is zero. Each token is the
// count after its own increment, so the first call gets 1.
std::atomic<int> g_started{0};

struct Reader {
    const unsigned char* data;
    std::size_t left;
};

cairo_status_t Read(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<Reader*>(closure);
    // Cairo expects each call to fill all length bytes, so a request past the end fails and a
    // truncated PNG decodes to an error.
    if (length > reader->left) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(out, reader->data, length);
    reader->data += length;
    reader->left -= length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
    if (token == nullptr || input == nullptr || input->GdiplusVersion != 1) {
        return InvalidParameter;
    }
    *token = static_cast<ULONG_PTR>(++g_started);
    return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}

Status ImageAttributes::SetColorMatrix(const ColorMatrix* matrix) {
    if (matrix == nullptr) {
        return InvalidParameter;
    }
    alpha_ = matrix->m[3][3];
    return Ok;
}

Image* Image::FromPngBytes(const void* bytes, std::size_t size) {
    // Every path returns a new heap image for the caller to delete; failures show only in status_.
    auto* image = new Image;
    if (g_started.load() == 0) {
        image->status_ = GdiplusNotInitialized;
        return image;
    }
    // Input shorter than a PNG signature's 8 bytes, an empty stream included, is refused before
    // cairo sees it.
    if (bytes == nullptr || size < 8) {
        image->status_ = UnknownImageFormat;
        return image;
    }
    Reader reader{static_cast<const unsigned char*>(bytes), size};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(Read, &reader);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        image->status_ = UnknownImageFormat;
        return image;
    }
    // Always as ARGB32, whatever the PNG held.
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    // Painting onto a fresh surface converts whatever cairo format the PNG decoded to.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(argb);
    image->width_ = static_cast<UINT>(width);
    image->height_ = static_cast<UINT>(height);
    // pixels_ holds exactly width pixels per row, while cairo rows are stride bytes apart and may
    // be padded. So each row is copied on its own: 8 bytes for a 2-pixel row.
    image->pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const int stride = cairo_image_surface_get_stride(argb);
    for (int y = 0; y < height; ++y) {
        std::memcpy(
            image->pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
            cairo_image_surface_get_data(argb) + y * stride, static_cast<std::size_t>(width) * 4);
    }
    cairo_surface_destroy(argb);
    cairo_surface_destroy(surface);
    image->status_ = Ok;
    return image;
}

Image* Image::FromStream(IStream* stream, BOOL) {
    if (stream == nullptr) {
        auto* image = new Image;
        image->status_ = InvalidParameter;
        return image;
    }
    // What is left of the stream, in pieces; a stream that fails midway gives
    // no picture.
    std::vector<unsigned char> bytes;
    unsigned char piece[4096];
    for (;;) {
        ULONG read = 0;
        // A failed read drops what was gathered; a read of zero bytes ends the stream.
        if (FAILED(stream->Read(piece, sizeof piece, &read))) {
            auto* image = new Image;
            image->status_ = Win32Error;
            return image;
        }
        if (read == 0) {
            break;
        }
        bytes.insert(bytes.end(), piece, piece + read);
    }
    return FromPngBytes(bytes.data(), bytes.size());
}

Status Graphics::DrawImage(const Image* image, const Rect& destination, INT srcX, INT srcY,
                           INT srcWidth, INT srcHeight, Unit unit,
                           const ImageAttributes* attributes) {
    // For a 2-pixel-wide image, srcX 1 with srcWidth 2 reaches 3 and is refused.
    if (image == nullptr || image->GetLastStatus() != Ok || unit != UnitPixel || srcWidth <= 0 ||
        srcHeight <= 0 || destination.Width <= 0 || destination.Height <= 0 || srcX < 0 ||
        srcY < 0 || static_cast<UINT>(srcX + srcWidth) > image->GetWidth() ||
        static_cast<UINT>(srcY + srcHeight) > image->GetHeight()) {
        return InvalidParameter;
    }
    using namespace kz_gdi;
    State& s = TheState();
    cairo_surface_t* target = nullptr;
    {
        // The lock covers only the DC lookup; the surface reference taken here keeps the target
        // alive while drawing runs unlocked.
        std::lock_guard<std::mutex> hold(s.lock);
        Dc* dc = DcLocked(s, dc_);
        if (dc == nullptr || dc->surface == nullptr) {
            return InvalidParameter;
        }
        target = cairo_surface_reference(dc->surface);
    }
    const auto width = static_cast<int>(image->GetWidth());
    // The surface borrows the image's packed pixels without copying, with stride width * 4, until
    // it is destroyed below.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image->Pixels().data())),
        CAIRO_FORMAT_ARGB32, width, static_cast<int>(image->GetHeight()), width * 4);
    cairo_t* cr = cairo_create(target);
    cairo_rectangle(cr, destination.X, destination.Y, destination.Width, destination.Height);
    cairo_clip(cr);
    // A 1 x 1 source drawn into Rect{0, 0, 4, 4} is scaled by 4, so one pixel covers a 4 x 4
    // block.
    cairo_translate(cr, destination.X, destination.Y);
    cairo_scale(cr, static_cast<double>(destination.Width) / srcWidth,
                static_cast<double>(destination.Height) / srcHeight);
    // Source pixel (srcX, srcY) lands on the destination's corner.
    cairo_set_source_surface(cr, source, -srcX, -srcY);
    // Nearest filtering keeps stretched pixels as solid blocks, unblended.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    // With a 0.33 scale, white painted over black comes out near 84 of 255.
    cairo_paint_with_alpha(cr, attributes != nullptr ? attributes->AlphaScale() : 1.0);
    cairo_destroy(cr);
    cairo_surface_destroy(source);
    cairo_surface_destroy(target);
    return Ok;
}

}  // namespace Gdiplus
