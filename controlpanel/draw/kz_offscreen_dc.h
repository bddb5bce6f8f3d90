// KzOffscreenDC: a memory DC with a bitmap of its own, drawn into and then
// copied to a window with one BitBlt, so controls never flicker.
#pragma once

#include "platform/gdi/gdi.h"

class KzOffscreenDC {
  public:
    KzOffscreenDC(int width, int height);
    ~KzOffscreenDC();
    KzOffscreenDC(const KzOffscreenDC&) = delete;
    KzOffscreenDC& operator=(const KzOffscreenDC&) = delete;

    // A new bitmap of the size, cleared to white; true when one exists.
    bool Resize(int width, int height);
    HDC GetDC() const { return dc_; }

  private:
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ displaced_ = nullptr;
    HDC dc_ = nullptr;
};
