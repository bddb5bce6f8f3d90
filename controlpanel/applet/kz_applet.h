// The applet's entry points and its start-up and shutdown around the main
// dialog: the single-instance semaphore, the theme library, the common
// controls, GDI+, the window classes and the device manager. Process-wide
// state, touched only by the host's UI thread.
#pragma once

#include "platform/shell/control_panel.h"

inline constexpr WCHAR KZ_APPLET_SEMAPHORE[] = u"Global\\KzDriverControlPanel";
inline constexpr WCHAR KZ_OUTSIDE_DIALOG_CLASS[] = u"TundrelModelessDialog";

// DllMain's attach: the module whose resources the applet uses.
void KzAppletSetModule(HINSTANCE module);
HINSTANCE KzAppletModule();

bool AppletStartup();
void AppletShutdown();
LONG KzCPlApplet(HWND owner, UINT message, LPARAM lParam1, LPARAM lParam2);
int KzLaunchDialog(HWND parent, int productId, int reserved);

// For checks: whether this instance holds the semaphore, and whether GDI+ is started.
bool KzAppletHoldsInstance();
bool KzAppletGdiplusStarted();
