// The eight-input models' Inputs & Recording page through the whole stack:
// the applet in the Control Panel host, a simulated eight-input device behind
// the audio driver. What the page sends is checked on the device where the
// driver passes it on, and by what the next run of the applet reads back.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "controlpanel/applet/kz_semaphore.h"
#include "controlpanel/main/kz_tawny_record_tab_controller.h"
#include "controlpanel/tests/support/applet_world.h"
#include "platform/gdi/gdi.h"
#include "platform/module/module.h"
#include "shared/kz_device_ids.h"

namespace {

// The arrays are indexed by input number minus one: kInputIds[4] is input 5 and kLedIds[2] is
// input 3's LED. kLinkIds are the links of pairs 1-2, 3-4, 5-6 and 7-8.
constexpr int kInputIds[8] = {1072, 1071, 1076, 1075, 1085, 1084, 1088, 1087};
constexpr int kLedIds[8] = {1107, 1095, 1096, 1097, 1098, 1099, 1100, 1101};
constexpr int kLinkIds[4] = {1073, 1077, 1086, 1089};
constexpr int kClock = 1066;
constexpr int kMeters = 1067;
constexpr int kSends = 1092;
constexpr int kNote = 1039;
constexpr int kRestore = 1113;
// Apply sits on the dialog, not the page, so tests look it up with the dialog handle.
constexpr int kApply = 3;
// The device's codes of the input types (Mic, Line, Instrument).
constexpr std::int64_t kMicCode = 0;
constexpr std::int64_t kLineCode = 1;
constexpr std::int64_t kInstrumentCode = 2;

// A negative selection, or an index past the texts, reads as an empty string.
std::u16string TawnySelected(HWND combo) {
    const auto index = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    const auto texts = ComboTexts(combo);
    return index >= 0 && index < static_cast<int>(texts.size()) ? texts[index] : u"";
}

// Picks the first entry whose text matches, through the UI driver so that the page hears the
// change. If no entry matches, the test fails and nothing is chosen.
void Choose(HWND page, int id, std::u16string_view text) {
    const auto texts = ComboTexts(GetDlgItem(page, id));
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
        if (texts[i] == text) {
            KzUiChoose(page, id, i);
            return;
        }
    }
    ADD_FAILURE() << "no entry of that text in " << id;
}

