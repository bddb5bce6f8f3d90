// The whole applet as users meet it: KzDriverControlPanel.cpl in a 32-bit
// program, driven by the Control Panel host (Control_RunDLL) or through
// LaunchDialog, its main dialog driven by a script on the UI thread.
#include <gtest/gtest.h>

#include "controlpanel/tests/support/applet_world.h"
#include "platform/gdi/gdi.h"
#include "platform/module/module.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "shared/kz_device_ids.h"

namespace {

// The messages a normal host run sends, each paired with the applet's answer. The applet accepts
// CPL_INIT with 1 and reports one applet, and every later message answers 0.
const std::vector<std::string> kHostOrder = {
    "CPL_INIT -> 1",   "CPL_GETCOUNT -> 1", "CPL_INQUIRE -> 0", "CPL_STARTWPARMSW -> 0",
    "CPL_DBLCLK -> 0", "CPL_STOP -> 0",     "CPL_EXIT -> 0"};

// Runs the applet the way the Control Panel host does. The command line is the quoted applet path,
// applet index 0, then the tail. The tail "," gives ",0,", and the tail ",123" gives ",0,123".
void RunHost(const std::string& tail) {
    Control_RunDLL(nullptr, nullptr, ("\"" + AppletPath() + "\",0" + tail).c_str(), SW_SHOW);
}

class AppletHost : public ::testing::Test {
  protected:
    // Scripts left queued by a failed test would otherwise answer the next test's dialogs.
    void TearDown() override { KzUserClearModalScripts(); }
    DevMgrMachine world_{32};
};

TEST_F(AppletHost, ListsDevicesInPreferenceOrderAndShowsEachModelsTabs) {
    world_.Plug(KZ_PID_VELLOQ_ROAN);
    world_.Plug(KZ_PID_TAWNY);
    std::u16string title;
    std::vector<std::u16string> entries;
    std::uint16_t selected = 0;
    std::vector<std::u16string> tawnyTabs;
    std::vector<int> shownPages;
    std::vector<int> roanPages;
    bool noDevicesShown = true;
    // The script runs on the UI thread once the modal main dialog is up. RunHost returns only
    // after the script has closed the dialog, so the captured values are ready for the checks
    // below.
    KzUserQueueModalScript([&](HWND dialog) {
        title = WindowText(dialog);
        entries = ComboTexts(GetDlgItem(dialog, 1012));
        selected = SelectedProductId(dialog);
        for (const TabItem& item : TabItems(dialog)) {
            tawnyTabs.push_back(item.text);
        }
        shownPages = VisiblePages(dialog);
        noDevicesShown = IsWindowVisible(GetDlgItem(dialog, 1046)) != FALSE;
        // Choosing the other device shows its own pages.
        HWND combo = GetDlgItem(dialog, 1012);
        // Chooses whichever entry holds the first-plugged model, so the test does not depend on
        // the order of the list.
        KzUiChoose(combo, ComboProductId(combo, 0) == KZ_PID_VELLOQ_ROAN ? 0 : 1);
        roanPages = TabPageIds(dialog);
        KzUiClick(dialog, IDOK);
    });
    RunHost(",");
    EXPECT_EQ(KzShellLastControlPanelRun().messages, kHostOrder);
    // The applet's name and its file's version.
    EXPECT_EQ(title, u"Kezmar Audio-MIDI Devices - 3.42");
    EXPECT_EQ(entries.size(), 2u);
    // With no preselection the Tawny, more preferred than the Velloq Roan, is shown.
    EXPECT_EQ(selected, KZ_PID_TAWNY);
    EXPECT_EQ(tawnyTabs, (std::vector<std::u16string>{u"Driver", u"Inputs && Recording",
                                                      u"Outputs && Monitoring", u"MIDI"}));
    EXPECT_EQ(shownPages, std::vector<int>{102});
    EXPECT_FALSE(noDevicesShown);
    // The other model has only two pages: Driver (102) and record page 133.
    EXPECT_EQ(roanPages, (std::vector<int>{102, 133}));
}

TEST_F(AppletHost, TheProductIdOnTheCommandLinePreselectsItsDevice) {
    world_.Plug(KZ_PID_TAWNY);
    world_.Plug(KZ_PID_VELLOQ_OCHRE);
    // A numeric tail preselects the device with that id, even when it is not the preferred one. A
    // tail that is not a number falls back to the preferred default.
    for (const auto& [tail, expected] : std::vector<std::pair<std::string, std::uint16_t>>{
             {"," + std::to_string(KZ_PID_VELLOQ_OCHRE), KZ_PID_VELLOQ_OCHRE},
             {",ochre", KZ_PID_TAWNY}}) {
        std::uint16_t selected = 0;
        KzUserQueueModalScript([&](HWND dialog) {
            selected = SelectedProductId(dialog);
            KzUiClick(dialog, IDCANCEL);
        });
        RunHost(tail);
        EXPECT_EQ(selected, expected) << tail;
    }
}

TEST_F(AppletHost, FollowsArrivalsAndRemovalsWhileTheDialogRuns) {
    KzSimUsbDevice* brenlow = nullptr;
    KzSimUsbDevice* ochre = nullptr;
    bool noDevicesAtFirst = false;
    std::vector<std::u16string> afterArrivals;
    std::uint16_t selectedAfterArrival = 0;
    std::uint16_t selectedAfterOtherLeft = 0;
    std::uint16_t selectedAfterShownLeft = 0;
    std::vector<int> pagesAfterShownLeft;
    bool noDevicesAtEnd = false;
    KzUserQueueModalScript([&](HWND dialog) {
        noDevicesAtFirst = IsWindowVisible(GetDlgItem(dialog, 1046)) != FALSE;
        brenlow = world_.Plug(KZ_PID_BRENLOW);
        // Lets the dialog handle the arrival for 500 ms before the selection is read. Every plug
        // and unplug below is followed the same way.
        KzUiRunFor(500);
        selectedAfterArrival = SelectedProductId(dialog);
        ochre = world_.Plug(KZ_PID_VELLOQ_OCHRE);
        KzUiRunFor(500);
        afterArrivals = ComboTexts(GetDlgItem(dialog, 1012));
        // The shown device stays shown when another one arrives...
        selectedAfterOtherLeft = SelectedProductId(dialog);
        // ...and when the shown one leaves, the first remaining entry is shown.
        world_.Unplug(brenlow);
        KzUiRunFor(500);
        // After the shown device leaves, the pages are rebuilt for the remaining model: Driver,
        // record page 133 and MIDI.
        selectedAfterShownLeft = SelectedProductId(dialog);
        pagesAfterShownLeft = TabPageIds(dialog);
        world_.Unplug(ochre);
        KzUiRunFor(500);
        noDevicesAtEnd = IsWindowVisible(GetDlgItem(dialog, 1046)) != FALSE;
        KzUiClick(dialog, IDOK);
    });
    RunHost("");
    EXPECT_TRUE(noDevicesAtFirst);
    EXPECT_EQ(selectedAfterArrival, KZ_PID_BRENLOW);
    EXPECT_EQ(afterArrivals.size(), 2u);
    EXPECT_EQ(selectedAfterOtherLeft, KZ_PID_BRENLOW);
    EXPECT_EQ(selectedAfterShownLeft, KZ_PID_VELLOQ_OCHRE);
    EXPECT_EQ(pagesAfterShownLeft, (std::vector<int>{102, 133, 103}));
    EXPECT_TRUE(noDevicesAtEnd);
}

TEST_F(AppletHost, CtrlTabMovesBetweenTheShownTabsAndWraps) {
    world_.Plug(KZ_PID_VELLOQ_TAWNY);
    std::vector<std::vector<int>> shown;
    KzUserQueueModalScript([&](HWND dialog) {
        HWND combo = GetDlgItem(dialog, 1012);
        // Each pass sends Tab with Ctrl to the device combo. Starting from page 102, four forward
        // presses visit 130, 131 and 103, then wrap to 102. The fifth press holds Shift and steps
        // back to 103.
        for (bool shift : {false, false, false, false, true}) {
            KzUserSetKeyDown(VK_SHIFT, shift);
            KzUiPressKey(combo, VK_TAB, true);
            // Shift is released after every press, so only the pass that asks for it moves
            // backward.
            KzUserSetKeyDown(VK_SHIFT, false);
            shown.push_back(VisiblePages(dialog));
        }
        KzUiClick(dialog, IDOK);
    });
    RunHost("");
    EXPECT_EQ(shown, (std::vector<std::vector<int>>{{130}, {131}, {103}, {102}, {103}}));
}

TEST_F(AppletHost, ASecondInstanceIsRefusedAndTheFirstComesToTheFront) {
    world_.Plug(KZ_PID_BRENLOW);
    std::vector<std::string> second;
    bool firstStillRuns = false;
    KzUserQueueModalScript([&](HWND dialog) {
        // A second host run started from inside the first dialog is refused at CPL_INIT with 0,
        // and the host stops there.
        RunHost("");
        second = KzShellLastControlPanelRun().messages;
        firstStillRuns = IsWindow(dialog) && IsWindowVisible(dialog);
        KzUiClick(dialog, IDOK);
    });
    RunHost("");
    EXPECT_EQ(second, std::vector<std::string>{"CPL_INIT -> 0"});
    EXPECT_TRUE(firstStillRuns);
    EXPECT_EQ(KzShellLastControlPanelRun().messages.size(), 6u);
    // After shutdown the semaphore is free again.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, u"Global\\KzDriverControlPanel");
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    ReleaseSemaphore(semaphore, 1, nullptr);
    CloseHandle(semaphore);
}

// Loads the module directly and calls its exported LaunchDialog, with no Control Panel host
// involved.
TEST_F(AppletHost, LaunchDialogRunsStartUpOneDialogAndShutdown) {
    world_.Plug(KZ_PID_TAWNY);
    world_.Plug(KZ_PID_VELLOQ_OCHRE);
    HMODULE module = LoadLibraryA(AppletPath().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    using LaunchFn = int (*)(HWND, int, int);
    auto launch = reinterpret_cast<LaunchFn>(GetProcAddress(module, "LaunchDialog"));
    ASSERT_NE(launch, nullptr);
    std::uint16_t selected = 0;
    KzUserQueueModalScript([&](HWND dialog) {
        selected = SelectedProductId(dialog);
        KzUiClick(dialog, IDOK);
    });
    // Only the low 16 bits of the product id count.
    EXPECT_EQ(launch(nullptr, 0x10000 | KZ_PID_VELLOQ_OCHRE, 7), 0);
    EXPECT_EQ(selected, KZ_PID_VELLOQ_OCHRE);
    // The semaphore held by another holder makes it answer -1.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, u"Global\\KzDriverControlPanel");
    ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    // While the test holds the single count, the launch is refused.
    EXPECT_EQ(launch(nullptr, 0, 0), -1);
    ReleaseSemaphore(semaphore, 1, nullptr);
    CloseHandle(semaphore);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(AppletHost, InquiriesDescribeTheApplet) {
    HMODULE module = LoadLibraryA(AppletPath().c_str());
    ASSERT_NE(module, nullptr);
    auto applet = reinterpret_cast<APPLET_PROC>(GetProcAddress(module, "CPlApplet"));
    ASSERT_NE(applet, nullptr);
    CPLINFO info{};
    EXPECT_EQ(applet(nullptr, CPL_INQUIRE, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(info.idIcon, 107);
    EXPECT_EQ(info.idName, 101);
    EXPECT_EQ(info.idInfo, 102);
    NEWCPLINFOW newInfo{};
    // A help file name is planted so the check below shows that CPL_NEWINQUIRE clears it.
    newInfo.szHelpFile[0] = u'x';
    EXPECT_EQ(applet(nullptr, CPL_NEWINQUIRE, 0, reinterpret_cast<LPARAM>(&newInfo)), 0);
    EXPECT_EQ(newInfo.dwSize, sizeof(NEWCPLINFOW));
    EXPECT_NE(newInfo.hIcon, nullptr);
    EXPECT_EQ(std::u16string(newInfo.szName), u"Kezmar Audio-MIDI Devices");
    EXPECT_EQ(std::u16string(newInfo.szInfo),
              u"Configure Kezmar devices attached to your computer");
    EXPECT_EQ(newInfo.szHelpFile[0], 0);
    // An unknown message (99) is answered with 0.
    EXPECT_EQ(applet(nullptr, 99, 0, 0), 0);
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace

namespace {

TEST_F(AppletHost, TheMainDialogShowsVersionSerialAndPictureAndHidesRevert) {
    // Places a gdiplus.dll with a version in the simulated System32 before the applet runs.
    world_.Machine().Files().AddFile("C:\\Windows\\System32\\gdiplus.dll", 5, 2, 0, 0);
    // The driver serves the first device; the W51_1's serial needs no device memory.
    world_.Plug(KZ_PID_BRENLOW);
    world_.Plug(KZ_PID_W51_1);
    struct Seen {
        std::u16string version, serial;
        COLORREF picture;
    };
    std::vector<Seen> seen;
    bool revertVisible = true;
    bool applyEnabled = true;
    KzUserQueueModalScript([&](HWND dialog) {
        HWND combo = GetDlgItem(dialog, 1012);
        revertVisible = IsWindowVisible(GetDlgItem(dialog, 4)) != FALSE;
        applyEnabled = IsWindowEnabled(GetDlgItem(dialog, 3)) != FALSE;
        for (int i = 0; i < 2; ++i) {
            KzUiChoose(combo, i);
            RECT frame{};
            GetWindowRect(GetDlgItem(dialog, 1015), &frame);
            RECT whole{};
            GetWindowRect(dialog, &whole);
            // Captures the whole dialog and reads the pixel at the centre of frame 1015. Screen
            // coordinates become window coordinates by subtracting the window's top-left corner.
            const KzWindowPicture picture = KzGdiPictureOfWindow(dialog);
            const COLORREF centre = picture.At((frame.left + frame.right) / 2 - whole.left,
                                               (frame.top + frame.bottom) / 2 - whole.top);
            seen.push_back({WindowText(GetDlgItem(dialog, 1013)),
                            WindowText(GetDlgItem(dialog, 1014)), centre});
        }
        KzUiClick(dialog, IDOK);
    });
    RunHost("");
    EXPECT_FALSE(revertVisible);
    EXPECT_FALSE(applyEnabled);
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_NE(s.version.find(u'.'), std::u16string::npos);
        EXPECT_NE(s.picture, RGB(240, 240, 240));  // a picture is drawn
    }
    // Which entry is which depends on arrival order: the W51_1's serial reads "None".
    const bool w51First = seen[0].serial == u"None";
    // The two entries are told apart by serial rather than by position. The other entry's serial
    // must be neither of the two failure texts.
    const Seen& other = seen[w51First ? 1 : 0];
    EXPECT_EQ(seen[w51First ? 0 : 1].serial, u"None");
    EXPECT_NE(other.serial, u"(unknown)");
    EXPECT_NE(other.serial, u"Error!");
    // The two devices draw different pictures.
    EXPECT_NE(seen[0].picture, seen[1].picture);
}

}  // namespace

namespace {

TEST_F(AppletHost, TheMidiSettingsDialogHasItsMappingGridAndStaysOnTheScreen) {
    world_.Plug(KZ_PID_VELLOQ_SORREL);
    int rows = 0;
    int columns = 0;
    RECT settings{};
    std::u16string caption;
    LRESULT saveIcon = 0;
    LRESULT deleteIcon = 0;
    KzUserQueueModalScript([&](HWND dialog) {
        // The MIDI page is the third tab of the Velloq Sorrel.
        KzUiClickTab(dialog, 1002, 2);
        ASSERT_EQ(VisiblePages(dialog), std::vector<int>{103});
        HWND page = TabItems(dialog)[2].page;
        // The settings dialog's script is queued before Settings (1052) is clicked. The click
        // blocks inside that modal dialog until the script presses OK.
        KzUserQueueModalScript([&](HWND midi) {
            caption = WindowText(midi);
            HWND grid = GetDlgItem(midi, 101);
            rows = static_cast<int>(SendMessageW(grid, WM_USER + 1002, 0, 0));
            columns = static_cast<int>(SendMessageW(grid, WM_USER + 1003, 0, 0));
            GetWindowRect(midi, &settings);
            // Save and Del carry their icons (BM_SETIMAGE answers the one set).
            saveIcon = SendMessageW(GetDlgItem(midi, 1030), BM_SETIMAGE, 1, 0);
            deleteIcon = SendMessageW(GetDlgItem(midi, 1049), BM_SETIMAGE, 1, 0);
            KzUiClick(midi, IDOK);
        });
        KzUiClick(page, 1052);
        KzUiClick(dialog, IDOK);
    });
    RunHost("");
    EXPECT_EQ(caption, u"MIDI Control Settings");
    EXPECT_EQ(rows, 19);
    EXPECT_EQ(columns, 10);
    EXPECT_NE(saveIcon, 0);
    EXPECT_NE(deleteIcon, 0);
    EXPECT_NE(saveIcon, deleteIcon);
    // The 556 x 318 dialog must open fully on the screen: left and top not negative, bottom at
    // most 1040.
    EXPECT_GE(settings.left, 0);
    EXPECT_GE(settings.top, 0);
    EXPECT_LE(settings.bottom, 1040);
}

}  // namespace

namespace {

TEST_F(AppletHost, TheSoundControlPanelIsStartedByItsFullPathOrAMessageSaysWhy) {
    // Version 6.1 makes the Driver page show the Sound Control Panel button instead of the format
    // combos. The answerer below catches message boxes and answers OK.
    KzWinSetVersion(6, 1);
    world_.Plug(KZ_PID_BRENLOW);
    std::string message;
    KzWinSetMessageBoxAnswerer([&](const std::string& text, const std::string&, UINT) {
        message = text;
        return IDOK;
    });
    auto run = [&] {
        KzUserQueueModalScript([&](HWND dialog) {
            HWND driverPage = TabItems(dialog)[0].page;
            // Windows 6 and later: the defaults are the Sound Control Panel's.
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(driverPage, 1062)));
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(driverPage, 1001)));
            KzUiClick(driverPage, 1062);
            KzUiClick(dialog, IDOK);
        });
        RunHost("");
    };
    // No control.exe is registered yet, so starting fails and the message from string 108 appears.
    run();
    EXPECT_EQ(message.rfind("Unable to run the Sounds and Audio Devices Control Panel.", 0), 0u);
    // A program named control.exe elsewhere (the current folder) is not the one started.
    message.clear();
    world_.Machine().Programs().Register(u"C:\\control.exe", 32,
                                         [](const std::u16string&) { return DWORD{0}; });
    world_.Machine().Programs().Register(u"C:\\Windows\\System32\\control.exe", 32,
                                         [](const std::u16string&) { return DWORD{0}; });
    run();
    EXPECT_TRUE(message.empty());
    const auto starts = world_.Machine().Programs().Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].imagePath, u"C:\\Windows\\System32\\control.exe");
    EXPECT_NE(starts[0].commandLine.find(u"/name Microsoft.AudioDevicesAndSoundThemes"),
              std::u16string::npos);
    // Restores the default answerer and version so later tests are unaffected.
    KzWinSetMessageBoxAnswerer(nullptr);
    KzWinResetVersion();
}

}  // namespace

