// Static controls that paint themselves off screen: the LED (a red lamp on
// or off) and the picture (frames of a "PNG" resource of the applet, drawn
// with GDI+, at one third opacity while disabled). Both draw over the
// parent's themed background when it has one, else the button face.
#pragma once

#include <memory>
#include <vector>

#include "controlpanel/draw/kz_offscreen_dc.h"
#include "controlpanel/widgets/kz_ctrl_adapter.h"
#include "platform/gdiplus/gdiplus.h"

inline constexpr COLORREF KZ_LED_COLOUR = RGB(255, 0, 0);
inline constexpr int KZ_PICTURE_LOAD = 1;  // param: the resource name

// The module whose "PNG" resources pictures load (the applet's own).
void KzSetPictureModule(HINSTANCE module);
HINSTANCE KzPictureModule();

class KzHWNDStaticLEDAdapter : public KzHWNDCtrlAdapter {
  public:
    explicit KzHWNDStaticLEDAdapter(HWND control);
    int GetValue() override { return value_; }
    void SetValue(int value) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  private:
    int value_ = 0;
    KzOffscreenDC offscreen_;
};

class KzHWNDStaticPNGAdapter : public KzHWNDCtrlAdapter {
  public:
    // ownSize: each frame at its own size at the origin instead of stretched.
    KzHWNDStaticPNGAdapter(HWND control, bool ownSize);
    int GetValue() override { return frame_; }
    void SetValue(int value) override;
    int Command(int op, int index, int arg, int spare1, int spare2, std::uintptr_t param,
                std::uintptr_t data) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    bool LoadPicture(const WCHAR* name);
    void SetFrames(const WCHAR* name, int rows, int columns);
    bool HasPicture() const { return image_ != nullptr; }

  private:
    bool ownSize_;
    int frame_ = 0;
    int rows_ = 1;
    int columns_ = 1;
    std::unique_ptr<Gdiplus::Image> image_;
    KzOffscreenDC offscreen_;
};

// The background of a self-painted control: the parent's theme texture, or the button face.
void KzPaintControlBackground(HWND control, HDC dc, const RECT& client);
