// The adapters of the level controls: the trackbar (a slider with a default
// position it sticks to and a tooltip) and the KzMETER level meter.
#pragma once

#include "controlpanel/widgets/kz_ctrl_adapter.h"
#include "controlpanel/widgets/kz_tooltip.h"

inline constexpr int KZ_WIDGET_TOOLTIP_ON = 100;    // index != 0: on
inline constexpr int KZ_WIDGET_TOOLTIP_TEXT = 101;  // param: the text (kept alive by the caller)
inline constexpr int KZ_SLIDER_DEFAULT = 1;         // index: position, arg: stickiness in pixels

class KzHWNDSliderAdapter : public KzHWNDCtrlAdapter {
  public:
    KzHWNDSliderAdapter(HWND control, UINT tooltipFlags);
    ~KzHWNDSliderAdapter() override;
    // TBM_GETPOS (0 when gone).
    int GetValue() override;
    // A different position is set, redrawn, and fires changed.
    void SetValue(int value) override;
    int Command(int op, int index, int arg, int spare1, int spare2, std::uintptr_t param,
                std::uintptr_t data) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void SetRange(int minimum, int maximum);
    void SetDefaultPosition(int position, int stickiness);

  private:
    KzTooltip tooltip_;
    int defaultPosition_ = 0;
    int stickiness_ = 0;
    int anchorX_ = -1;
};

class KzHWNDMeterAdapter : public KzHWNDCtrlAdapter {
  public:
    KzHWNDMeterAdapter(HWND control, UINT tooltipFlags);
    ~KzHWNDMeterAdapter() override;
    int GetValue() override;
    // A different level is sent with redraw.
    void SetValue(int value) override;
    int Command(int op, int index, int arg, int spare1, int spare2, std::uintptr_t param,
                std::uintptr_t data) override;

  private:
    KzTooltip tooltip_;
};

// The slider operations beyond IKzWidget, for a widget that is a slider
// (nothing for any other widget, the null widget included).
void KzSliderSetRange(IKzWidget* widget, int minimum, int maximum);
void KzSliderSetDefaultPosition(IKzWidget* widget, int position, int stickiness);
