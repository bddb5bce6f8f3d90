// The off-screen bitmap of the meters, LEDs and pictures.
#include "controlpanel/draw/kz_offscreen_dc.h"

#include "platform/gdi/gdi_additions.h"
#include "platform/user/monitors.h"

KzOffscreenDC::KzOffscreenDC(int width, int height) {
    Resize(width, height);
}

KzOffscreenDC::~KzOffscreenDC() {
    if (displaced_ != nullptr) {
        SelectObject(dc_, displaced_);
    }
    if (bitmap_ != nullptr) {
        DeleteObject(bitmap_);
    }
    if (dc_ != nullptr) {
        DeleteDC(dc_);
    }
}

bool KzOffscreenDC::Resize(int width, int height) {
    if (displaced_ != nullptr) {
        SelectObject(dc_, displaced_);
        displaced_ = nullptr;
    }
    if (bitmap_ != nullptr) {
        DeleteObject(bitmap_);
        bitmap_ = nullptr;
    }
    // The desktop has no surface here: memory DCs are all alike, so the
    // bitmap is made compatible with the memory DC itself.
    if (dc_ == nullptr) {
        dc_ = CreateCompatibleDC(nullptr);
    }
    if (dc_ == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    bitmap_ = CreateCompatibleBitmap(dc_, width, height);
    if (bitmap_ != nullptr) {
        displaced_ = SelectObject(dc_, bitmap_);
        PatBlt(dc_, 0, 0, width, height, WHITENESS);
    }
    return bitmap_ != nullptr;
}
