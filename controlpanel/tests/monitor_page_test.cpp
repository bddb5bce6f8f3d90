// The Outputs & Monitoring page through the whole stack: the applet in the
// Control Panel host, an eight-input device behind the audio driver. What a
// control changes is checked where it lands: the gains the simulated device
// was sent, or what the next run of the applet reads back from the driver.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "controlpanel/dialog/kz_event_queue.h"
#include "controlpanel/draw/kz_control_grid.h"
#include "controlpanel/draw/kz_meter_class.h"
#include "controlpanel/main/kz_monitor_tab_controller.h"
#include "controlpanel/tests/support/applet_world.h"
#include "platform/gdi/gdi.h"
#include "shared/kz_device_ids.h"
#include "sim/usb/sim_usb_device.h"

namespace {

constexpr int kMonitorPage = 131;
constexpr int kSelector = 1077;
constexpr int kGrid = 1078;
constexpr int kVolume = 1095;
constexpr int kLeftMeter = 1102;
constexpr int kRightMeter = 1103;
constexpr int kLegendText = 1112;
constexpr int kRestore = 1113;
enum Column { kName = 0, kMute = 1, kGain = 2, kPan = 3 };

// The gain the device's monitor matrix holds for an input and output channel.
float MatrixGain(KzSimUsbDevice* device, std::uint32_t input, std::uint32_t output) {
    const auto state = device->DeviceMessageState();
    const auto found = state.monitorGain.find(input << 4 | output);
    return found != state.monitorGain.end() ? found->second : -1.0f;
}

float OutputGain(KzSimUsbDevice* device, std::uint32_t output) {
    const auto state = device->DeviceMessageState();
    const auto found = state.monitorOutputGain.find(output);
    return found != state.monitorOutputGain.end() ? found->second : -1.0f;
}

// The grid made over its placeholder, which keeps the same id.
HWND Grid(HWND page) {
    for (HWND child = GetWindow(page, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(child) == kGrid && SendMessageW(child, KZGRID_GETROWCOUNT, 0, 0) > 0) {
            return child;
        }
    }
    return nullptr;
}

HWND MonitorCell(HWND page, int row, int column) {
    return reinterpret_cast<HWND>(
        SendMessageW(Grid(page), KZGRID_GETCELL,
                     MAKEWPARAM(static_cast<WORD>(row), static_cast<WORD>(column)), 0));
}

int Position(HWND trackbar) {
    return static_cast<int>(SendMessageW(trackbar, TBM_GETPOS, 0, 0));
}

bool Ticked(HWND box) {
    return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// What the page shows: the monitor volume and one strip's row.
struct MonitorShown {
    int volume = -1;
    int gain = -1;
    int pan = -1;
    bool muted = false;
};

MonitorShown ShownRow(HWND page, int row) {
    return {Position(GetDlgItem(page, kVolume)), Position(MonitorCell(page, row, kGain)),
            Position(MonitorCell(page, row, kPan)), Ticked(MonitorCell(page, row, kMute))};
}

class MonitorPageOnADevice : public ::testing::Test {
  protected:
    void TearDown() override { KzUserClearModalScripts(); }
    // One run of the applet: the monitor tab is shown, `act` runs on it, then
    // the button `close`.
    void Run(const std::function<void(HWND dialog, HWND page)>& act, int close) {
        KzUserQueueModalScript([&](HWND dialog) {
            HWND page = nullptr;
            const auto items = TabItems(dialog);
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (GetDlgCtrlID(items[i].page) == kMonitorPage) {
                    page = items[i].page;
                    KzUiClickTab(dialog, 1002, static_cast<int>(i));
                }
            }
            EXPECT_NE(page, nullptr);
            if (page != nullptr) {
                act(dialog, page);
            }
            KzUiClick(dialog, close);
        });
        Control_RunDLL(nullptr, nullptr, ("\"" + AppletPath() + "\",0").c_str(), SW_SHOW);
    }
    // A fresh run of the applet: what the driver gives back for a row.
    MonitorShown ReadBack(int row) {
        MonitorShown shown;
        Run([&](HWND, HWND page) { shown = ShownRow(page, row); }, IDOK);
        return shown;
    }
    DevMgrMachine world_{32};
};

TEST_F(MonitorPageOnADevice, ShowsTheMixerOfTheFirstOutputPair) {
    world_.Plug(KZ_PID_TAWNY);
    std::vector<std::u16string> pairs, names;
    MonitorShown shown;
    bool legend = false;
    Run(
        [&](HWND, HWND page) {
            pairs = ComboTexts(GetDlgItem(page, kSelector));
            for (int row = 0; row < 10; ++row) {
                names.push_back(WindowText(MonitorCell(page, row, kName)));
            }
            shown = ShownRow(page, 0);
            legend = IsWindowVisible(GetDlgItem(page, kLegendText)) != FALSE;
        },
        IDOK);
    EXPECT_EQ(pairs, (std::vector<std::u16string>{u"Outputs 1-2", u"Outputs 3-4", u"Outputs 5-6",
                                                  u"Outputs 7-8"}));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Input 1", u"Input 2", u"Input 3", u"Input 4",
                                                  u"Input 5", u"Input 6", u"Input 7", u"Input 8",
                                                  u"Processed(9-10)", u"Processed(11-12)"}));
    // The driver's factory mix: 0 dB output level, input 1 muted and fully
    // left at unity on outputs 1-2; input pairs 3-4 onwards linked.
    EXPECT_EQ(shown.volume, 100);
    EXPECT_EQ(shown.gain, 71);
    EXPECT_EQ(shown.pan, 0);
    EXPECT_TRUE(shown.muted);
    EXPECT_TRUE(legend);
}

