// The base adapter: subclassing, the adapter map and the default widget
// operations over a control's window.
#include "controlpanel/widgets/kz_ctrl_adapter.h"

#include <map>
#include <vector>

#include "platform/user/controls.h"

namespace {

// Control window -> adapter; UI thread only.
std::map<HWND, KzHWNDCtrlAdapter*>& AdapterMap() {
    // A function-local static, so the map exists on first use. Each entry holds the adapter that
    // subclassed that control. The constructor returns before adding a second adapter over the
    // same handle, so one handle never has two entries.
    static std::map<HWND, KzHWNDCtrlAdapter*> map;
    return map;
}

// Asks for a position change that keeps size, place and z-order. It is sent after every swap of
// the window procedure, in both directions.
void TouchFrame(HWND window) {
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
}

}  // namespace

// BS_TYPEMASK keeps only the button-type bits of the style. A check box or radio button therefore
// answers false, which is how the grid tells a click apart from a change.
bool KzIsPushButton(HWND control) {
    const DWORD type = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE)) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// control_ is set before the FromWindow check, so a second adapter still works on the handle. Its
// previous_ stays null, so its Unsubclass restores no procedure.
KzHWNDCtrlAdapter::KzHWNDCtrlAdapter(HWND control) {
    if (!IsWindow(control)) {
        return;
    }
    control_ = control;
    if (FromWindow(control) != nullptr) {
        // The control has its adapter already: a second one works on the
        // handle but does not subclass it again (the two would call each
        // other's procedure without end).
        return;
    }
    // SetWindowLongPtrW returns the procedure it replaced. SubclassProc forwards to it and
    // Unsubclass puts it back.
    previous_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&KzHWNDCtrlAdapter::SubclassProc)));
    TouchFrame(control);
    AdapterMap()[control] = this;
}

KzHWNDCtrlAdapter::~KzHWNDCtrlAdapter() {
    Unsubclass();
}

// The procedure is restored only by the adapter that subclassed the control (previous_ set) and
// only while the window exists. The map entry is erased only when it points at this adapter, so a
// second adapter over the same handle never drops the first one's entry. Clearing control_ makes
// Live() null, so later calls answer defaults, and a second call does nothing.
void KzHWNDCtrlAdapter::Unsubclass() {
    if (control_ != nullptr && previous_ != nullptr && IsWindow(control_)) {
        SetWindowLongPtrW(control_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        TouchFrame(control_);
    }
    if (control_ != nullptr) {
        const auto it = AdapterMap().find(control_);
        if (it != AdapterMap().end() && it->second == this) {
            AdapterMap().erase(it);
        }
    }
    control_ = nullptr;
    previous_ = nullptr;
}

KzHWNDCtrlAdapter* KzHWNDCtrlAdapter::FromWindow(HWND control) {
    const auto it = AdapterMap().find(control);
    return it != AdapterMap().end() ? it->second : nullptr;
}

// HandleMessage sees each message first, and unhandled messages go on to the stored procedure.
// previous is copied before HandleMessage, which may run widget callbacks, so forwarding keeps its
// target even if the adapter is unsubclassed meanwhile. A window with no adapter gets 0 and no
// forwarding.
LRESULT KzHWNDCtrlAdapter::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    KzHWNDCtrlAdapter* adapter = FromWindow(window);
    if (adapter == nullptr) {
        return 0;
    }
    LRESULT result = 0;
    const WNDPROC previous = adapter->previous_;
    if (!adapter->HandleMessage(message, wParam, lParam, &result)) {
        result = CallWindowProcW(previous, window, message, wParam, lParam);
    }
    // WM_NCDESTROY is unsubclassed only after the control's own procedure has run. The map then
    // loses the dead handle and Live() returns null, but the adapter object itself stays alive.
    if (message == WM_NCDESTROY) {
        // The adapter may still be looked up: find it again after the control's own handling.
        if (KzHWNDCtrlAdapter* still = FromWindow(window)) {
            still->Unsubclass();
        }
    }
    return result;
}

// IsWindow also covers a handle destroyed without passing through SubclassProc.
HWND KzHWNDCtrlAdapter::Live() const {
    return control_ != nullptr && IsWindow(control_) ? control_ : nullptr;
}

int KzHWNDCtrlAdapter::GetID() {
    HWND w = Live();
    return w != nullptr ? GetDlgCtrlID(w) : 0;
}

void KzHWNDCtrlAdapter::Enable(bool enable) {
    if (HWND w = Live()) {
        EnableWindow(w, enable ? TRUE : FALSE);
    }
}

bool KzHWNDCtrlAdapter::IsEnabled() {
    HWND w = Live();
    return w != nullptr && IsWindowEnabled(w);
}

void KzHWNDCtrlAdapter::Show(bool show) {
    if (HWND w = Live()) {
        ShowWindow(w, show ? SW_SHOW : SW_HIDE);
    }
}

bool KzHWNDCtrlAdapter::IsVisible() {
    HWND w = Live();
    return w != nullptr && IsWindowVisible(w);
}

void KzHWNDCtrlAdapter::SetValue(int) {}

// false records the current value. true calls SetValue only when the value differs, so a subclass
// that fires changed does so only on a real change. Example: remembered 3, current 5, so
// SetValue(3) runs.
void KzHWNDCtrlAdapter::SaveRestoreValue(bool restore) {
    if (!restore) {
        remembered_ = GetValue();
    } else if (GetValue() != remembered_) {
        SetValue(remembered_);
    }
}

int KzHWNDCtrlAdapter::GetValue() {
    return 0;
}

void KzHWNDCtrlAdapter::SetText(const WCHAR* text) {
    if (HWND w = Live()) {
        SetWindowTextW(w, text);
    }
}

// On entry *length is the buffer capacity in WCHARs, and on return it is the length needed
// including the terminator. Example: text "Hi" gives *length 3. A null buffer only asks for the
// size, and a buffer of capacity 2 gets an empty string. A gone control reports 0.
void KzHWNDCtrlAdapter::GetText(WCHAR* buffer, std::uint32_t* length) {
    if (length == nullptr) {
        return;
    }
    const std::uint32_t capacity = *length;
    HWND w = Live();
    if (w == nullptr) {
        *length = 0;
        if (buffer != nullptr && capacity > 0) {
            buffer[0] = 0;
        }
        return;
    }
    const int textLength = GetWindowTextLengthW(w);
    *length = static_cast<std::uint32_t>(textLength) + 1;
    if (buffer == nullptr) {
        return;
    }
    if (capacity >= *length) {
        GetWindowTextW(w, buffer, static_cast<int>(capacity));
    } else if (capacity > 0) {
        buffer[0] = 0;
    }
}

void KzHWNDCtrlAdapter::SetCallback(KzWidgetCallback callback, void* context) {
    callback_ = callback;
    // A null callback also drops the context, so no stale context outlives its callback.
    context_ = callback != nullptr ? context : nullptr;
}

int KzHWNDCtrlAdapter::Command(int, int, int, int, int, std::uintptr_t, std::uintptr_t) {
    return 0;
}

bool KzHWNDCtrlAdapter::HandleMessage(UINT, WPARAM, LPARAM, LRESULT*) {
    return false;
}

void KzHWNDCtrlAdapter::FireClicked() {
    if (callback_ != nullptr) {
        callback_(KZ_WIDGET_CLICKED, 0, this, context_);
    }
}

void KzHWNDCtrlAdapter::FireChanged(std::uint32_t flag) {
    if (callback_ != nullptr) {
        callback_(KZ_WIDGET_CHANGED, flag, this, context_);
    }
}
