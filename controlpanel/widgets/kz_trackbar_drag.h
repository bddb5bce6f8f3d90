// The one rule for which trackbar scroll notifications become a widget's
// changed callback, shared by the dialogs and the control grid: a trackbar
// with the end-only bit (0x00080000 in its style) reports only the end of a
// drag that moved the thumb; others report every step after the first of a drag.
#pragma once

#include "platform/user/user.h"

inline constexpr DWORD KZ_TRACKBAR_END_ONLY = 0x00080000;

struct KzTrackbarDrag {
    bool dragging = false;
    int start = -1;
};

// Answers whether the scroll code from the trackbar is a change to report.
bool KzTrackbarScrollNotifies(KzTrackbarDrag& drag, HWND trackbar, WORD code);
