// The KzMETER class and the self-painted LED and picture widgets, checked by
// the pixels of a picture of their window, with and without the theme
// library; and the meter's geometry and messages.
#include <gtest/gtest.h>

#include "controlpanel/draw/kz_meter_class.h"
#include "controlpanel/resources/kz_applet_resources.h"
#include "controlpanel/tests/support/theme_colour.h"
#include "controlpanel/theme/kz_theme_api.h"
#include "controlpanel/widgets/kz_picture_adapters.h"
#include "platform/module/module.h"
#include "platform/module/tests/support/test_module_path.h"
#include "platform/user/controls.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

// The colours the pixel checks expect: kFace is the unthemed background, and kGreen, kYellow and
// kUnlit are the lit and unlit segment colours seen in the level test.
constexpr COLORREF kFace = RGB(240, 240, 240);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kUnlit = RGB(224, 224, 224);

// The host paints nothing itself, so the default handling erases it with the class background
// brush set in SetUp.
LRESULT HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// A top-level window to hold the controls under test, and the theme library
// bound or not.
class Drawing : public Win32Fixture, public ::testing::WithParamInterface<bool> {
  protected:
    Drawing() : Win32Fixture(32) {}
    void SetUp() override {
        instance_ = GetModuleHandleW(nullptr);
        ASSERT_TRUE(RegisterMeterClass(instance_));
        WNDCLASSW host{};
        host.lpfnWndProc = &HostProc;
        host.hInstance = instance_;
        // Win32 takes a system colour index plus one as a class brush, so the host erases to the
        // button-face colour that the classic Background() expects.
        host.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
        host.lpszClassName = u"KzTestHost";
        ASSERT_NE(RegisterClassW(&host), 0);
        host_ = CreateWindowExW(0, u"KzTestHost", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 120,
                                nullptr, nullptr, instance_, nullptr);
        // Only the themed run resolves uxtheme.dll, to the test copy, and any other module name
        // maps to an empty path; Bind runs in both runs, so the classic run goes through the theme
        // API with no module resolved.
        if (Themed()) {
            KzModuleSetFileResolver([](std::u16string_view path) {
                return path == u"uxtheme.dll" ? KzTestModulePath("uxtheme.dll") : std::string();
            });
        }
        KzThemeApi::Bind();
    }
    void TearDown() override {
        // SetUp is undone in reverse order: the host and its child controls are destroyed before
        // the theme is released and the resolver cleared, and each class is unregistered after its
        // windows are gone.
        DestroyWindow(host_);
        KzThemeApi::Release();
        KzModuleSetFileResolver(nullptr);
        UnregisterClassW(u"KzTestHost", instance_);
        UnregisterMeterClass(instance_);
        Win32Fixture::TearDown();
    }
    bool Themed() const { return GetParam(); }
    // The colour expected wherever a control leaves its area unpainted: the test theme's texture
    // colour when themed, the button face otherwise.
    COLORREF Background() const { return Themed() ? KZ_TEST_THEME_TEXTURE : kFace; }
    // Every meter sits at (10, 10) in the host, so x = 10 + n lies n pixels into it, and y = 14 is
    // the middle row of an 8-pixel-high meter.
    HWND Meter(int width, int height, DWORD style = 0) {
        return CreateWindowExW(0, KZ_METER_CLASS, u"", WS_CHILD | WS_VISIBLE | style, 10, 10, width,
                               height, host_, nullptr, instance_, nullptr);
    }
    // Each call takes a fresh picture of the whole host, so it sees whatever the messages sent
    // before it have painted.
    COLORREF At(int x, int y) { return KzGdiPictureOfWindow(host_).At(x, y); }

    HINSTANCE instance_ = nullptr;
    HWND host_ = nullptr;
};