bool Checked(HWND page, int id) {
    return SendMessageW(GetDlgItem(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The buffer starts zeroed, so a row or column the list does not have reads as an empty string.
std::u16string Cell(HWND list, int row, int column) {
    WCHAR text[128] = {};
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 128;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return text;
}

// What the page shows of the inputs, links, clock and meter source.
struct Shown {
    std::vector<std::u16string> inputs;
    std::vector<bool> links;
    std::u16string clock, meters;
};
// Reads the eight inputs in input order, then the four links, the clock and the meter source.
Shown Read(HWND page) {
    Shown s;
    for (int id : kInputIds) {
        s.inputs.push_back(TawnySelected(GetDlgItem(page, id)));
    }
    for (int id : kLinkIds) {
        s.links.push_back(Checked(page, id));
    }
    s.clock = TawnySelected(GetDlgItem(page, kClock));
    s.meters = TawnySelected(GetDlgItem(page, kMeters));
    return s;
}

// What a new unit shows: inputs 1 and 2 as Instrument, and the rest as Line.
const std::vector<std::u16string> kDefaultInputs = {u"Instrument", u"Instrument", u"Line", u"Line",
                                                    u"Line",       u"Line",       u"Line", u"Line"};

// Runs once for each eight-input product id. SetUp keeps the plugged device, so tests can read
// what the driver passed on to it.
class TawnyRecordPage : public ::testing::TestWithParam<std::uint16_t> {
  protected:
    void SetUp() override { device_ = world_.Plug(GetParam()); }
    void TearDown() override { KzUserClearModalScripts(); }
    // One run of the applet: the page's tab shown, `act` on it, then `close`.
    void Run(const std::function<void(HWND dialog, HWND page)>& act, int close = IDOK) {
        KzUserQueueModalScript([&](HWND dialog) {
            HWND page = nullptr;
            const auto items = TabItems(dialog);
            for (int i = 0; i < static_cast<int>(items.size()); ++i) {
                if (GetDlgCtrlID(items[i].page) == 130) {
                    page = items[i].page;
                    KzUiClickTab(dialog, 1002, i);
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
    // A run that only reads and closes with OK. It shows what the device held when the applet
    // started.
    Shown ReadNextRun() {
        Shown shown;
        Run([&](HWND, HWND page) { shown = Read(page); });
        return shown;
    }
    // `n` counts from 0, so InputCode(4) is input 5.
    std::int64_t InputCode(int n) const { return device_->DeviceMessageState().inputCode[n]; }

    DevMgrMachine world_{32};
    KzSimUsbDevice* device_ = nullptr;
};

// One run on a new unit checks the entries of three input combos, the clock and the meters, the
// first six record-send rows, the factory settings, and that the note is hidden and Apply
// disabled.
TEST_P(TawnyRecordPage, ShowsItsChoicesAndTheDriversSettings) {
    std::vector<std::vector<std::u16string>> combos;
    std::vector<std::u16string> sends;
    Shown shown;
    bool noteVisible = true;
    bool applyEnabled = true;
    Run([&](HWND dialog, HWND page) {
        for (int id : {kInputIds[0], kInputIds[1], kInputIds[2], kClock, kMeters}) {
            combos.push_back(ComboTexts(GetDlgItem(page, id)));
        }
        // Each row is joined as "pair|name", so a single comparison checks both columns of all six
        // rows.
        for (int row = 0; row < 6; ++row) {
            sends.push_back(Cell(GetDlgItem(page, kSends), row, 0) + u"|" +
                            Cell(GetDlgItem(page, kSends), row, 1));
        }
        shown = Read(page);
        noteVisible = IsWindowVisible(GetDlgItem(page, kNote)) != FALSE;
        applyEnabled = IsWindowEnabled(GetDlgItem(dialog, kApply)) != FALSE;
    });
    using Texts = std::vector<std::u16string>;
    EXPECT_EQ(combos[0], (Texts{u"Instrument", u"Mic", u"Line", u"S/PDIF"}));
    EXPECT_EQ(combos[1], combos[0]);
    EXPECT_EQ(combos[2], (Texts{u"Mic", u"Line"}));
    EXPECT_EQ(combos[3], (Texts{u"Internal", u"S/PDIF"}));
    EXPECT_EQ(combos[4], (Texts{u"Input 1-2", u"Input 3-4", u"Input 5-6", u"Input 7-8",
                                u"Output 1-2", u"Output 3-4", u"Output 5-6", u"Output 7-8",
                                u"Processed 9-10", u"Processed 11-12"}));
    EXPECT_EQ(sends, (Texts{u"1-2|Input 1-2", u"3-4|Input 3-4", u"5-6|Input 5-6", u"7-8|Input 7-8",
                            u"9-10|No Application (sending Input 1)",
                            u"11-12|No Application (sending Input 1)"}));
    // A fresh unit: the driver's factory settings.
    EXPECT_EQ(shown.inputs, kDefaultInputs);
    EXPECT_EQ(shown.links, (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(shown.clock, u"Internal");
    EXPECT_EQ(shown.meters, u"Input 1-2");
    EXPECT_FALSE(noteVisible);
    EXPECT_FALSE(applyEnabled);
}

// Input 5 is linked, so choosing Mic also sets input 6 on the device. Pair 1-2 is unlinked, so
// S/PDIF on input 1 leaves input 2 as Instrument. Any change enables Apply.
TEST_P(TawnyRecordPage, AnInputOfALinkedPairTakesItsPartnerAlong) {
    bool applyEnabled = false;
    Run([&](HWND dialog, HWND page) {
        Choose(page, kInputIds[4], u"Mic");  // input 5, linked with 6 from the factory
        Choose(page, kInputIds[0], u"S/PDIF");
        applyEnabled = IsWindowEnabled(GetDlgItem(dialog, kApply)) != FALSE;
    });
    EXPECT_TRUE(applyEnabled);
    EXPECT_EQ(InputCode(4), kMicCode);
    EXPECT_EQ(InputCode(5), kMicCode);
    EXPECT_EQ(InputCode(0), 3);                // S/PDIF
    EXPECT_EQ(InputCode(1), kInstrumentCode);  // pair 1-2 is not linked: untouched
    const Shown next = ReadNextRun();
    EXPECT_EQ(next.inputs[0], u"S/PDIF");
    EXPECT_EQ(next.inputs[1], u"Instrument");
    EXPECT_EQ(next.inputs[4], u"Mic");
    EXPECT_EQ(next.inputs[5], u"Mic");
}

// The first run unlinks 3-4 and makes input 4 Mic, so the device holds 3 as Line and 4 as Mic. The
// second run links the pair again, which copies input 3's Line into input 4 on the page, and then
// cancels.
TEST_P(TawnyRecordPage, LinkingCopiesTheLeftInputAndCancelPutsBothBack) {
    Run([&](HWND, HWND page) {
        KzUiClick(page, kLinkIds[1]);  // unlink 3-4
        Choose(page, kInputIds[3], u"Mic");
    });
    ASSERT_EQ(InputCode(3), kMicCode);
    ASSERT_EQ(InputCode(2), kLineCode);
    Shown linked;
    Run(
        [&](HWND, HWND page) {
            KzUiClick(page, kLinkIds[1]);  // link 3-4 again: input 4 follows input 3
            linked = Read(page);
        },
        IDCANCEL);
    EXPECT_EQ(linked.inputs[3], u"Line");
    EXPECT_TRUE(linked.links[1]);
    // Cancel sent the old values again: the link off first, so input 4's
    // Mic did not spread to input 3.
    EXPECT_EQ(InputCode(2), kLineCode);
    EXPECT_EQ(InputCode(3), kMicCode);
    const Shown next = ReadNextRun();
    EXPECT_FALSE(next.links[1]);
    EXPECT_EQ(next.inputs[2], u"Line");
    EXPECT_EQ(next.inputs[3], u"Mic");
}

// Apply sends the changes and disables itself. Because of that, the Cancel that follows sends
// nothing back, and the next run still reads S/PDIF and Output 3-4.
TEST_P(TawnyRecordPage, ClockAndMeterSourcesReachTheDriverAndApplyKeepsThem) {
    bool applyAfterChange = false;
    bool applyAfterApply = true;
    Run(
        [&](HWND dialog, HWND page) {
            Choose(page, kClock, u"S/PDIF");
            Choose(page, kMeters, u"Output 3-4");
            applyAfterChange = IsWindowEnabled(GetDlgItem(dialog, kApply)) != FALSE;
            KzUiClick(dialog, kApply);
            applyAfterApply = IsWindowEnabled(GetDlgItem(dialog, kApply)) != FALSE;
        },
        IDCANCEL);  // after Apply, Cancel sends nothing back
    EXPECT_TRUE(applyAfterChange);
    EXPECT_FALSE(applyAfterApply);
    const KzSimDeviceMessageState state = device_->DeviceMessageState();
    EXPECT_EQ(state.clockSource, 1);
    EXPECT_EQ(state.vuSourceWord, 1042);  // the output pair 3-4 on the unit's meters
    const Shown next = ReadNextRun();
    EXPECT_EQ(next.clock, u"S/PDIF");
    EXPECT_EQ(next.meters, u"Output 3-4");
}

// With gdiplus.dll in the machine's files, GDI+ counts as installed for this run.
TEST_P(TawnyRecordPage, LedsFollowATonePeakAndHoldAClip) {
    world_.Machine().Files().AddFile("C:\\Windows\\System32\\gdiplus.dll", 5, 2, 0, 0);
    // The unit meters a sine of half full scale on input 3 (-6 dB) and a
    // clipping one on input 7; the other inputs are silent.
    device_->SetDeviceMeter(false, 2, std::bit_cast<std::uint32_t>(0.5f), 0);
    device_->SetDeviceMeter(false, 6, std::bit_cast<std::uint32_t>(1.0f), 1);
    std::vector<COLORREF> dark, tone, after;
    auto leds = [](HWND dialog, HWND page) {
        const KzWindowPicture picture = KzGdiPictureOfWindow(dialog);
        RECT whole{};
        GetWindowRect(dialog, &whole);
        std::vector<COLORREF> centres;
        for (int id : kLedIds) {
            RECT at{};
            GetWindowRect(GetDlgItem(page, id), &at);
            // Samples 7 pixels into each LED, moving from screen coordinates into the picture of
            // the dialog by subtracting the dialog's top-left corner.
            centres.push_back(picture.At(at.left + 7 - whole.left, at.top + 7 - whole.top));
        }
        return centres;
    };
    Run([&](HWND dialog, HWND page) {
        // After 2 polls every LED is still grey. After 6 more, input 3 and input 7 are lit. After
        // the meters drop to silence and 25 more polls pass, all are grey again.
        KzUiRunTimers(2);  // two polls of 50 ms: still warming up
        dark = leds(dialog, page);
        KzUiRunTimers(6);
        tone = leds(dialog, page);
        device_->SetDeviceMeter(false, 2, 0, 0);
        device_->SetDeviceMeter(false, 6, 0, 0);
        KzUiRunTimers(25);  // past the peak and clip holds
        after = leds(dialog, page);
    });
    // "MULTILED" frame f is RGB(255 - 12 f, 12 f, 0); frame 0 is grey.
    auto frame = [](int f) { return f == 0 ? RGB(96, 96, 96) : RGB(255 - 12 * f, 12 * f, 0); };
    EXPECT_EQ(dark, std::vector<COLORREF>(8, frame(0)));
    std::vector<COLORREF> expected(8, frame(0));
    expected[2] = frame(7);   // -6.02 dB lies in [-7, -4)
    expected[6] = frame(15);  // the clip
    EXPECT_EQ(tone, expected);
    EXPECT_EQ(after, std::vector<COLORREF>(8, frame(0)));
}

// While the host application runs it owns inputs 1 and 2 and the 1-2 link:
// Restore Defaults writes neither, and resets everything else.
TEST_P(TawnyRecordPage, RestoreDefaultsLeavesWhatTheRunningApplicationOwns) {
    // The first run, with no host application, sets inputs 1 and 2 to Mic through the 1-2 link. It
    // also makes input 3 Mic, unlinks 5-6 and moves the clock and meters, so Restore Defaults has
    // something to undo.
    Run([&](HWND, HWND page) {
        Choose(page, kInputIds[0], u"Mic");
        KzUiClick(page, kLinkIds[0]);  // link 1-2: input 2 follows to Mic
        Choose(page, kInputIds[2], u"Mic");
        KzUiClick(page, kLinkIds[2]);  // unlink 5-6
        Choose(page, kClock, u"S/PDIF");
        Choose(page, kMeters, u"Processed 9-10");
    });
    ASSERT_EQ(InputCode(1), kMicCode);
    // Creating and taking the named semaphore without waiting makes the applet find the host
    // application running.
    KzSemaphore host;
    ASSERT_TRUE(host.Create(1, u"LumoraMutex"));
    ASSERT_TRUE(host.Wait(0));  // the host application runs
    bool locked = false, noteVisible = false, modified = false;
    std::u16string row5;
    Shown restored;
    Run([&](HWND dialog, HWND page) {
        locked = !IsWindowEnabled(GetDlgItem(page, kInputIds[0])) &&
                 !IsWindowEnabled(GetDlgItem(page, kInputIds[1])) &&
                 !IsWindowEnabled(GetDlgItem(page, kLinkIds[0]));
        noteVisible = IsWindowVisible(GetDlgItem(page, kNote)) != FALSE;
        row5 = Cell(GetDlgItem(page, kSends), 4, 1);
        KzUiClick(page, kRestore);
        restored = Read(page);
        modified = IsWindowEnabled(GetDlgItem(dialog, kApply)) != FALSE;
    });
    // Released after the run, so the next run sees no host application and shows what the driver
    // holds.
    host.Release();
    EXPECT_TRUE(locked);
    EXPECT_TRUE(noteVisible);
    EXPECT_EQ(row5, u"Lumora Rec Send 9-10");
    EXPECT_TRUE(modified);
    // The owned inputs follow the driver (Mic, as set before).
    EXPECT_EQ(restored.inputs[0], u"Mic");
    EXPECT_EQ(restored.inputs[1], u"Mic");
    EXPECT_EQ(restored.inputs[2], u"Line");
    EXPECT_EQ(restored.clock, u"Internal");
    EXPECT_EQ(restored.meters, u"Input 1-2");
    EXPECT_EQ(InputCode(0), kMicCode);
    EXPECT_EQ(InputCode(1), kMicCode);
    // Inputs 3 to 8 all return to Line on the device, including input 3, which had been set to
    // Mic.
    for (int n = 2; n < 8; ++n) {
        EXPECT_EQ(InputCode(n), kLineCode) << n;
    }
    EXPECT_EQ(device_->DeviceMessageState().clockSource, 0);
    // Without the application the driver's values show: inputs 1 and 2 and
    // the 1-2 link as set before, the rest the factory's.
    const Shown next = ReadNextRun();
    EXPECT_EQ(next.inputs, (std::vector<std::u16string>{u"Mic", u"Mic", u"Line", u"Line", u"Line",
                                                        u"Line", u"Line", u"Line"}));
    EXPECT_EQ(next.links, (std::vector<bool>{true, true, true, true}));
}

// The modelling application runs and the driver was left in routing mode 2
// (both inputs as one stereo source): it owns inputs 1 and 2 and the link.
TEST(TawnyRecordPageModeller, OwnsBothInputsAndTheLinkInStereoRouting) {
    // The routing and input settings are written under the driver's Parameters key before the
    // device is plugged in. The driver therefore starts in routing mode 2 with both inputs as
    // Line.
    DevMgrMachine world(32);
    const std::u16string settings = KzMachine::ServiceKeyPath(u"KzTawny") + u"\\Parameters";
    world.Machine().Registry().CreateKey(settings);
    world.Machine().Registry().SetDword(settings, u"Routing", 2);
    world.Machine().Registry().SetDword(settings, u"HWInput0", 2);  // Line
    world.Machine().Registry().SetDword(settings, u"HWInput1", 2);
    world.Plug(KZ_PID_TAWNY);
    KzSemaphore modeller;
    ASSERT_TRUE(modeller.Create(1, u"QornMutex"));
    ASSERT_TRUE(modeller.Wait(0));
    bool enabled[3] = {true, true, true};
    bool noteVisible = false;
    Shown shown;
    std::u16string rows[2];
    // The script never clicks the page's tab, so the page stays hidden. For that reason the note
    // is judged by its WS_VISIBLE style and not by IsWindowVisible.
    KzUserQueueModalScript([&](HWND dialog) {
        for (const TabItem& item : TabItems(dialog)) {
            if (GetDlgCtrlID(item.page) == 130) {
                HWND page = item.page;
                enabled[0] = IsWindowEnabled(GetDlgItem(page, kInputIds[0])) != FALSE;
                enabled[1] = IsWindowEnabled(GetDlgItem(page, kInputIds[1])) != FALSE;
                enabled[2] = IsWindowEnabled(GetDlgItem(page, kLinkIds[0])) != FALSE;
                // The page's tab is not shown: the note's own style says it shows.
                noteVisible =
                    (GetWindowLongPtrW(GetDlgItem(page, kNote), GWL_STYLE) & WS_VISIBLE) != 0;
                shown = Read(page);
                rows[0] = Cell(GetDlgItem(page, kSends), 4, 1);
                rows[1] = Cell(GetDlgItem(page, kSends), 5, 1);
            }
        }
        KzUiClick(dialog, IDCANCEL);
    });
    Control_RunDLL(nullptr, nullptr, ("\"" + AppletPath() + "\",0").c_str(), SW_SHOW);
    // No fixture clears the queued scripts for this test, so it does so itself before releasing
    // the semaphore.
    KzUserClearModalScripts();
    modeller.Release();
    EXPECT_FALSE(enabled[0] || enabled[1] || enabled[2]);
    EXPECT_TRUE(noteVisible);
    EXPECT_EQ(shown.inputs[0], u"Line");
    EXPECT_EQ(shown.inputs[1], u"Line");
    EXPECT_TRUE(shown.links[0]);
    EXPECT_EQ(rows[0], u"Processed (Input 1-2)");
    EXPECT_EQ(rows[1], u"Semi-processed (Input 1-2)");
}

// Two dialogs from one load of the module: the second writes its record-send
// rows as the first did, though nothing about the routing changed between.
TEST(TawnyRecordPageTwice, EveryDialogOfOneLoadFillsTheRecordSendRows) {
    // The module is loaded once and LaunchDialog is called twice. The row must be written in both
    // dialogs, even though the routing is the same for the second.
    DevMgrMachine world(32);
    world.Plug(KZ_PID_TAWNY);
    HMODULE module = LoadLibraryA(AppletPath().c_str());
    ASSERT_NE(module, nullptr);
    using LaunchFn = int (*)(HWND, int, int);
    // LaunchDialog takes a parent, a product id and 0, and each call must return 0.
    auto launch = reinterpret_cast<LaunchFn>(GetProcAddress(module, "LaunchDialog"));
    ASSERT_NE(launch, nullptr);
    std::vector<std::u16string> rows;
    for (int run = 0; run < 2; ++run) {
        KzUserQueueModalScript([&](HWND dialog) {
            for (const TabItem& item : TabItems(dialog)) {
                if (GetDlgCtrlID(item.page) == 130) {
                    rows.push_back(Cell(GetDlgItem(item.page, kSends), 5, 1));
                }
            }
            KzUiClick(dialog, IDOK);
        });
        EXPECT_EQ(launch(nullptr, KZ_PID_TAWNY, 0), 0);
    }
    KzUserClearModalScripts();
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(rows, (std::vector<std::u16string>(2, u"No Application (sending Input 1)")));
}

INSTANTIATE_TEST_SUITE_P(EightInputModels, TawnyRecordPage,
                         ::testing::Values(KZ_PID_TAWNY, KZ_PID_VELLOQ_TAWNY));

// Traced thresholds: -80 dB and below, -inf and NaN give frame 0, while -65 gives 1. -0.21 is
// still 13 and -0.2 is 14. From there up, including +6 dB and +inf, the frame stays 14.
TEST(TawnyLedFrames, LevelsToFramesAtTheThresholds) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        float dB;
        int frame;
    } cases[] = {{-90.0f, 0}, {-80.0f, 0},  {-79.9f, 0},       {-65.0f, 1}, {-20.0f, 4},
                 {-6.02f, 7}, {-3.5f, 8},   {-3.0f, 9},        {-1.0f, 11}, {-0.8f, 12},
                 {-0.5f, 13}, {-0.21f, 13}, {-0.2f, 14},       {-0.1f, 14}, {6.0f, 14},
                 {kInf, 14},  {-kInf, 0},   {std::nanf(""), 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(KzLevelToLedFrame(c.dB), c.frame) << c.dB;
    }
}

// With the modeller running, mode 0 owns input 1, mode 1 owns input 2, and modes 2 and 3 own both.
// Mode 4 owns both with no application at all. The host flag owns both and gives the "Rec Send"
// rows, even over the modeller. Mode 9 owns none and shows "Unknown". Without an application, mode
// 3 sends input 1 on row 5 and input 2 on row 6.
TEST(TawnyRecordSends, OwnersAndRowTextsByModeAndApplication) {
    const struct {
        std::uint8_t mode;
        bool modeller, host;
        bool owned1, owned2;
        std::u16string row5, row6;
    } cases[] = {
        {0, false, false, false, false, u"No Application (sending Input 1)",
         u"No Application (sending Input 1)"},
        {0, true, false, true, false, u"Processed (Input 1)", u"Semi-processed (Input 1)"},
        {1, true, false, false, true, u"Processed (Input 2)", u"Semi-processed (Input 2)"},
        {2, true, false, true, true, u"Processed (Input 1-2)", u"Semi-processed (Input 1-2)"},
        {2, false, false, false, false, u"No Application (sending Input 1-2)",
         u"No Application (sending Input 1-2)"},
        {3, false, false, false, false, u"No Application (sending Input 1)",
         u"No Application (sending Input 2)"},
        {3, true, false, true, true, u"Processed Tone 1", u"Processed Tone 2"},
        {4, false, false, true, true, u"Lumora Tone 1", u"Lumora Tone 2"},
        {1, true, true, true, true, u"Lumora Rec Send 9-10", u"Lumora Rec Send 11-12"},
        {9, true, false, false, false, u"Unknown", u"Unknown"},
    };
    for (const auto& c : cases) {
        const KzTawnyRoutingState s = KzTawnyRouting(c.mode, c.modeller, c.host);
        EXPECT_EQ(s.input1Owned, c.owned1) << int(c.mode);
        EXPECT_EQ(s.input2Owned, c.owned2) << int(c.mode);
        EXPECT_EQ(std::u16string(s.row5), c.row5) << int(c.mode);
        EXPECT_EQ(std::u16string(s.row6), c.row6) << int(c.mode);
    }
}

}  // namespace
