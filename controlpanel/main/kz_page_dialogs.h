// The six page dialogs shown inside the main dialog's tab control, each a
// KzDialog whose OnInitDialog wraps its controls in widgets.
#pragma once

#include <memory>

#include "controlpanel/dialog/kz_dialog.h"

// A page dialog of its template, child of the main dialog.
std::unique_ptr<KzDialog> KzCreatePageDialog(std::uint32_t pageId, HINSTANCE module, HWND main);
// Whether GDI+ is there for pictures (the applet's start-up decides).
void KzSetPicturesAvailable(bool available);
bool KzPicturesAvailable();