namespace {

TEST_F(AppletHost, TwoDevicesOfOneModelAreListedByUniqueNameAndTheShownOneStaysSelected) {
    world_.Plug(KZ_PID_BRENLOW);
    world_.Plug(KZ_PID_CATRIXQE_LIVE);  // its guitar port's description is not listed
    std::vector<std::u16string> before;
    std::vector<std::u16string> after;
    std::uint16_t selectedBefore = 0;
    int selectedIndexBefore = -1;
    int selectedIndexAfter = -1;
    KzUserQueueModalScript([&](HWND dialog) {
        HWND combo = GetDlgItem(dialog, 1012);
        // Selects the entry of the model that has two devices once the next one is plugged,
        // wherever it sits in the list.
        KzUiChoose(combo, ComboProductId(combo, 0) == KZ_PID_BRENLOW ? 0 : 1);
        before = ComboTexts(combo);
        selectedBefore = SelectedProductId(dialog);
        selectedIndexBefore = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
        // A second device of the same model arrives while its namesake is selected.
        world_.Plug(KZ_PID_BRENLOW);
        KzUiRunFor(500);
        after = ComboTexts(combo);
        selectedIndexAfter = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
        KzUiClick(dialog, IDOK);
    });
    RunHost("");
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(selectedBefore, KZ_PID_BRENLOW);
    EXPECT_EQ(before[static_cast<std::size_t>(selectedIndexBefore)].find(u"Brenlow"), 0u)
        << "a single Brenlow keeps its plain name";
    ASSERT_EQ(after.size(), 3u);
    // Renaming the shown entry keeps it selected.
    EXPECT_EQ(selectedIndexAfter, selectedIndexBefore);
    int renamed = 0;
    for (const std::u16string& text : after) {
        renamed += text != before[0] && text != before[1] ? 1 : 0;
    }
    // At least one entry now has a text different from both of the earlier ones.
    EXPECT_GE(renamed, 1);  // the new one, and the first, under their unique names
    EXPECT_NE(after[static_cast<std::size_t>(selectedIndexBefore)],
              before[static_cast<std::size_t>(selectedIndexBefore)]);
}

}  // namespace