TEST_P(Drawing, SegmentsLightGreenThenYellowAndTheRestStayGrey) {
    // For 165 by 8 pixels over the range 0 to 32, the layout gives a pitch of 5 (165 / 32), a gap
    // of 1 and 4-pixel segments, as MeterLayout checks below.
    HWND meter = Meter(165, 8);
    SendMessageW(meter, KZMETER_SETRANGE, MAKEWPARAM(0, 32), 0);
    SendMessageW(meter, KZMETER_SETTHRESHOLDS, MAKEWPARAM(23, 33), 0);
    SendMessageW(meter, KZMETER_SETLEVEL, 25, TRUE);
    const KzWindowPicture picture = KzGdiPictureOfWindow(host_);
    for (int i = 1; i <= 32; ++i) {
        const int inside = 10 + (i - 1) * 5 + 2;  // within segment i's outline
        // Level 25 with the lower threshold 23: segments 1 to 22 are green, 23 to 25 yellow, and
        // 26 to 32 unlit grey.
        const COLORREF expected = i > 25 ? kUnlit : (i < 23 ? kGreen : kYellow);
        EXPECT_EQ(picture.At(inside, 14), expected) << "segment " << i;
    }
    // The gaps between segments show the background.
    EXPECT_EQ(picture.At(10 + 5, 14), Background());
    // 10 + 160 lies past the 32 segments drawn at a pitch of 5.
    EXPECT_EQ(picture.At(10 + 160, 14), Background());
    RECT ideal{};
    SendMessageW(meter, KZMETER_GETIDEALRECT, 0, reinterpret_cast<LPARAM>(&ideal));
    // 159 is the 32 segments at a pitch of 5, 160 pixels, less one; the height is the meter's own
    // 8.
    EXPECT_EQ(ideal.right, 159);
    EXPECT_EQ(ideal.bottom, 8);
}

TEST_P(Drawing, AShortMeterIsOneSolidBarLevelPixelsLong) {
    HWND meter = Meter(40, 8);
    // The range is given as 32, 0 and reads back as MAKELONG(0, 32), with the minimum in the low
    // word and the maximum in the high word.
    SendMessageW(meter, KZMETER_SETRANGE, MAKEWPARAM(32, 0), 0);  // either order
    EXPECT_EQ(SendMessageW(meter, KZMETER_GETRANGE, 0, 0), MAKELONG(0, 32));
    SendMessageW(meter, KZMETER_SETTHRESHOLDS, MAKEWPARAM(23, 33), 0);
    // With 40 pixels for 32 values, the pitch is 1 and the segment thickness 0, so there are no
    // segments; a bar 10 pixels long from the meter's left edge covers x = 15 but not x = 22.
    SendMessageW(meter, KZMETER_SETLEVEL, 10, TRUE);
    EXPECT_EQ(At(10 + 5, 14), kGreen);
    EXPECT_EQ(At(10 + 12, 14), Background());
}

TEST_P(Drawing, AnEmptyRangeDrawsOnlyTheBackground) {
    HWND meter = Meter(100, 8);
    // With minimum and maximum both 5 there are no values to show: a level of 9 draws nothing and
    // the ideal width is 0, as in MeterLayout's empty-range case.
    SendMessageW(meter, KZMETER_SETRANGE, MAKEWPARAM(5, 5), 0);
    SendMessageW(meter, KZMETER_SETLEVEL, 9, TRUE);
    EXPECT_EQ(At(10 + 20, 14), Background());
    RECT ideal{};
    SendMessageW(meter, KZMETER_GETIDEALRECT, 0, reinterpret_cast<LPARAM>(&ideal));
    EXPECT_EQ(ideal.right, 0);
}

TEST_P(Drawing, TheLedIsARedLampWhenOnAndHollowWhenOff) {
    // A plain static control becomes the LED through the adapter; (18, 18) is the centre of its 16
    // by 16 area at (10, 10).
    HWND lamp = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 10, 10, 16, 16, host_,
                                nullptr, instance_, nullptr);
    KzHWNDStaticLEDAdapter led(lamp);
    EXPECT_EQ(At(18, 18), Background());
    // Value 1 fills the disc red; value 0 leaves it hollow, so the centre shows the background
    // again.
    led.SetValue(1);
    EXPECT_EQ(At(18, 18), RGB(255, 0, 0));
    EXPECT_EQ(At(10, 10), Background());  // outside the disc
    led.SetValue(0);
    EXPECT_EQ(At(18, 18), Background());
}

