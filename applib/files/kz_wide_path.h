// A library path (UTF-8) as the Win32 calls take it: UTF-16 of at most
// MAX_PATH - 1 units and a terminator. A longer path is refused, never cut,
// and so is a text that is not whole UTF-8 (the conversion would end it at
// the first bad byte and name a different, shorter path).
#pragma once

#include "applib/support/kz_string_ex.h"
#include "platform/win32/win_types.h"

struct KzWidePath {
    WCHAR text[MAX_PATH] = {};
};

// False, with an empty output, when the path does not fit or is not whole
// UTF-8. An empty path converts (to an empty text).
bool KzToWidePath(const KzStringEx& path, KzWidePath* out);
// The UTF-8 form of a terminated UTF-16 path.
KzStringEx KzFromWidePath(const WCHAR* text);
