// LED and picture widgets.
#include "controlpanel/widgets/kz_picture_adapters.h"

#include "controlpanel/theme/kz_theme_api.h"
#include "platform/gdi/gdi_additions.h"
#include "platform/user/resources.h"

namespace {

// The module that pictures load their resources from, shared by every picture; null until
// KzSetPictureModule.
HINSTANCE g_pictureModule = nullptr;

// A client rectangle starts at 0,0, so right and bottom are the width and height. If GetClientRect
// fails, the rectangle stays all zeros.
RECT ClientOf(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return client;
}

// BeginPaint, then the off-screen surface copied to the window.
void CopyToWindow(HWND window, HDC source) {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    const RECT client = ClientOf(window);
    // The whole client area is copied from the surface's origin, whatever part paint asks for.
    BitBlt(dc, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
    EndPaint(window, &paint);
}

}  // namespace

void KzSetPictureModule(HINSTANCE module) {
    g_pictureModule = module;
}

HINSTANCE KzPictureModule() {
    return g_pictureModule;
}

// The theme background is used only when the parent has dialog texture on and
// DrawThemeParentBackground returns 0. Otherwise the area is filled with the button face colour.
void KzPaintControlBackground(HWND control, HDC dc, const RECT& client) {
    HWND parent = GetParent(control);
    if (KzThemeApi::IsThemeDialogTextureEnabled(parent) &&
        KzThemeApi::DrawThemeParentBackground(control, dc, &client) == 0) {
        return;
    }
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
}

// The surface is sized to the client area at construction. A handle that is no window gives a zero
// rectangle.
KzHWNDStaticLEDAdapter::KzHWNDStaticLEDAdapter(HWND control)
    : KzHWNDCtrlAdapter(control), offscreen_(ClientOf(control).right, ClientOf(control).bottom) {}

// The value is stored even when the control is gone, with no redraw then. Any value of 1 or more
// paints lit.
void KzHWNDStaticLEDAdapter::SetValue(int value) {
    if (value == value_) {
        return;
    }
    value_ = value;
    if (HWND w = Live()) {
        InvalidateRect(w, nullptr, TRUE);
    }
}

// WM_SIZE resizes the surface, asks for a repaint and still reaches the static. Each paint draws
// the background, then an ellipse filling the client area with a black outline. The red brush is
// made for this one paint and deleted only after the old objects are selected back in. The message
// is then marked handled, so the static's own painting never runs.
bool KzHWNDStaticLEDAdapter::HandleMessage(UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
    HWND w = Live();
    if (w == nullptr) {
        return false;
    }
    if (message == WM_SIZE) {
        offscreen_.Resize(LOWORD(lParam), HIWORD(lParam));
        InvalidateRect(w, nullptr, TRUE);
        return false;
    }
    if (message != WM_PAINT) {
        return false;
    }
    HDC dc = offscreen_.GetDC();
    const RECT client = ClientOf(w);
    KzPaintControlBackground(w, dc, client);
    HBRUSH lit = value_ >= 1 ? CreateSolidBrush(KZ_LED_COLOUR) : nullptr;
    HGDIOBJ oldBrush = SelectObject(dc, lit != nullptr ? lit : GetStockObject(NULL_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    Ellipse(dc, client.left, client.top, client.right, client.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    if (lit != nullptr) {
        DeleteObject(lit);
    }
    CopyToWindow(w, dc);
    *result = 0;
    return true;
}

KzHWNDStaticPNGAdapter::KzHWNDStaticPNGAdapter(HWND control, bool ownSize)
    : KzHWNDCtrlAdapter(control),
      ownSize_(ownSize),
      offscreen_(ClientOf(control).right, ClientOf(control).bottom) {}

void KzHWNDStaticPNGAdapter::SetValue(int value) {
    HWND w = Live();
    // Unlike the LED, the frame is stored only while the control exists.
    if (w != nullptr && value != frame_) {
        frame_ = value;
        InvalidateRect(w, nullptr, TRUE);
    }
}

// The old image is dropped first, so a failed load or a null name leaves no picture. Paints then
// fall through to the static's own drawing. The image is kept only when GDI+ reports Ok.
bool KzHWNDStaticPNGAdapter::LoadPicture(const WCHAR* name) {
    image_.reset();
    const KzBinaryResource* png =
        name != nullptr ? KzUserFindPngResource(KzPictureModule(), name) : nullptr;
    if (png != nullptr) {
        std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromPngBytes(png->bytes, png->size));
        if (image != nullptr && image->GetLastStatus() == Gdiplus::Ok) {
            image_ = std::move(image);
        }
    }
    if (HWND w = Live()) {
        InvalidateRect(w, nullptr, TRUE);
    }
    return image_ != nullptr;
}

void KzHWNDStaticPNGAdapter::SetFrames(const WCHAR* name, int rows, int columns) {
    LoadPicture(name);
    // Rows or columns below 1 become 1, which keeps the divisions in paint away from zero.
    rows_ = rows > 0 ? rows : 1;
    columns_ = columns > 0 ? columns : 1;
    frame_ = 0;
}

int KzHWNDStaticPNGAdapter::Command(int op, int, int, int, int, std::uintptr_t param,
                                    std::uintptr_t) {
    // Loading is the only operation, and index, arg and data are ignored. SetFrames is reachable
    // only by a direct call.
    if (op == KZ_PICTURE_LOAD) {
        return LoadPicture(reinterpret_cast<const WCHAR*>(param)) ? 1 : 0;
    }
    return 0;
}

// The image is a grid of rows_ × columns_ frames, numbered row by row. Example: a 200×100 image
// with 2 rows and 4 columns has 50×50 frames, and frame 5 is read from (50,50). A negative frame
// counts as 0. The colour matrix is the identity except for alpha, which is 0.33 while the control
// is disabled. If DrawImage fails, the message goes on to the static's own procedure.
bool KzHWNDStaticPNGAdapter::HandleMessage(UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
    HWND w = Live();
    if (w == nullptr) {
        return false;
    }
    if (message == WM_SIZE) {
        // Unlike the LED, a resize asks for no repaint here.
        offscreen_.Resize(LOWORD(lParam), HIWORD(lParam));
        return false;
    }
    if (message != WM_PAINT || image_ == nullptr) {
        return false;
    }
    HDC dc = offscreen_.GetDC();
    const RECT client = ClientOf(w);
    KzPaintControlBackground(w, dc, client);
    const int frameWidth = static_cast<int>(image_->GetWidth()) / columns_;
    const int frameHeight = static_cast<int>(image_->GetHeight()) / rows_;
    const int frame = frame_ >= 0 ? frame_ : 0;
    const int srcX = (frame % columns_) * frameWidth;
    const int srcY = (frame / columns_) * frameHeight;
    Gdiplus::ColorMatrix matrix{};
    for (int i = 0; i < 5; ++i) {
        matrix.m[i][i] = 1.0f;
    }
    matrix.m[3][3] = IsWindowEnabled(w) ? 1.0f : 0.33f;
    Gdiplus::ImageAttributes attributes;
    attributes.SetColorMatrix(&matrix);
    const Gdiplus::Rect target = ownSize_ ? Gdiplus::Rect{0, 0, frameWidth, frameHeight}
                                          : Gdiplus::Rect{0, 0, client.right, client.bottom};
    Gdiplus::Graphics graphics(dc);
    const bool drawn = graphics.DrawImage(image_.get(), target, srcX, srcY, frameWidth, frameHeight,
                                          Gdiplus::UnitPixel, &attributes) == Gdiplus::Ok;
    if (!drawn) {
        return false;
    }
    CopyToWindow(w, dc);
    *result = 0;
    return true;
}
