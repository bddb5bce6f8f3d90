// The Inputs & Recording page through the whole stack: the applet in the
// Control Panel host and a simulated device behind the audio driver. A choice
// counts as reaching the device when the next run of the applet reads it back.
#include <gtest/gtest.h>

#include <functional>

#include "controlpanel/main/kz_record_tab_controller.h"
#include "controlpanel/tests/support/applet_world.h"
#include "platform/gdi/gdi.h"
#include "shared/kz_device_ids.h"

namespace {

// Walks the dialog's tab items and returns the page window whose control ID is 133. It returns
// null when no tab carries that page, and Run then fails the expectation and skips `act`.
HWND RecordPage(HWND dialog) {
    for (const TabItem& item : TabItems(dialog)) {
        if (GetDlgCtrlID(item.page) == 133) {
            return item.page;
        }
    }
    return nullptr;
}

// CB_GETCURSEL gives a negative index when nothing is selected. That case, and any index past the
// read texts, yields an empty string, so the caller sees "" rather than a crash.
std::u16string Selected(HWND combo) {
    const auto index = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    const auto texts = ComboTexts(combo);
    return index >= 0 && index < static_cast<int>(texts.size()) ? texts[index] : u"";
}

class RecordPageOnADevice : public ::testing::Test {
  protected:
    void TearDown() override { KzUserClearModalScripts(); }
    // Queues the script before Control_RunDLL so that the script is waiting when the applet's
    // modal dialog opens. The script captures `act` and `close` by reference, and the tests read
    // its results right after Run returns. Every script ends by clicking `close`, which ends the
    // applet's run.
    void Run(const std::function<void(HWND page)>& act, int close) {
        KzUserQueueModalScript([&](HWND dialog) {
            HWND page = RecordPage(dialog);
            EXPECT_NE(page, nullptr);
            if (page != nullptr) {
                act(page);
            }
            KzUiClick(dialog, close);
        });
        // The applet path is quoted and followed by ",0", so the whole path stays one argument
        // ahead of the applet index.
        Control_RunDLL(nullptr, nullptr, ("\"" + AppletPath() + "\",0").c_str(), SW_SHOW);
    }
    // The fixture builds a new machine for each test, so every test starts with a device the
    // applet has never written to.
    DevMgrMachine world_{32};
};

// Three runs of the applet in turn. The first chooses Mic Stereo and presses OK. The second checks
// that Mic Stereo came back, then picks Mic 1 and cancels. The third shows what the device held
// after that Cancel.
TEST_F(RecordPageOnADevice, TheChosenInputReachesTheDeviceAndCancelSendsTheOldOne) {
    world_.Plug(KZ_PID_VELLOQ_SORREL);
    std::vector<std::u16string> inputs;
    std::vector<std::u16string> meters;
    Run(
        [&](HWND page) {
            HWND input = GetDlgItem(page, 1088);
            inputs = ComboTexts(input);
            meters = ComboTexts(GetDlgItem(page, 1091));
            const auto texts = ComboTexts(input);
            for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
                // Every entry is compared and none is skipped, so if two entries had this text the
                // later one would be chosen last.
                if (texts[i] == u"Mic Stereo") {
                    KzUiChoose(input, i);
                }
            }
        },
        IDOK);
    EXPECT_EQ(inputs, (std::vector<std::u16string>{
                          u"Mic 1", u"Mic 2", u"Mic Stereo", u"Mic 1 & 2", u"Line 1", u"Line 2",
                          u"Line Stereo", u"Line 1 & 2", u"Instrument", u"Inst. & Mic 1"}));
    EXPECT_EQ(meters, (std::vector<std::u16string>{u"Input", u"Send 1-2", u"Send 3-4", u"Monitor",
                                                   u"Output"}));
    std::u16string shown;
    Run(
        [&](HWND page) {
            shown = Selected(GetDlgItem(page, 1088));
            KzUiChoose(GetDlgItem(page, 1088), 0);  // Mic 1, then Cancel
        },
        IDCANCEL);
    EXPECT_EQ(shown, u"Mic Stereo");
    // If Cancel had left Mic 1 on the device, this third run would read "Mic 1" here instead of
    // "Mic Stereo".
    Run([&](HWND page) { shown = Selected(GetDlgItem(page, 1088)); }, IDOK);
    EXPECT_EQ(shown, u"Mic Stereo");
}

