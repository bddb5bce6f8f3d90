// The theme library as an optional library of the machine: absent, it does
// not load; installed, a program loads it by name and binds its routines with
// GetProcAddress, as the applet does. A page given the tab texture paints it
// under its controls, and a control draws its parent's background from what
// the parent painted.
#include <gtest/gtest.h>

#include <string>

#include "platform/user/controls.h"
#include "platform/user/dialog_texture.h"
#include "platform/user/dialogs.h"
#include "platform/uxtheme/uxtheme.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

constexpr int kPage = 200;
constexpr int kLabel = 201;
const KzDialogItemTemplate kItems[] = {
    {WC_STATICW, u"", kLabel, SS_LEFT | WS_VISIBLE, 10, 10, 40, 10},
};
const KzDialogTemplate kDialogs[] = {
    {kPage, WS_POPUP | WS_VISIBLE, 0, 0, 80, 40, u"", kItems, std::size(kItems)},
};
const KzModuleResources kResources{kDialogs, std::size(kDialogs), nullptr, 0, nullptr, 0};

INT_PTR PageProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

class ThemeLibraryTest : public Win32Fixture {
  protected:
    void SetUp() override { KzUserRegisterResources(nullptr, &kResources); }
    void TearDown() override {
        KzUserRegisterResources(nullptr, nullptr);
        Win32Fixture::TearDown();
    }
};

TEST_F(ThemeLibraryTest, ItLoadsOnlyWhileTheMachineHasItsFile) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"uxtheme.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    KzThemeLibraryInstall(true);
    DWORD handle = 0;
    EXPECT_NE(GetFileVersionInfoSizeW(u"uxtheme.dll", &handle), 0u);  // a file of the machine
    HMODULE library = LoadLibraryW(u"uxtheme.dll");
    ASSERT_NE(library, nullptr);
    EXPECT_LT(reinterpret_cast<ULONG_PTR>(library), 0x200000000ull);
    EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\UXTHEME.DLL"), library);  // counted twice
    EXPECT_EQ(GetModuleHandleW(u"uxtheme"), library);
    WCHAR path[260];
    ASSERT_GT(GetModuleFileNameW(library, path, 260), 0u);
    EXPECT_EQ(std::u16string(path), u"C:\\Windows\\System32\\uxtheme.dll");
    const struct {
        const char* name;
        bool found;
    } routines[] = {
        {"IsThemeDialogTextureEnabled", true},  {"EnableThemeDialogTexture", true},
        {"DrawThemeParentBackground", true},    {"OpenThemeData", false},  // nothing here calls it
        {"isthemedialogtextureenabled", false},
    };
    for (const auto& r : routines) {
        EXPECT_EQ(GetProcAddress(library, r.name) != nullptr, r.found) << r.name;
    }
    const auto enable = reinterpret_cast<KzEnableThemeDialogTextureRoutine>(
        GetProcAddress(library, "EnableThemeDialogTexture"));
    EXPECT_EQ(enable(reinterpret_cast<HWND>(0x1234), ETDT_ENABLETAB), E_HANDLE);
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_FALSE(FreeLibrary(library));

    KzThemeLibraryInstall(false);
    EXPECT_EQ(LoadLibraryW(u"uxtheme.dll"), nullptr);
}

TEST_F(ThemeLibraryTest, ATexturedPageAndAParentsBackgroundShowInPictures) {
    HWND page = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(kPage), nullptr, PageProc, 0);
    ASSERT_NE(page, nullptr);
    HWND label = GetDlgItem(page, kLabel);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF texture = KZ_TAB_TEXTURE_COLOUR;
    EXPECT_FALSE(IsThemeDialogTextureEnabled(page));
    EXPECT_EQ(KzGdiPictureOfWindow(page).At(2, 2), face);
    EXPECT_EQ(KzGdiPictureOfWindow(page).At(20, 20), face);  // the label's own background

    EXPECT_EQ(EnableThemeDialogTexture(page, ETDT_ENABLETAB), S_OK);
    EXPECT_TRUE(IsThemeDialogTextureEnabled(page));
    const KzWindowPicture textured = KzGdiPictureOfWindow(page);
    EXPECT_EQ(textured.At(2, 2), texture);
    EXPECT_EQ(textured.At(20, 20), texture);  // the label asks its dialog

    // A control draws what its parent painted under it into its own DC.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 4);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 4, 4};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    const RECT part{1, 1, 3, 3};
    EXPECT_EQ(DrawThemeParentBackground(label, dc, &part), S_OK);
    EXPECT_EQ(GetPixel(dc, 1, 1), texture);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));  // outside the part asked for
    EXPECT_EQ(DrawThemeParentBackground(page, dc, nullptr), E_HANDLE);  // a top-level window

    EXPECT_EQ(EnableThemeDialogTexture(page, ETDT_DISABLE), S_OK);
    EXPECT_FALSE(IsThemeDialogTextureEnabled(page));
    EXPECT_EQ(DrawThemeParentBackground(label, dc, nullptr), S_OK);
    EXPECT_EQ(GetPixel(dc, 0, 0), face);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    EXPECT_TRUE(DestroyWindow(page));
    EXPECT_FALSE(IsThemeDialogTextureEnabled(page));
}

}  // namespace
