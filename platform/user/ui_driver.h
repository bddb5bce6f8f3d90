// The user of the simulated desktop, for tests and the runner: gestures on
// controls that come through the thread's queue (and so its hooks and the
// dialog manager) as real input does, and the message loop run for a while.
// Every call works on the calling thread, which owns the windows, and
// handles what the gesture set off before it returns.
#pragma once

#include <string_view>

#include "platform/user/controls.h"
#include "platform/user/dialogs.h"

// Handles every message waiting for the calling thread (and due timers),
// without waiting; each goes through IsDialogMessage of its dialog.
void KzUiPump();
// Runs the loop until `ticks` WM_TIMER messages have been handled, letting the
// machine's clock run (timers of every window of the thread count).
void KzUiRunTimers(int ticks);
// Runs the loop for `milliseconds` of the machine's clock.
void KzUiRunFor(unsigned milliseconds);

// A click with the left button on the window (a button, check box, radio...).
void KzUiClick(HWND window);
void KzUiClick(HWND dialog, int id);
// Chooses an item of a combo box from its list.
void KzUiChoose(HWND combo, int index);
void KzUiChoose(HWND dialog, int id, int index);
// Focuses the window and types the text into it, one WM_CHAR a character.
void KzUiType(HWND window, std::u16string_view text);
void KzUiType(HWND dialog, int id, std::u16string_view text);
// A key press on the focused window (or `window`, which gets the focus):
// WM_KEYDOWN then WM_KEYUP. With `control`, Ctrl is held meanwhile.
void KzUiPressKey(HWND window, int key, bool control = false);
// Drags a track bar's thumb through the positions, releasing it on the last.
void KzUiDragThumb(HWND trackbar, std::initializer_list<int> positions);
void KzUiDragThumb(HWND dialog, int id, std::initializer_list<int> positions);
// Clicks a tab of a tab control.
void KzUiClickTab(HWND tab, int index);
void KzUiClickTab(HWND dialog, int id, int index);
// Closes a window as its close box does (WM_CLOSE).
void KzUiClose(HWND window);
