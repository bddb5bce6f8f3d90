// KzTooltip: a tooltip window on one control, inactive until a widget turns
// it on. The caller keeps the tip text alive.
#pragma once

#include "platform/user/controls.h"

inline constexpr UINT TTF_CENTERTIP = 0x0002;
inline constexpr UINT TTF_ABSOLUTE = 0x0080;
inline constexpr UINT TTF_SUBCLASS = 0x0010;
inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
inline constexpr DWORD TTS_NOPREFIX = 0x02;
inline constexpr WPARAM TTDT_AUTOPOP = 2;

class KzTooltip {
  public:
    KzTooltip(HWND control, UINT flags);
    void SetText(const WCHAR* text);
    void Activate(bool on);
    void Update();
    HWND GetWindow() const { return window_; }
    void Destroy();

  private:
    HWND window_ = nullptr;
    TTTOOLINFOW tool_{};
};
