// Slider and meter widgets.
#include "controlpanel/widgets/kz_level_adapters.h"

#include <cstdlib>

#include "controlpanel/draw/kz_meter_class.h"
#include "platform/gdi/gdi.h"

namespace {

// The tooltip operations that the slider and the meter share; 0 for any other op.
int TooltipCommand(KzTooltip& tooltip, int op, int index, std::uintptr_t param) {
    switch (op) {
        case KZ_WIDGET_TOOLTIP_ON:
            // Any nonzero index turns the tooltip on and 0 turns it off. Both tooltip ops return 1
            // whatever the tooltip does.
            tooltip.Activate(index != 0);
            return 1;
        case KZ_WIDGET_TOOLTIP_TEXT:
            tooltip.SetText(reinterpret_cast<const WCHAR*>(param));
            return 1;
        default:
            return 0;
    }
}

}  // namespace

// The tooltip is always built on the control. It is handed to the trackbar with TBM_SETTOOLTIPS
// only when both the control and the tooltip window exist.
KzHWNDSliderAdapter::KzHWNDSliderAdapter(HWND control, UINT tooltipFlags)
    : KzHWNDCtrlAdapter(control), tooltip_(control, tooltipFlags) {
    if (Live() != nullptr && tooltip_.GetWindow() != nullptr) {
        SendMessageW(control, TBM_SETTOOLTIPS, reinterpret_cast<WPARAM>(tooltip_.GetWindow()), 0);
    }
}

KzHWNDSliderAdapter::~KzHWNDSliderAdapter() {
    tooltip_.Destroy();
}

int KzHWNDSliderAdapter::GetValue() {
    HWND w = Live();
    return w != nullptr ? static_cast<int>(SendMessageW(w, TBM_GETPOS, 0, 0)) : 0;
}

// Comparing with the current position skips the redraw and the callback when nothing changes.
// wParam TRUE redraws the thumb. changed fires for changes made in code too, not only for user
// drags.
void KzHWNDSliderAdapter::SetValue(int value) {
    HWND w = Live();
    if (w == nullptr || value == GetValue()) {
        return;
    }
    SendMessageW(w, TBM_SETPOS, TRUE, value);
    InvalidateRect(w, nullptr, TRUE);
    FireChanged(0);
}

void KzHWNDSliderAdapter::SetRange(int minimum, int maximum) {
    if (HWND w = Live()) {
        // The minimum and maximum travel as the low and high 16-bit words of lParam.
        SendMessageW(w, TBM_SETRANGE, TRUE,
                     MAKELPARAM(static_cast<WORD>(minimum), static_cast<WORD>(maximum)));
    }
}

// Only stored here; it takes effect through HandleMessage.
void KzHWNDSliderAdapter::SetDefaultPosition(int position, int stickiness) {
    defaultPosition_ = position;
    stickiness_ = stickiness;
}

int KzHWNDSliderAdapter::Command(int op, int index, int arg, int, int, std::uintptr_t param,
                                 std::uintptr_t) {
    switch (op) {
        case KZ_SLIDER_DEFAULT:
            SetDefaultPosition(index, arg);
            return 1;
        default:
            return TooltipCommand(tooltip_, op, index, param);
    }
}

// When the thumb sits at the default and no anchor is set, the mouse x becomes the anchor. Moves
// closer than stickiness pixels are swallowed, so the trackbar never sees them and the thumb stays
// put. Example: anchor 120 and stickiness 8, so x=126 is swallowed, while x=129 passes and resets
// the anchor to -1. With stickiness 0 nothing is ever swallowed.
bool KzHWNDSliderAdapter::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                        LRESULT* result) {
    switch (message) {
        case WM_MOUSEMOVE: {
            // The cast to short keeps negative x, which arises when the pointer is left of the
            // control while captured.
            const int x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
            if (GetValue() == defaultPosition_ && anchorX_ < 0) {
                anchorX_ = x;
            }
            if (anchorX_ >= 0) {
                if (std::abs(x - anchorX_) < stickiness_) {
                    *result = 0;
                    return true;
                }
                anchorX_ = -1;
            }
            return false;
        }
        // Ctrl+click returns the thumb to the default, but only when stickiness is set. It is
        // swallowed either way, so the trackbar itself does not jump. Plain clicks pass through.
        case WM_LBUTTONDOWN:
            if ((wParam & MK_CONTROL) == 0) {
                return false;
            }
            if (stickiness_ > 0) {
                SetValue(defaultPosition_);
            }
            *result = 0;
            return true;
        case WM_MOUSELEAVE:
            tooltip_.Update();
            return false;
        default:
            return false;
    }
}

// dynamic_cast yields null both for other widget types and for a null widget, so these calls then
// do nothing.
void KzSliderSetRange(IKzWidget* widget, int minimum, int maximum) {
    if (auto* slider = dynamic_cast<KzHWNDSliderAdapter*>(widget)) {
        slider->SetRange(minimum, maximum);
    }
}

void KzSliderSetDefaultPosition(IKzWidget* widget, int position, int stickiness) {
    if (auto* slider = dynamic_cast<KzHWNDSliderAdapter*>(widget)) {
        slider->SetDefaultPosition(position, stickiness);
    }
}

KzHWNDMeterAdapter::KzHWNDMeterAdapter(HWND control, UINT tooltipFlags)
    : KzHWNDCtrlAdapter(control), tooltip_(control, tooltipFlags) {}

KzHWNDMeterAdapter::~KzHWNDMeterAdapter() {
    tooltip_.Destroy();
}

int KzHWNDMeterAdapter::GetValue() {
    HWND w = Live();
    return w != nullptr ? static_cast<int>(SendMessageW(w, KZMETER_GETLEVEL, 0, 0)) : 0;
}

// Unlike the slider, the meter never fires changed. The level goes in wParam and a redraw flag in
// lParam.
void KzHWNDMeterAdapter::SetValue(int value) {
    HWND w = Live();
    if (w != nullptr && value != GetValue()) {
        SendMessageW(w, KZMETER_SETLEVEL, static_cast<WPARAM>(value), TRUE);
    }
}

int KzHWNDMeterAdapter::Command(int op, int index, int, int, int, std::uintptr_t param,
                                std::uintptr_t) {
    return TooltipCommand(tooltip_, op, index, param);
}
