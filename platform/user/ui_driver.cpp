// The test driver's gestures: posted input, then the loop until it is handled.
#include "platform/user/ui_driver.h"

#include "platform/kernel/clock.h"
#include "platform/win32/sync.h"

namespace {

// The top-level window above a window: the dialog whose manager gets its input.
HWND TopLevel(HWND window) {
    for (int depth = 0; window != nullptr && depth < 64; ++depth) {
        if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) == 0) {
            return window;
        }
        window = GetParent(window);
    }
    return window;
}

// A window counts as a dialog only while its GWLP_WNDPROC is DefDlgProcW itself; null never does.
bool IsDialog(HWND window) {
    return window != nullptr &&
           GetWindowLongPtrW(window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(DefDlgProcW);
}

void Handle(MSG& message) {
    HWND top = TopLevel(message.hwnd);
    // A dialog's own messages and its controls' go through the dialog manager.
    HWND dialog = top;
    // When the top-level window is no dialog, the nearest dialog at or above the message's window
    // and below the top-level one is taken, such as a dialog nested as a child page; the loop
    // stops at the first one found.
    for (HWND w = message.hwnd; !IsDialog(dialog) && w != nullptr && w != top; w = GetParent(w)) {
        if (IsDialog(w)) {
            dialog = w;
        }
    }
    // When IsDialogMessageW takes the message it is handled; otherwise, or with no dialog, it is
    // translated and dispatched as a plain loop would.
    if (dialog != nullptr && IsDialog(dialog) && IsDialogMessageW(dialog, &message)) {
        return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

// Pumps right after posting, so the message and whatever it sets off are handled before the
// gesture returns.
void Post(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    PostMessageW(window, message, wParam, lParam);
    KzUiPump();
}

}  // namespace

void KzUiPump() {
    MSG message;
    // Timers due now come last, after the posted input; one round each.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // WM_QUIT is posted again and the pump stops, so the caller's own loop still sees the
            // quit request.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        Handle(message);
    }
}

void KzUiRunTimers(int ticks) {
    MSG message;
    while (ticks > 0) {
        // GetMessageW waits for the next message, so the machine's clock runs meanwhile. An answer
        // of 0 means WM_QUIT, passed on as KzUiPump does; a negative answer ends the run.
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) {
                PostQuitMessage(static_cast<int>(message.wParam));
            }
            return;
        }
        // Each WM_TIMER counts, whichever window or thread timer sent it; other messages are
        // handled without counting.
        if (message.message == WM_TIMER) {
            --ticks;
        }
        Handle(message);
    }
    // What the last counted timer set off is handled before returning.
    KzUiPump();
}

void KzUiRunFor(unsigned milliseconds) {
    // The end is fixed once, so time spent handling messages counts toward it; with 0 the queue is
    // pumped once.
    const ULONGLONG end = KzClockNowMs() + milliseconds;
    for (;;) {
        KzUiPump();
        const ULONGLONG now = KzClockNowMs();
        if (now >= end) {
            return;
        }
        // Sleeps until input arrives or the time left runs out, then loops to pump again. No
        // handles are waited on.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

void KzUiClick(HWND window) {
    // Mouse input never reaches a disabled window.
    if (!IsWindowEnabled(window)) {
        return;
    }
    // The point (2,2) of the client area. The down message is only posted, so both halves wait in
    // the queue before Post pumps them in order.
    const LPARAM centre = MAKELPARAM(2, 2);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, centre);
    Post(window, WM_LBUTTONUP, 0, centre);
}

void KzUiClick(HWND dialog, int id) {
    KzUiClick(GetDlgItem(dialog, id));
}

void KzUiChoose(HWND combo, int index) {
    // The index goes in wParam of the control's own KZ_UI_CHOOSE message.
    Post(combo, KZ_UI_CHOOSE, static_cast<WPARAM>(index));
}

void KzUiChoose(HWND dialog, int id, int index) {
    KzUiChoose(GetDlgItem(dialog, id), index);
}

void KzUiType(HWND window, std::u16string_view text) {
    // Focus moves first, synchronously. Then every character is queued with lParam 1, a repeat
    // count of one, and a single pump handles them all in order.
    SetFocus(window);
    for (char16_t c : text) {
        PostMessageW(window, WM_CHAR, c, 1);
    }
    KzUiPump();
}

void KzUiType(HWND dialog, int id, std::u16string_view text) {
    KzUiType(GetDlgItem(dialog, id), text);
}

void KzUiPressKey(HWND window, int key, bool control) {
    // A null window keeps the current focus, and the key goes to whatever GetFocus answers.
    if (window != nullptr) {
        SetFocus(window);
    }
    HWND target = GetFocus();
    if (control) {
        // Ctrl is held from before the key down until after Post has pumped the key up, so
        // handlers reading GetKeyState see it down.
        KzUserSetKeyDown(VK_CONTROL, true);
    }
    PostMessageW(target, WM_KEYDOWN, static_cast<WPARAM>(key), 1);
    Post(target, WM_KEYUP, static_cast<WPARAM>(key), 1);
    if (control) {
        KzUserSetKeyDown(VK_CONTROL, false);
    }
}

void KzUiDragThumb(HWND trackbar, std::initializer_list<int> positions) {
    // An empty list sends nothing. For {10, 20}, 10 and 20 are posted with lParam 0 while
    // dragging, then 20 again with lParam 1 as the release.
    if (positions.size() == 0) {
        return;
    }
    for (int position : positions) {
        PostMessageW(trackbar, KZ_UI_DRAG_THUMB, static_cast<WPARAM>(position), 0);
    }
    PostMessageW(trackbar, KZ_UI_DRAG_THUMB, static_cast<WPARAM>(*(positions.end() - 1)), 1);
    KzUiPump();
}

void KzUiDragThumb(HWND dialog, int id, std::initializer_list<int> positions) {
    KzUiDragThumb(GetDlgItem(dialog, id), positions);
}

void KzUiClickTab(HWND tab, int index) {
    Post(tab, KZ_UI_CLICK_TAB, static_cast<WPARAM>(index));
}

void KzUiClickTab(HWND dialog, int id, int index) {
    KzUiClickTab(GetDlgItem(dialog, id), index);
}

void KzUiClose(HWND window) {
    Post(window, WM_CLOSE);
}