TEST_P(Drawing, PicturesShowTheirFrameAndFadeWhenDisabled) {
    // Only the picture slot of the resource set is filled, with the applet's pictures; the three
    // pointer-and-count pairs before it are empty.
    const KzModuleResources resources{
        nullptr, 0, nullptr, 0, nullptr, 0, KzAppletPictures().data(), KzAppletPictures().size()};
    KzUserRegisterResources(instance_, &resources);
    KzSetPictureModule(instance_);
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    // GDI+ is started before the PNG adapter loads its frames and is shut down only at the end,
    // after the resources are unregistered.
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    HWND frame = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 10, 10, 16, 16, host_,
                                 nullptr, instance_, nullptr);
    KzHWNDStaticPNGAdapter picture(frame, true);
    picture.SetFrames(u"REDLED", 2, 1);
    ASSERT_TRUE(picture.HasPicture());
    EXPECT_EQ(At(18, 18), RGB(96, 96, 96));  // frame 0: unlit
    // SetValue(1) moves the picture from the grey unlit frame to the red lit one.
    picture.SetValue(1);
    EXPECT_EQ(At(18, 18), RGB(255, 0, 0));
    EnableWindow(frame, FALSE);
    // The control is invalidated so that the next picture shows it drawn as disabled.
    InvalidateRect(frame, nullptr, TRUE);
    const COLORREF faded = At(18, 18);
    // A disabled picture fades towards the background: its green is expected within 3 of 67
    // percent of the background's green, for example 240 * 0.67 = 160.8, truncated to 160 in the
    // classic run.
    const int expectedGreen = static_cast<int>(GetGValue(Background()) * 0.67);
    EXPECT_NEAR(GetGValue(faded), expectedGreen, 3);
    // A missing picture leaves the static control to paint itself.
    EXPECT_FALSE(picture.LoadPicture(u"NOSUCH"));
    KzUserRegisterResources(instance_, nullptr);
    Gdiplus::GdiplusShutdown(token);
}

// Every Drawing test runs twice, named Classic or Themed after the parameter.
INSTANTIATE_TEST_SUITE_P(Theme, Drawing, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Themed" : "Classic"; });

// The pitch is the long side divided by the number of values, and the thickness is the pitch less
// the gap: 165 / 32 = 5 and 5 - 1 = 4; 40 / 32 = 1 and 1 - 1 = 0; 120 / 10 = 12 and 12 - 2 = 10,
// vertical because the height is the long side.
TEST(MeterLayout, PitchGapAndThicknessFollowTheLongSide) {
    struct Case {
        int width, height, minimum, maximum;
        bool vertical;
        int pitch, gap, thickness;
    };
    const Case cases[] = {
        {165, 8, 0, 32, false, 5, 1, 4},
        {40, 8, 0, 32, false, 1, 1, 0},
        {8, 120, 0, 10, true, 12, 2, 10},
        {100, 8, 3, 3, false, 0, 1, -1},  // an empty range has no pitch
    };
    for (const Case& c : cases) {
        const KzMeterGeometry g = KzMeterLayout(c.width, c.height, c.minimum, c.maximum);
        EXPECT_EQ(g.vertical, c.vertical) << c.width;
        EXPECT_EQ(g.pitch, c.pitch) << c.width;
        EXPECT_EQ(g.gap, c.gap) << c.width;
        EXPECT_EQ(g.thickness, c.thickness) << c.width;
    }
}

class MeterMessages : public Win32Fixture {
  protected:
    MeterMessages() : Win32Fixture(32) {}
};

TEST_F(MeterMessages, StoreWhatTheyAreGivenAndAnswerThePreviousBackground) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    ASSERT_TRUE(RegisterMeterClass(instance));
    HWND meter = CreateWindowExW(0, KZ_METER_CLASS, u"", WS_POPUP, 0, 0, 50, 10, nullptr, nullptr,
                                 instance, nullptr);
    // A new meter starts with thresholds 7 and 9 and the range 0 to 10, each pair answered as
    // MAKELONG(low, high).
    EXPECT_EQ(SendMessageW(meter, KZMETER_GETTHRESHOLDS, 0, 0), MAKELONG(7, 9));
    EXPECT_EQ(SendMessageW(meter, KZMETER_GETRANGE, 0, 0), MAKELONG(0, 10));
    // SETBKCOLOR answers the colour it replaces: first the button-face system colour, then the
    // RGB(1, 2, 3) set just before.
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(meter, KZMETER_SETBKCOLOR, RGB(1, 2, 3), 0)),
              GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(meter, KZMETER_SETBKCOLOR, 0, 0)), RGB(1, 2, 3));
    SendMessageW(meter, KZMETER_SETLEVEL, 99, 0);  // no clamping
    EXPECT_EQ(SendMessageW(meter, KZMETER_GETLEVEL, 0, 0), 99);
    // The class is unregistered only after its last window is destroyed.
    DestroyWindow(meter);
    // Messages after WM_DESTROY get the default handling.
    UnregisterMeterClass(instance);
}

}  // namespace