TEST_F(RecordPageOnADevice, TheRecordSendsShowInTwoColumns) {
    world_.Plug(KZ_PID_VELLOQ_SORREL);
    // The widths start at -1, so a column the message never reported fails the width checks below.
    int widths[3] = {-1, -1, -1};
    std::vector<std::u16string> cells;
    bool pairInked = false;
    bool nameInked = false;
    bool nameInFirst = false;
    Run(
        [&](HWND page) {
            HWND list = GetDlgItem(page, 1089);
            // The third column is read too, so the test can require it to be zero wide and hidden.
            for (int c = 0; c < 3; ++c) {
                widths[c] = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
            }
            for (int row = 0; row < 2; ++row) {
                for (int column = 0; column < 2; ++column) {
                    WCHAR text[128] = {};
                    // Aggregate initialisation in LVITEMW's field order: mask, row, column, state,
                    // state mask, the text buffer and its length of 128.
                    LVITEMW item{LVIF_TEXT, row, column, 0, 0, text, 128, 0, 0};
                    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
                    cells.emplace_back(text);
                }
            }
            // Drawn: the pair in the first 40 pixels, its name after them.
            const KzWindowPicture p = KzGdiPictureOfWindow(list);
            const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
            // Row 0 is scanned from pixel 1, so the list's edge is skipped, and x stops at 340 or
            // one pixel short of the picture's width. Ink below x 30 counts as the pair and ink
            // from x 44 as the name. Any ink in the band from 30 to 39 means the name spilled into
            // the pair's 40-pixel column.
            for (int y = 1; y < KZ_LIST_ROW_HEIGHT; ++y) {
                for (int x = 1; x < std::min(p.width - 1, 340); ++x) {
                    const bool inked = p.At(x, y) == ink;
                    pairInked = pairInked || (inked && x < 30);
                    nameInked = nameInked || (inked && x >= 44);
                    nameInFirst = nameInFirst || (inked && x >= 30 && x < 40);
                }
            }
        },
        IDOK);
    EXPECT_EQ(widths[0], 40);
    EXPECT_EQ(widths[1], 300);
    EXPECT_EQ(widths[2], 0);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0], u"1-2");
    EXPECT_NE(cells[1].find(u"unprocessed"), std::u16string::npos);
    EXPECT_EQ(cells[2], u"3-4*");
    EXPECT_NE(cells[3].find(u"unprocessed"), std::u16string::npos);
    EXPECT_TRUE(pairInked);
    EXPECT_TRUE(nameInked);
    EXPECT_FALSE(nameInFirst);
}

// Traced values: 100 maps to 0 dB and each halving drops 12 dB (50 to -12, 25 to -24), while 0
// maps to the floor of -100 dB. Going back, -6 dB maps to position 71. Meter source 3 gives the
// pair 10 and 11, and 7 gives 0 and 1. Index lookup of (6, 7) gives 1, and (6, 9) finds no match
// and gives 0xFF.
TEST(RecordPageLaws, MonitorLevelTaperAndMeterSources) {
    EXPECT_FLOAT_EQ(KzMonitorLevelDb(100), 0.0f);
    EXPECT_FLOAT_EQ(KzMonitorLevelDb(50), -12.0f);
    EXPECT_FLOAT_EQ(KzMonitorLevelDb(25), -24.0f);
    EXPECT_FLOAT_EQ(KzMonitorLevelDb(0), -100.0f);
    EXPECT_EQ(KzMonitorLevelPosition(-6.0f), 71);
    std::uint8_t left = 0, right = 0;
    KzMeterSourcePair(3, &left, &right);
    EXPECT_EQ(left, 10);
    EXPECT_EQ(right, 11);
    KzMeterSourcePair(7, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 1);
    EXPECT_EQ(KzMeterSourceIndex(6, 7), 1u);
    EXPECT_EQ(KzMeterSourceIndex(6, 9), 0xFFu);
}

}  // namespace
