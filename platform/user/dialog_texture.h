// Dialogs drawn over the visual style's tab texture, as the theme library's
// EnableThemeDialogTexture asks: such a dialog paints its background with the
// texture, and the statics and buttons on it (which ask it for their colours)
// paint theirs with it too. The texture is one colour here.
#pragma once

#include "platform/user/user.h"

// The texture's colour (0x00BBGGRR): the white of a tab page's body.
inline constexpr DWORD KZ_TAB_TEXTURE_COLOUR = 0x00FFFFFF;

void KzUserSetDialogTexture(HWND dialog, bool enabled);
bool KzUserHasDialogTexture(HWND dialog);
// Forgets a window's texture (it is gone).
void KzUserForgetDialogTexture(HWND window);
