// The MIDI Control Settings dialog through the whole stack: the applet in the
// Control Panel host, opened from the MIDI page's Settings button, over a
// simulated device behind the audio driver whose event maps the grid reads and
// writes. Rows per device, what each row's cells show, a grid written to the
// device and read back by the next dialog, and presets saved, loaded and
// deleted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controlpanel/draw/kz_control_grid.h"
#include "controlpanel/tests/support/applet_world.h"
#include "platform/win32/debug_output.h"
#include "shared/kz_device_ids.h"

namespace {

// Asks the grid (dialog item 101) for one cell's window, with the row in the low 16 bits of wParam
// and the column in the high 16 bits: row 0, column 5 gives 0x50000.
HWND Cell(HWND settings, int row, int column) {
    HWND grid = GetDlgItem(settings, 101);
    return reinterpret_cast<HWND>(
        SendMessageW(grid, KZGRID_GETCELL, static_cast<WPARAM>(row | (column << 16)), 0));
}

// Only the window's own WS_VISIBLE bit is read, so a cell counts as shown even while the dialog
// around it is not yet on screen.
bool Shown(HWND window) {
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

// The combo's current index, which is -1 (CB_ERR) when nothing is selected.
int Selected(HWND combo) {
    return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
}

// An empty string stands for both no selection and an index past the list.
std::u16string SelectedText(HWND combo) {
    const int index = Selected(combo);
    const auto texts = ComboTexts(combo);
    return index >= 0 && index < static_cast<int>(texts.size()) ? texts[index] : u"";
}

// Each UTF-16 unit is narrowed to a char, which keeps ASCII digits intact; empty text reads as 0,
// and any other non-numeric text makes std::stoi throw.
int Number(HWND edit) {
    std::string narrow;
    for (char16_t c : WindowText(edit)) {
        narrow.push_back(static_cast<char>(c));
    }
    return narrow.empty() ? 0 : std::stoi(narrow);
}

// A number typed into a grid edit box (its text replaced, as a user who selected it all).
void TypeNumber(HWND edit, int value) {
    const std::string digits = std::to_string(value);
    // The digits are ASCII, so widening each char to char16_t gives the same text.
    SetWindowTextW(edit, std::u16string(digits.begin(), digits.end()).c_str());
}

class MidiSettings : public ::testing::Test {
  protected:
    // Scripts that a failed test left queued, and the message-box answerer, are cleared so they
    // cannot run in the next test.
    void TearDown() override {
        KzUserClearModalScripts();
        KzWinSetMessageBoxAnswerer(nullptr);
    }
    // Opens the settings dialog from the MIDI page (its tab `midiTab`), runs `act` on it and
    // closes it with `close`, then closes the applet.
    void Run(int midiTab, const std::function<void(HWND settings)>& act, int close) {
        // The outer script runs in the applet's dialog. midiTab and close are copied, while act is
        // taken by reference; that holds because the callers read their results only after
        // Control_RunDLL returns.
        KzUserQueueModalScript([&, midiTab, close](HWND dialog) {
            KzUiClickTab(dialog, 1002, midiTab);
            HWND page = TabItems(dialog)[static_cast<std::size_t>(midiTab)].page;
            // The settings script is queued before the Settings button (1052) is clicked, because
            // that click opens the settings dialog, which is the modal window the queued script
            // runs in.
            KzUserQueueModalScript([&, close](HWND settings) {
                act(settings);
                // With close set to 0, no button is clicked after act.
                if (close != 0) {
                    KzUiClick(settings, close);
                }
            });
            KzUiClick(page, 1052);
            // The applet is closed with OK once the settings dialog has gone.
            KzUiClick(dialog, IDOK);
        });
        // Opens applet 0 of the library at AppletPath(), with the path quoted, in the form that
        // Control_RunDLL takes.
        Control_RunDLL(nullptr, nullptr, ("\"" + AppletPath() + "\",0").c_str(), SW_SHOW);
    }
    DevMgrMachine world_{32};
};

// The Sorrel has two footswitches, so of the three rows read only the first two are shown.
TEST_F(MidiSettings, EachDeviceGetsTheRowsOfItsControlsAndTheRestAreHidden) {
    world_.Plug(KZ_PID_VELLOQ_SORREL);
    std::vector<std::u16string> names;
    std::vector<bool> shown;
    std::size_t targets = 0;
    std::vector<std::u16string> types, modes;
    std::u16string device;
    Run(
        2,
        [&](HWND settings) {
            device = WindowText(GetDlgItem(settings, 1048));
            for (int r = 0; r < 3; ++r) {
                names.push_back(WindowText(Cell(settings, r, 0)));
                shown.push_back(Shown(Cell(settings, r, 0)));
            }
            // The lists of row 0: its targets, its output types and its modes.
            targets = ComboTexts(Cell(settings, 0, 1)).size();
            types = ComboTexts(Cell(settings, 0, 2));
            modes = ComboTexts(Cell(settings, 0, 5));
        },
        IDCANCEL);
    EXPECT_EQ(device, u"Kezmar Velloq Sorrel");
    EXPECT_EQ(names[0], u"Footswitch 1");
    EXPECT_EQ(names[1], u"Footswitch 2");
    EXPECT_EQ(shown, (std::vector<bool>{true, true, false}));
    // A switch row offers 28 targets, five output types and three modes.
    EXPECT_EQ(targets, 28u);
    EXPECT_EQ(types, (std::vector<std::u16string>{u"None", u"MIDI CC", u"Program Change", u"MMC",
                                                  u"Mackie Control"}));
    EXPECT_EQ(modes, (std::vector<std::u16string>{u"Single", u"Toggle", u"Momentary"}));
}

TEST_F(MidiSettings, AKeyboardHasNineteenRowsAndItsWheelIsContinuous) {
    world_.Plug(KZ_PID_VELLOQ_OCHRE);
    std::vector<std::u16string> names;
    std::size_t wheelTargets = 0;
    std::vector<std::u16string> wheelTypes;
    Run(
        2,
        [&](HWND settings) {
            for (int r = 0; r < 19; ++r) {
                names.push_back(WindowText(Cell(settings, r, 0)));
            }
            // The keyboard's row 0, the mod wheel, is continuous: it has 62 targets and the
            // continuous output types, one of them the 14-bit CC.
            wheelTargets = ComboTexts(Cell(settings, 0, 1)).size();
            wheelTypes = ComboTexts(Cell(settings, 0, 2));
        },
        IDCANCEL);
    EXPECT_EQ(names,
              (std::vector<std::u16string>{
                  u"Mod Wheel", u"Sound Select Prev", u"Sound Select Next", u"Knob 1", u"Knob 2",
                  u"Knob 3", u"Knob 4", u"Button 1", u"Button 2", u"Button 3", u"Button 4",
                  u"Transport Rew", u"Transport Fwd", u"Transport Stop", u"Transport Play",
                  u"Transport Rec", u"Expression Pedal", u"Footswitch 1", u"Footswitch 2"}));
    EXPECT_EQ(wheelTargets, 62u);
    EXPECT_EQ(wheelTypes, (std::vector<std::u16string>{u"None", u"MIDI CC", u"MIDI CC (14 bit)"}));
}

TEST_F(MidiSettings, CellsShowWhatTheChosenOutputNeeds) {
    world_.Plug(KZ_PID_VELLOQ_SORREL);
    struct Seen {
        bool message, channel, mode, modeEnabled, first, second;
    };
    std::vector<Seen> seen;
    std::u16string allSoundOffMode;
    Run(
        2,
        [&](HWND settings) {
            // Each call records row 0's message (column 3), channel (4), mode (5) and whether the
            // mode is enabled, plus the first (6) and second (8) number boxes.
            auto look = [&] {
                seen.push_back({Shown(Cell(settings, 0, 3)), Shown(Cell(settings, 0, 4)),
                                Shown(Cell(settings, 0, 5)),
                                IsWindowEnabled(Cell(settings, 0, 5)) != FALSE,
                                Shown(Cell(settings, 0, 6)), Shown(Cell(settings, 0, 8))});
            };
            KzUiChoose(Cell(settings, 0, 2), 0);  // None (the device's default is a CC)
            look();
            KzUiChoose(Cell(settings, 0, 2), 1);  // MIDI CC: Custom first
            look();
            KzUiChoose(Cell(settings, 0, 5), 0);  // Single: no second pair
            look();
            const auto messages = ComboTexts(Cell(settings, 0, 3));
            // Every row whose name contains All Sound Off is chosen in turn, so the last such row
            // is the one left selected.
            for (int i = 0; i < static_cast<int>(messages.size()); ++i) {
                if (messages[i].find(u"All Sound Off") != std::u16string::npos) {
                    KzUiChoose(Cell(settings, 0, 3), i);
                }
            }
            allSoundOffMode = SelectedText(Cell(settings, 0, 5));
            look();
        },
        IDCANCEL);
    // seen[0] to seen[3] follow the four look calls: None, MIDI CC with Custom, Single mode, then
    // All Sound Off.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen[0].message);
    EXPECT_FALSE(seen[0].mode);
    EXPECT_TRUE(seen[1].message && seen[1].channel && seen[1].mode && seen[1].first);
    EXPECT_EQ(seen[1].second, true);  // Custom's default mode keeps the second pair
    EXPECT_TRUE(seen[2].first);
    EXPECT_FALSE(seen[2].second);
    EXPECT_EQ(allSoundOffMode, u"Single");
    // All Sound Off fixes the mode at Single and disables it, and it has no first number to edit.
    EXPECT_FALSE(seen[3].modeEnabled);
    EXPECT_FALSE(seen[3].first);
}

TEST_F(MidiSettings, OkWritesTheGridToTheDeviceAndTheNextDialogReadsItBack) {
    world_.Plug(KZ_PID_VELLOQ_SORREL);
    bool applyBefore = true, applyAfter = false;
    Run(
        2,
        [&](HWND settings) {
            // Apply (dialog item 3) starts disabled and is enabled by the edits that follow.
            applyBefore = IsWindowEnabled(GetDlgItem(settings, 3)) != FALSE;
            KzUiChoose(Cell(settings, 0, 1), 3);  // the fourth target
            KzUiChoose(Cell(settings, 0, 2), 1);  // MIDI CC, Custom
            KzUiChoose(Cell(settings, 0, 5), 1);  // Toggle
            // Channel 4, a first pair of 102 and 32, and a second controller 103 with value 0.
            TypeNumber(Cell(settings, 0, 4), 4);
            TypeNumber(Cell(settings, 0, 6), 102);
            TypeNumber(Cell(settings, 0, 7), 32);
            TypeNumber(Cell(settings, 0, 8), 103);
            TypeNumber(Cell(settings, 0, 9), 0);
            applyAfter = IsWindowEnabled(GetDlgItem(settings, 3)) != FALSE;
        },
        IDOK);
    EXPECT_FALSE(applyBefore);
    EXPECT_TRUE(applyAfter);
    // A second dialog on the same device reads the saved grid back. The message stays at row 0
    // because controller 102 with value 32 matches no named CC row.
    int target = -1, type = -1, message = -1, channel = 0, cc1 = 0, val1 = 0, cc2 = 0;
    std::u16string mode;
    Run(
        2,
        [&](HWND settings) {
            target = Selected(Cell(settings, 0, 1));
            type = Selected(Cell(settings, 0, 2));
            message = Selected(Cell(settings, 0, 3));
            mode = SelectedText(Cell(settings, 0, 5));
            channel = Number(Cell(settings, 0, 4));
            cc1 = Number(Cell(settings, 0, 6));
            val1 = Number(Cell(settings, 0, 7));
            cc2 = Number(Cell(settings, 0, 8));
        },
        IDCANCEL);
    EXPECT_EQ(target, 3);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(message, 0);
    EXPECT_EQ(mode, u"Toggle");
    EXPECT_EQ(channel, 4);
    EXPECT_EQ(cc1, 102);
    EXPECT_EQ(val1, 32);
    EXPECT_EQ(cc2, 103);
}

TEST_F(MidiSettings, PresetsAreSavedListedLoadedAndDeleted) {
    world_.Plug(KZ_PID_VELLOQ_SORREL);
    std::vector<std::u16string> listed;
    std::u16string chosen;
    bool saveEnabled = false;
    Run(
        2,
        [&](HWND settings) {
            // Row 1 gets the sixth target before saving, so the preset differs from the device's
            // default.
            KzUiChoose(Cell(settings, 1, 1), 5);
            HWND presets = GetDlgItem(settings, 1053);
            // The name as typed into the box.
            SetWindowTextW(presets, u"Live set");
            // CBN_EDITCHANGE is sent by hand, as typing would send it, so the dialog sees the new
            // name and can enable Save (1030).
            SendMessageW(settings, WM_COMMAND, MAKEWPARAM(1053, CBN_EDITCHANGE),
                         reinterpret_cast<LPARAM>(presets));
            saveEnabled = IsWindowEnabled(GetDlgItem(settings, 1030)) != FALSE;
            KzUiClick(settings, 1030);
            listed = ComboTexts(presets);
            chosen = SelectedText(presets);
        },
        IDCANCEL);
    EXPECT_TRUE(saveEnabled);
    EXPECT_EQ(listed, std::vector<std::u16string>{u"Live set"});
    EXPECT_EQ(chosen, u"Live set");

    // Cancelled: the device kept its default target; the preset brings the chosen one.
    int before = -1, after = -1;
    bool applyAfterLoad = false;
    Run(
        2,
        [&](HWND settings) {
            before = Selected(Cell(settings, 1, 1));
            // Choosing the preset loads it into the grid and counts as an edit, which enables
            // Apply.
            KzUiChoose(GetDlgItem(settings, 1053), 0);
            after = Selected(Cell(settings, 1, 1));
            applyAfterLoad = IsWindowEnabled(GetDlgItem(settings, 3)) != FALSE;
        },
        IDCANCEL);
    EXPECT_NE(before, 5);
    EXPECT_EQ(after, 5);
    EXPECT_TRUE(applyAfterLoad);

    std::string asked;
    // The delete confirmation is answered Yes, and its text is kept so the question can be
    // checked.
    KzWinSetMessageBoxAnswerer([&](const std::string& text, const std::string&, UINT) {
        asked = text;
        return IDYES;
    });
    Run(
        2,
        [&](HWND settings) {
            KzUiChoose(GetDlgItem(settings, 1053), 0);
            // 1049 deletes the preset chosen above, once the confirmation is answered.
            KzUiClick(settings, 1049);
            listed = ComboTexts(GetDlgItem(settings, 1053));
        },
        IDCANCEL);
    EXPECT_EQ(asked, "Are you sure you want to delete this preset?");
    EXPECT_TRUE(listed.empty());
}

TEST_F(MidiSettings, EnterInAGridNumberBoxMovesOnInsteadOfClosing) {
    world_.Plug(KZ_PID_VELLOQ_SORREL);
    bool open = false;
    HWND focusAfter = nullptr, channel = nullptr;
    Run(
        2,
        [&](HWND settings) {
            // The channel box is only shown once an output type that carries a channel is chosen.
            KzUiChoose(Cell(settings, 0, 2), 1);  // MIDI CC: the channel box shows
            channel = Cell(settings, 0, 4);
            // Enter in the box must not act as the dialog's default button: the dialog stays open
            // and the focus leaves the box.
            KzUiPressKey(channel, VK_RETURN);
            open = IsWindow(settings) != FALSE;
            focusAfter = GetFocus();
        },
        IDCANCEL);
    EXPECT_TRUE(open);
    EXPECT_NE(focusAfter, channel);
}

}  // namespace