TEST_F(MonitorPageOnADevice, VolumeMuteAndPanReachTheDeviceAndOkKeepsThem) {
    KzSimUsbDevice* device = world_.Plug(KZ_PID_TAWNY);
    bool applyEnabled = false;
    Run(
        [&](HWND dialog, HWND page) {
            KzUiDragThumb(GetDlgItem(page, kVolume), {100, 50});
            KzUiClick(MonitorCell(page, 0, kMute));
            KzUiDragThumb(MonitorCell(page, 0, kPan), {0, 20});
            applyEnabled = IsWindowEnabled(GetDlgItem(dialog, 3)) != FALSE;
        },
        IDOK);
    EXPECT_TRUE(applyEnabled);
    // Position 50 is -12 dB on both channels of outputs 1-2.
    const float minus12 = std::pow(10.0f, -12.0f / 20.0f);
    EXPECT_NEAR(OutputGain(device, 0), minus12, 1e-4);
    EXPECT_NEAR(OutputGain(device, 1), minus12, 1e-4);
    EXPECT_FLOAT_EQ(OutputGain(device, 2), 1.0f);  // other pairs untouched
    // Unmuted and centred at unity: each side 3 dB down (constant power).
    EXPECT_NEAR(MatrixGain(device, 0, 0), std::sqrt(0.5f), 1e-4);
    EXPECT_NEAR(MatrixGain(device, 0, 1), std::sqrt(0.5f), 1e-4);

    const MonitorShown shown = ReadBack(0);
    EXPECT_EQ(shown.volume, 50);
    EXPECT_EQ(shown.pan, 20);
    EXPECT_FALSE(shown.muted);
}

