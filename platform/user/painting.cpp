// What the default window procedure does for painting and control colours.
#include "platform/user/user_internal.h"

LRESULT KzUserDefaultPaintAndColours(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

void KzUserInvalidateTree(HWND) {}
