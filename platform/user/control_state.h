// Internal to the controls: each control keeps its state in an object that
// its first window extra bytes point at, made on WM_NCCREATE and deleted on
// WM_NCDESTROY, and its procedure in one file.
#pragma once

#include <algorithm>
#include <string_view>

#include "platform/user/controls.h"
#include "platform/user/user_internal.h"

template <typename State>
State* KzControlState(HWND window) {
    return reinterpret_cast<State*>(GetWindowLongPtrW(window, 0));
}

// Makes or deletes the state on the messages that begin and end a window;
// answers the state (null after WM_NCDESTROY).
template <typename State>
State* KzControlLifetime(HWND window, UINT message) {
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new State));
    }
    State* state = KzControlState<State>(window);
    if (message == WM_NCDESTROY && state != nullptr) {
        SetWindowLongPtrW(window, 0, 0);
        delete state;
        return nullptr;
    }
    return state;
}

// Copies what fits of a text, with its zero, into a caller's buffer of
// `capacity` characters (Windows cuts a long text); answers the length copied.
inline std::size_t KzCopyTextCut(std::u16string_view text, LPWSTR buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return n;
}

LRESULT KzButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT KzStaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT KzEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT KzComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT KzTrackBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT KzTabControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT KzUpDownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT KzToolTipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT KzListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT KzScrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
