// The theme library binding: its functions while bound, one load however
// often it is bound, and the fixed answers without it.
#include <gtest/gtest.h>

#include "controlpanel/theme/kz_theme_api.h"
#include "platform/module/module.h"
#include "platform/module/tests/support/test_module_path.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class ThemeApi : public Win32Fixture {
  protected:
    ThemeApi() : Win32Fixture(32) {}
    void TearDown() override {
        KzThemeApi::Release();
        KzModuleSetFileResolver(nullptr);
        Win32Fixture::TearDown();
    }
};

TEST_F(ThemeApi, WithoutTheLibraryEveryCallAnswersItsFixedValue) {
    KzThemeApi::Bind();
    EXPECT_EQ(KzThemeApi::IsThemeDialogTextureEnabled(nullptr), FALSE);
    EXPECT_EQ(KzThemeApi::EnableThemeDialogTexture(nullptr, ETDT_ENABLETAB), 1);
    EXPECT_EQ(KzThemeApi::DrawThemeParentBackground(nullptr, nullptr, nullptr), 1);
}

TEST_F(ThemeApi, ABoundLibraryIsLoadedOnceAndItsAnswersGoWithIt) {
    KzModuleSetFileResolver([](std::u16string_view path) {
        return path == u"uxtheme.dll" ? KzTestModulePath("uxtheme.dll") : std::string();
    });
    KzThemeApi::Bind();
    KzThemeApi::Bind();  // looks the functions up again, loads nothing more
    EXPECT_EQ(KzThemeApi::IsThemeDialogTextureEnabled(nullptr), TRUE);
    EXPECT_EQ(KzThemeApi::EnableThemeDialogTexture(nullptr, ETDT_ENABLETAB), 0);
    EXPECT_NE(GetModuleHandleW(u"uxtheme.dll"), nullptr);
    KzThemeApi::Release();
    EXPECT_EQ(GetModuleHandleW(u"uxtheme.dll"), nullptr);  // one load, one free
    EXPECT_EQ(KzThemeApi::IsThemeDialogTextureEnabled(nullptr), FALSE);
    EXPECT_EQ(KzThemeApi::DrawThemeParentBackground(nullptr, nullptr, nullptr), 1);
}

}  // namespace
