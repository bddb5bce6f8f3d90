// The tooltip of a slider or meter widget.
#include "controlpanel/widgets/kz_tooltip.h"

KzTooltip::KzTooltip(HWND control, UINT flags) {
    // Without a live control, window_ stays null and every other method does nothing.
    if (!IsWindow(control)) {
        return;
    }
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(control, GWLP_HINSTANCE));
    window_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0, control, nullptr,
                              instance, nullptr);
    if (window_ == nullptr) {
        return;
    }
    // A null insert-after places the tooltip at the top of the z-order, at 0,0, without resizing
    // or activating it.
    SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    tool_.cbSize = sizeof tool_;
    tool_.uFlags = flags;
    tool_.hwnd = control;
    tool_.hinst = instance;
    // The tool covers the control's client area as measured now; a later resize of the control is
    // not followed.
    GetClientRect(control, &tool_.rect);
    SendMessageW(window_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool_));
    SendMessageW(window_, TTM_SETDELAYTIME, TTDT_AUTOPOP, 5000);
    // The tooltip starts inactive, so it shows nothing until Activate(true).
    SendMessageW(window_, TTM_ACTIVATE, FALSE, 0);
}

void KzTooltip::SetText(const WCHAR* text) {
    if (window_ != nullptr && IsWindow(window_)) {
        // The tool_ member keeps the caller's pointer after this call.
        tool_.lpszText = const_cast<LPWSTR>(text);
        SendMessageW(window_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool_));
    }
}

void KzTooltip::Activate(bool on) {
    if (window_ != nullptr && IsWindow(window_)) {
        SendMessageW(window_, TTM_ACTIVATE, on ? TRUE : FALSE, 0);
    }
}

void KzTooltip::Update() {
    if (window_ != nullptr && IsWindow(window_)) {
        SendMessageW(window_, TTM_UPDATE, 0, 0);
    }
}

void KzTooltip::Destroy() {
    if (window_ != nullptr && IsWindow(window_)) {
        DestroyWindow(window_);
    }
    // window_ is cleared even when the window was already gone, so later calls do nothing.
    window_ = nullptr;
}