TEST_F(MonitorPageOnADevice, CancelWritesBackWhatThePageShows) {
    KzSimUsbDevice* device = world_.Plug(KZ_PID_TAWNY);
    Run(
        [&](HWND, HWND page) {
            // A pair that is no longer shown at Cancel keeps its newer volume.
            KzUiChoose(GetDlgItem(page, kSelector), 1);
            KzUiDragThumb(GetDlgItem(page, kVolume), {100, 50});
            KzUiChoose(GetDlgItem(page, kSelector), 0);
            KzUiDragThumb(GetDlgItem(page, kVolume), {100, 25});
            KzUiClick(MonitorCell(page, 2, kMute));
            KzUiDragThumb(MonitorCell(page, 2, kGain), {71, 100});
        },
        IDCANCEL);
    EXPECT_FLOAT_EQ(OutputGain(device, 0), 1.0f);
    EXPECT_FLOAT_EQ(OutputGain(device, 1), 1.0f);
    EXPECT_NEAR(OutputGain(device, 2), std::pow(10.0f, -0.6f), 1e-4);
    // Input 3 is muted again: the device's path is closed.
    EXPECT_FLOAT_EQ(MatrixGain(device, 2, 0), 0.0f);
    EXPECT_FLOAT_EQ(MatrixGain(device, 2, 1), 0.0f);
    const MonitorShown shown = ReadBack(2);
    EXPECT_EQ(shown.volume, 100);
    EXPECT_EQ(shown.gain, 71);
    EXPECT_TRUE(shown.muted);
}

TEST_F(MonitorPageOnADevice, AnotherOutputPairAndRestoreDefaults) {
    KzSimUsbDevice* device = world_.Plug(KZ_PID_TAWNY);
    int volumeAfterRestore = -1;
    bool mutedAfterRestore = false;
    Run(
        [&](HWND, HWND page) {
            KzUiChoose(GetDlgItem(page, kSelector), 2);  // Outputs 5-6
            KzUiClick(MonitorCell(page, 4, kMute));      // input 5 (even: left)
            KzUiDragThumb(GetDlgItem(page, kVolume), {100, 50});
            EXPECT_NEAR(MatrixGain(device, 4, 4), 1.0f, 1e-4);
            EXPECT_NEAR(OutputGain(device, 4), std::pow(10.0f, -0.6f), 1e-4);
            KzUiClick(GetDlgItem(page, kRestore));
            volumeAfterRestore = Position(GetDlgItem(page, kVolume));
            mutedAfterRestore = Ticked(MonitorCell(page, 4, kMute));
        },
        IDOK);
    EXPECT_EQ(volumeAfterRestore, 100);
    EXPECT_TRUE(mutedAfterRestore);
    // Every hardware path is muted (closed on the device), every output at 0 dB.
    for (std::uint32_t input = 0; input < 8; ++input) {
        for (std::uint32_t output = 0; output < 8; ++output) {
            EXPECT_FLOAT_EQ(MatrixGain(device, input, output), 0.0f) << input << "/" << output;
        }
    }
    for (std::uint32_t output = 0; output < 8; ++output) {
        EXPECT_FLOAT_EQ(OutputGain(device, output), 1.0f) << output;
    }
}

TEST_F(MonitorPageOnADevice, LinkingAnInputPairHandsTheLeftGainAndMuteToTheRight) {
    KzSimUsbDevice* device = world_.Plug(KZ_PID_TAWNY);
    int rightGain = -1, rightPan = -1;
    bool rightMuted = true;
    Run(
        [&](HWND dialog, HWND page) {
            // Inputs 1-2 are not linked: moving input 1 leaves input 2 alone.
            KzUiDragThumb(MonitorCell(page, 0, kGain), {71, 90});
            EXPECT_EQ(Position(MonitorCell(page, 1, kGain)), 71);
            // What the Inputs & Recording page posts when the user links them.
            SendMessageW(
                dialog, WM_KZ_EVENT, 0,
                reinterpret_cast<LPARAM>(new KzEventRecord{KZ_EVENT_STEREO_LINK, 0, 1, 0, 0}));
            KzUiClick(MonitorCell(page, 0, kMute));
            rightGain = Position(MonitorCell(page, 1, kGain));
            rightPan = Position(MonitorCell(page, 1, kPan));
            rightMuted = Ticked(MonitorCell(page, 1, kMute));
        },
        IDOK);
    EXPECT_EQ(rightGain, 90);
    EXPECT_EQ(rightPan, 40);  // each input keeps its own pan (input 2: full right)
    EXPECT_FALSE(rightMuted);
    // Input 2 reaches output 2 at gain 90: 12 x log2(0.9) + 6 dB.
    const float expected = std::pow(10.0f, (12.0f * std::log2(0.9f) + 6.0f) / 20.0f);
    EXPECT_NEAR(MatrixGain(device, 1, 1), expected, 1e-4);
    EXPECT_NEAR(MatrixGain(device, 1, 0), 1e-5f, 1e-7);  // a closed path: -100 dB
}

