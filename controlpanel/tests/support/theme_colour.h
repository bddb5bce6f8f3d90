// The colour the test theme library paints a parent's background with.
#pragma once

#include "platform/gdi/gdi.h"

inline constexpr COLORREF KZ_TEST_THEME_TEXTURE = RGB(10, 120, 200);
