// Internal to the window manager: what its parts call of each other.
#pragma once

#include "platform/user/user.h"

// What DefWindowProc does for painting and control colours (painting.cpp).
LRESULT KzUserDefaultPaintAndColours(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Marks a window and its children for repainting (their next picture draws
// them anew).
void KzUserInvalidateTree(HWND window);
// Forgets a window's scroll bars (its WM_NCDESTROY).
void KzUserForgetScrollBars(HWND window);
