// The applet's icons by id: the applet's own and the settings dialog's
// Save and Delete buttons'.
#include <gtest/gtest.h>

#include "controlpanel/resources/kz_applet_resources.h"
#include "platform/user/ui_additions.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class AppletResources : public Win32Fixture {
  protected:
    AppletResources() : Win32Fixture(32) {}
};

// Registers the applet's resource table for the process's own module so LoadIconW on that module
// can find its icons; the last line registers null to undo it before the next test.
TEST_F(AppletResources, ItsIconsLoadByTheirIds) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    KzUserRegisterResources(module, KzAppletResources());
    for (int id : {KZ_ICON_APPLET, KZ_ICON_DELETE, KZ_ICON_SAVE}) {
        // Streaming the id names which icon failed to load.
        EXPECT_NE(LoadIconW(module, MAKEINTRESOURCEW(id)), nullptr) << id;
    }
    EXPECT_EQ(KZ_ICON_DELETE, 109);
    EXPECT_EQ(KZ_ICON_SAVE, 110);
    // Distinct handles show that Delete and Save are not the same icon.
    EXPECT_NE(LoadIconW(module, MAKEINTRESOURCEW(KZ_ICON_DELETE)),
              LoadIconW(module, MAKEINTRESOURCEW(KZ_ICON_SAVE)));
    // The id right after Save loads nothing.
    EXPECT_EQ(LoadIconW(module, MAKEINTRESOURCEW(111)), nullptr);
    KzUserRegisterResources(module, nullptr);
}

}  // namespace