// The lit segments along the middle of a meter in a picture of the dialog.
int LitSegments(HWND dialog, HWND meter) {
    const KzWindowPicture picture = KzGdiPictureOfWindow(dialog);
    RECT rect{};
    GetClientRect(meter, &rect);
    MapWindowPoints(meter, dialog, reinterpret_cast<POINT*>(&rect), 2);
    const int y = (rect.top + rect.bottom) / 2;
    int segments = 0;
    bool inside = false;
    for (int x = rect.left; x < rect.right; ++x) {
        const COLORREF c = picture.At(x, y);
        // A lit segment's fill or outline, of any of the three colours.
        const bool lit = c == RGB(0, 255, 0) || c == RGB(0, 192, 0) || c == RGB(255, 255, 0) ||
                         c == RGB(192, 192, 0) || c == RGB(255, 0, 0) || c == RGB(192, 0, 0);
        segments += lit && !inside ? 1 : 0;
        inside = lit;
    }
    return segments;
}

TEST_F(MonitorPageOnADevice, OutputMetersFollowTheDevicesLevels) {
    KzSimUsbDevice* device = world_.Plug(KZ_PID_TAWNY);
    // The device meters a tone at -6 dB on output 1 and -18 dB on output 2.
    device->SetDeviceMeter(true, 0, std::bit_cast<std::uint32_t>(0.5f), 0);
    device->SetDeviceMeter(true, 1, std::bit_cast<std::uint32_t>(0.125f), 0);
    int left = -1, right = -1, leftAfter = -1;
    Run(
        [&](HWND dialog, HWND page) {
            KzUiRunTimers(30);  // 30 ticks of 50 ms
            left = LitSegments(dialog, GetDlgItem(page, kLeftMeter));
            right = LitSegments(dialog, GetDlgItem(page, kRightMeter));
            // Outputs 3-4 are silent: the meters fall back.
            KzUiChoose(GetDlgItem(page, kSelector), 1);
            KzUiRunTimers(30);  // 30 ticks of 50 ms
            leftAfter = LitSegments(dialog, GetDlgItem(page, kLeftMeter));
        },
        IDOK);
    EXPECT_EQ(left, 23);   // 32 x 2^(-6.02 / 12)
    EXPECT_EQ(right, 11);  // 32 x 2^(-18.06 / 12)
    EXPECT_EQ(leftAfter, 0);
}

TEST(MonitorVolumeLaw, PositionsAndDecibels) {
    EXPECT_FLOAT_EQ(VolumePositionToDb(100), 0.0f);
    EXPECT_FLOAT_EQ(VolumePositionToDb(50), -12.0f);
    EXPECT_FLOAT_EQ(VolumePositionToDb(25), -24.0f);
    EXPECT_FLOAT_EQ(VolumePositionToDb(0), -100.0f);
    EXPECT_EQ(VolumeDbToPosition(0.0f), 100);
    EXPECT_EQ(VolumeDbToPosition(-12.0f), 50);
    EXPECT_EQ(VolumeDbToPosition(-100.0f), 0);
    // A reading that is not a number, or far out of range, never becomes an
    // undefined integer conversion.
    EXPECT_EQ(VolumeDbToPosition(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(VolumeDbToPosition(std::numeric_limits<float>::infinity()),
              std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(VolumeDbToPosition(1e30f), std::numeric_limits<std::int32_t>::max());
}

}  // namespace
