// KzDriverControlPanel.cpl: the applet as the Control Panel host loads it.
#include "controlpanel/applet/kz_applet.h"
#include "controlpanel/resources/kz_applet_resources.h"
#include "platform/module/module.h"

// Stores the module handle once, when the process loads the library. Every other notification is
// ignored, and loading never fails.
extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        KzAppletSetModule(instance);
    }
    return TRUE;
}

extern "C" LONG CPlApplet(HWND owner, UINT message, LPARAM lParam1, LPARAM lParam2) {
    return KzCPlApplet(owner, message, lParam1, lParam2);
}

// An exported entry that opens the dialog without going through the Control Panel host. It
// forwards all three arguments unchanged.
extern "C" int LaunchDialog(HWND parent, int productId, int reserved) {
    return KzLaunchDialog(parent, productId, reserved);
}

extern "C" const KzModuleResources* KzModuleResourceTable() {
    return KzAppletResources();
}
