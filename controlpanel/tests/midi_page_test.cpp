// The MIDI page through the whole stack: the applet in the Control Panel host
// and a simulated device behind the audio driver. What the page writes is
// read back from the driver's event maps through the legacy requests once
// the applet has closed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controlpanel/midi/kz_event_map_entry.h"
#include "controlpanel/midi/kz_mapping_record.h"
#include "controlpanel/midi/kz_preset_files.h"
#include "controlpanel/tests/support/applet_world.h"
#include "controlpanel/tests/support/midi_records.h"
#include "devmgr/tests/support/command_services.h"
#include "platform/shell/file_dialog.h"
#include "shared/kz_device_ids.h"

namespace {

// Control ids looked up with GetDlgItem on the MIDI page: the preset combo, the button that opens
// the settings dialog, the channel text box, the panic control and the button that picks a
// velocity curve file.
constexpr int kPresetBox = 1029;
constexpr int kSettings = 1052;
constexpr int kChannel = 1050;
constexpr int kPanic = 1031;
constexpr int kVelocity = 1061;

// Returns the tab page whose control id is 103, or null when no tab matches; Run turns a null into
// a failed expectation and still closes the dialog.
HWND MidiPage(HWND dialog) {
    for (const TabItem& item : TabItems(dialog)) {
        if (GetDlgCtrlID(item.page) == 103) {
            return item.page;
        }
    }
    return nullptr;
}

// Linear search over the combo's texts, so the first match wins on duplicates; returns -1 when the
// text is absent.
int IndexOf(HWND combo, std::u16string_view text) {
    const auto texts = ComboTexts(combo);
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
        if (texts[i] == text) {
            return i;
        }
    }
    return -1;
}

// CB_GETCURSEL gives -1 when nothing is selected; the range check turns that, or an index past the
// list, into an empty string instead of reading out of bounds.
std::u16string MidiPageSelected(HWND combo) {
    const auto index = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    const auto texts = ComboTexts(combo);
    return index >= 0 && index < static_cast<int>(texts.size()) ? texts[index] : u"";
}

// Both event maps as the driver holds them, read through the legacy requests.
struct Maps {
    // One entry per event index in each array: primary is filled by GetRecord and midiOut by
    // GetBlock, read index by index.
    KzEventMapEntry primary[KZ_EVMAP_ENTRIES];
    KzEventMapEntry midiOut[KZ_EVMAP_ENTRIES];
};

// Value-initialised, so when the services cannot be acquired both maps stay all zero and the later
// comparisons fail against empty entries as well as the EXPECTs here; each call is a fresh
// snapshot, which is why a test keeps a copy to compare against.
Maps ReadMaps() {
    Maps maps{};
    HeldServices held;
    EXPECT_TRUE(held.Acquire());
    EXPECT_NE(held.kev, nullptr);
    // Skipping the loop on a null request object lets the test go on with zeroed maps rather than
    // dereference null.
    if (held.kev != nullptr) {
        for (std::uint32_t i = 0; i < KZ_EVMAP_ENTRIES; ++i) {
            // Both requests write raw bytes straight into the entry struct; a return of 0 is
            // counted as success for every index.
            EXPECT_EQ(held.kev->GetRecord(i, reinterpret_cast<std::uint8_t*>(&maps.primary[i])),
                      0u);
            EXPECT_EQ(held.kev->GetBlock(i, reinterpret_cast<std::uint8_t*>(&maps.midiOut[i])), 0u);
        }
    }
    held.Release();
    return maps;
}

// Copies the entry's first `length` bytes, capped at 256: a length of 3 gives three bytes, and a
// larger length never reads past byte 256.
std::vector<std::uint8_t> MidiPageMessage(const KzEventMapEntry& e) {
    return std::vector<std::uint8_t>(e.data, e.data + std::min<std::uint32_t>(e.length, 256));
}

// Decodes the data as little-endian UTF-16 until a zero unit, the entry's length or 256 bytes; for
// "Rig" with length 8, bytes 0-5 give R, i and g and the zero unit at bytes 6-7 ends the loop. The
// i + 1 bound keeps an odd trailing byte out.
std::u16string PresetName(const KzEventMapEntry& e) {
    std::u16string name;
    for (std::uint32_t i = 0; i + 1 < e.length && i + 1 < 256; i += 2) {
        const char16_t c = static_cast<char16_t>(e.data[i] | (e.data[i + 1] << 8));
        if (c == 0) {
            break;
        }
        name.push_back(c);
    }
    return name;
}

// m2 defaults to empty for records that carry one message, as the continuous knob record and the
// single-mode records do.
KzMIDIMappingRecord MidiPageRecord(std::uint16_t kind, std::uint16_t index, std::uint16_t part,
                                   std::uint16_t mode, const std::vector<std::uint8_t>& m1,
                                   const std::vector<std::uint8_t>& m2 = {}) {
    return MakeMappingRecord(kind, index, part, mode, m1, m2);
}

// The list's Next is passed as the callback with the list itself as context, so WritePresetFile
// pulls the records one at a time. A failing ASSERT here returns only from this helper, not from
// the test.
void WritePreset(const char16_t* name, std::vector<KzMIDIMappingRecord> records) {
    MappingRecordList list{std::move(records)};
    ASSERT_TRUE(WritePresetFile(name, &MappingRecordList::Next, &list));
}

// CREATE_ALWAYS truncates a file left by an earlier run; the written count is not checked and the
// handle is closed in every case.
void WriteTextFile(const char16_t* path, std::string_view text) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

class MidiPageOnADevice : public ::testing::Test {
  protected:
    // Leave runs after each test, so no queued script or file dialog answerer outlives it.
    void TearDown() override { Leave(); }
    // A fresh machine (the driver serves one device per load); the last one leaves first.
    DevMgrMachine& NewWorld() {
        // The old machine is destroyed before the new one is built, so two never exist at once.
        Leave();
        world_.emplace(32);
        return *world_;
    }
    // The scripts and the answerer are cleared before the machine goes, so a lambda that captured
    // a finished test's locals by reference is not reached by a later dialog.
    void Leave() {
        if (world_) {
            KzUserClearModalScripts();
            KzShellSetFileDialogAnswerer(nullptr);
            world_.reset();
        }
    }
    // Opens the applet on the MIDI page, acts on it, and closes it with `close`.
    void Run(const std::function<void(HWND dialog, HWND page)>& act, int close = IDOK) {
        // The script is queued before the applet starts and runs once its modal dialog is up; it
        // captures `act` by reference and `close` by value.
        KzUserQueueModalScript([&, close](HWND dialog) {
            HWND page = MidiPage(dialog);
            EXPECT_NE(page, nullptr);
            if (page != nullptr) {
                const auto items = TabItems(dialog);
                // Clicking the page's own tab makes it the visible one before `act` touches its
                // controls.
                for (int i = 0; i < static_cast<int>(items.size()); ++i) {
                    if (items[i].page == page) {
                        KzUiClickTab(dialog, KZ_ID_TAB_CONTROL, i);
                    }
                }
                act(dialog, page);
            }
            // Clicked even when the page was not found, so the dialog is closed in every case.
            KzUiClick(dialog, close);
        });
        // The command line is the quoted applet path followed by ",0".
        Control_RunDLL(nullptr, nullptr, ("\"" + AppletPath() + "\",0").c_str(), SW_SHOW);
    }
    // The id of the dialog's tab control, passed to KzUiClickTab.
    static constexpr int KZ_ID_TAB_CONTROL = 1002;
    // Optional so that NewWorld can replace the machine and Leave can end it early.
    std::optional<DevMgrMachine> world_;
};

TEST_F(MidiPageOnADevice, TheKeyboardGroupShowsOnlyForTheKeyboards) {
    struct Case {
        std::uint16_t productId;
        bool keyboard;
    };
    for (const Case& c : {Case{KZ_PID_OCHRE, true}, Case{KZ_PID_VELLOQ_VERMIL, false}}) {
        NewWorld().Plug(c.productId);
        // Each flag starts at the opposite of the expected value, so a run whose `act` never
        // reached the page fails the check instead of passing by default.
        bool shown[3] = {!c.keyboard, !c.keyboard, !c.keyboard};
        // Starts true for the same reason: only a hidden box seen by `act` makes it false.
        bool channelShown = true;
        Run([&](HWND, HWND page) {
            // The counter declared in the loop header fills shown[0], shown[1] and shown[2] for
            // 1058, 1060 and kPanic in that order.
            for (int i = 0; int id : {1058, 1060, kPanic}) {
                shown[i++] = IsWindowVisible(GetDlgItem(page, id)) != FALSE;
            }
            channelShown = IsWindowVisible(GetDlgItem(page, kChannel)) != FALSE;
        });
        for (bool s : shown) {
            EXPECT_EQ(s, c.keyboard) << std::hex << c.productId;
        }
        // The channel box stays hidden on both products, keyboard or not.
        EXPECT_FALSE(channelShown);
    }
}

TEST_F(MidiPageOnADevice, APresetReachesBothMapsAndNoMappingClearsEveryControl) {
    NewWorld().Plug(KZ_PID_OCHRE);
    ASSERT_TRUE(GetPresetFolder());
    WritePreset(u"Rig",
                {
                    MidiPageRecord(KZ_CONTROL_FOOTSWITCH, 1, KZ_MAPPART_ORBLY, KZ_MAPMODE_TOGGLE,
                                   {0xB0, 0x16, 0x7F}, {0xB0, 0x16, 0x00}),
                    MidiPageRecord(KZ_CONTROL_FOOTSWITCH, 1, KZ_MAPPART_MIDI_OUT,
                                   KZ_MAPMODE_MOMENTARY, {0xB2, 0x40, 0x7F}, {0xB2, 0x40, 0x00}),
                    MidiPageRecord(KZ_CONTROL_KNOB, 2, KZ_MAPPART_MIDI_OUT, KZ_MAPMODE_CONTINUOUS,
                                   {0xB0, 0x07, 0xFF}),
                });
    // Filled inside the dialog and compared only after Run returns, once the applet has closed.
    std::vector<std::u16string> listed;
    Run([&](HWND, HWND page) {
        HWND box = GetDlgItem(page, kPresetBox);
        listed = ComboTexts(box);
        KzUiChoose(box, IndexOf(box, u"Rig"));
    });
    // "No Mapping" is listed first, then each preset file found in the folder.
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"No Mapping", u"Rig"}));
    Maps maps = ReadMaps();
    // Footswitch 2's entries are 6, 8, 7, 9 in part order.
    EXPECT_EQ(maps.primary[6].type, KZ_EVENTRY_ORBLY);
    EXPECT_EQ(MidiPageMessage(maps.primary[6]), (std::vector<std::uint8_t>{0xB0, 0x16, 0x7F}));
    EXPECT_EQ(MidiPageMessage(maps.primary[7]), (std::vector<std::uint8_t>{0xB0, 0x16, 0x00}));
    // The Orbly record wrote only entries 6 and 7; entry 8 stays empty in the primary map.
    EXPECT_EQ(maps.primary[8].length, 0u);
    EXPECT_EQ(maps.midiOut[6].type, KZ_EVENTRY_MIDI);
    // The midi-out part is expected with its release message at both 8 and 9.
    EXPECT_EQ(MidiPageMessage(maps.midiOut[8]), (std::vector<std::uint8_t>{0xB2, 0x40, 0x00}));
    EXPECT_EQ(MidiPageMessage(maps.midiOut[9]), (std::vector<std::uint8_t>{0xB2, 0x40, 0x00}));
    // Knob 2's midi-out entry is index 94, and the message bytes arrive exactly as written, 0xFF
    // included.
    EXPECT_EQ(MidiPageMessage(maps.midiOut[94]), (std::vector<std::uint8_t>{0xB0, 0x07, 0xFF}));
    EXPECT_EQ(PresetName(maps.primary[KZ_EVENT_PRESET_NAME]), u"Rig");
    EXPECT_EQ(maps.primary[KZ_EVENT_PRESET_NAME].length, 8u);  // "Rig" and its terminator

    // The next run shows the device's preset; then No Mapping.
    std::u16string shown;
    // The second run must open with the device's preset already selected; choosing index 0 then
    // picks "No Mapping".
    Run([&](HWND, HWND page) {
        HWND box = GetDlgItem(page, kPresetBox);
        shown = MidiPageSelected(box);
        KzUiChoose(box, 0);
    });
    EXPECT_EQ(shown, u"Rig");
    // Copied before the reread so that entries no control owns can be checked as unchanged.
    const Maps before = maps;
    maps = ReadMaps();
    // Footswitches 1-2, Sound Select, buttons 1-4, the transport keys, expression, pitch
    // bend, mod wheel and knobs 1-4, and index 0.
    std::vector<std::uint32_t> cleared = {0};
    // 1 + 8 + 24 + 34 = 67 indexes in all.
    for (std::uint32_t i = 2; i <= 9; ++i)
        cleared.push_back(i);
    for (std::uint32_t i = 24; i <= 47; ++i)
        cleared.push_back(i);
    for (std::uint32_t i = 64; i <= 97; ++i)
        cleared.push_back(i);
    for (std::uint32_t i : cleared) {
        EXPECT_EQ(maps.primary[i].length, 0u) << i;
        EXPECT_EQ(maps.primary[i].type, KZ_EVENTRY_NONE) << i;
        EXPECT_EQ(maps.midiOut[i].length, 0u) << i;
        EXPECT_EQ(maps.midiOut[i].type, KZ_EVENTRY_NONE) << i;
    }
    EXPECT_EQ(maps.primary[KZ_EVENT_PRESET_NAME].length, 0u);
    // Entries of no listed control keep what they held.
    for (std::uint32_t i : {18u, 20u, 98u, 105u}) {
        // Compared with the earlier snapshot rather than a fixed value, so the check needs no
        // knowledge of what these entries held.
        EXPECT_EQ(MidiPageMessage(maps.midiOut[i]), MidiPageMessage(before.midiOut[i])) << i;
    }
}

TEST_F(MidiPageOnADevice, TheChannelBoxWritesOnlyChannelsOneToSixteen) {
    NewWorld().Plug(KZ_PID_OCHRE);
    struct Case {
        const char16_t* typed;
        std::uint8_t status;  // the channel entry's first byte afterwards
    };
    // 0 and 17 write nothing: the entry keeps the channel before them.
    for (const Case& c :
         {Case{u"5", 0x94}, Case{u"0", 0x94}, Case{u"17", 0x94}, Case{u"16", 0x9F}}) {
        // The cases run in order on one machine, so each reads the entry the case before left
        // behind: "0" and "17" find the 0x94 written for "5".
        bool applyEnabled = false;
        Run([&](HWND dialog, HWND page) {
            // Setting the text sends the edit's change notification; KzUiPump lets the page handle
            // it before the Apply state is read.
            SetDlgItemTextW(page, kChannel, c.typed);
            KzUiPump();
            applyEnabled = IsWindowEnabled(GetDlgItem(dialog, 3)) != FALSE;
        });
        // Apply is enabled even for the two numbers that write nothing.
        EXPECT_TRUE(applyEnabled) << std::string(c.typed, c.typed + 1);
        const Maps maps = ReadMaps();
        const KzEventMapEntry& entry = maps.midiOut[KZ_EVENT_NOTE_CHANNEL];
        EXPECT_EQ(entry.type, KZ_EVENTRY_MIDI);
        // The status byte is 0x90 plus the channel minus one: 5 gives 0x94 and 16 gives 0x9F.
        EXPECT_EQ(MidiPageMessage(entry), (std::vector<std::uint8_t>{c.status, 0x00, 0x00}));
    }
}

TEST_F(MidiPageOnADevice, VelocityCurvesComeFromTheChosenFile) {
    NewWorld().Plug(KZ_PID_OCHRE);
    // The good file holds three values in a byte's range; the bad one has 300, which does not fit
    // in a byte.
    WriteTextFile(u"C:\\curve.txt", "1,2,3\r\n");
    WriteTextFile(u"C:\\bad.txt", "1,2,300\r\n");
    std::vector<KzFileDialogRequest> asked;
    // Captured by reference, so changing it before a later run makes the same answerer return the
    // bad file without being installed again.
    std::u16string answer = u"C:\\curve.txt";
    KzShellSetFileDialogAnswerer([&](const KzFileDialogRequest& request) {
        asked.push_back(request);
        return std::optional<std::u16string>(answer);
    });
    Run([&](HWND, HWND page) { KzUiClick(GetDlgItem(page, kVelocity)); });
    // One click must open exactly one dialog, an Open and not a Save dialog.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].save);
    EXPECT_EQ(asked[0].flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST),
              OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
    Maps maps = ReadMaps();
    // The expected first entry: the file's three values, then zeros up to 256 bytes.
    std::vector<std::uint8_t> first(256, 0);
    first[0] = 1;
    first[1] = 2;
    first[2] = 3;
    EXPECT_EQ(maps.midiOut[20].length, 256u);
    EXPECT_EQ(MidiPageMessage(maps.midiOut[20]), first);
    // Entries 21 to 23 become MIDI entries of 256 zero bytes.
    for (std::uint32_t i = 21; i <= 23; ++i) {
        EXPECT_EQ(maps.midiOut[i].type, KZ_EVENTRY_MIDI) << i;
        EXPECT_EQ(MidiPageMessage(maps.midiOut[i]), std::vector<std::uint8_t>(256, 0)) << i;
    }
    // A file with a number out of range changes nothing, nor does Cancel.
    answer = u"C:\\bad.txt";
    Run([&](HWND, HWND page) { KzUiClick(GetDlgItem(page, kVelocity)); });
    // An answerer returning no path is the Cancel case.
    KzShellSetFileDialogAnswerer([](const KzFileDialogRequest&) { return std::nullopt; });
    Run([&](HWND, HWND page) { KzUiClick(GetDlgItem(page, kVelocity)); });
    // After the bad file and the Cancel, entry 20 still holds the first curve.
    EXPECT_EQ(MidiPageMessage(ReadMaps().midiOut[20]), first);
}

TEST_F(MidiPageOnADevice, ClosingTheSettingsDialogRefreshesTheListAndSendsThePresetAgain) {
    NewWorld().Plug(KZ_PID_OCHRE);
    ASSERT_TRUE(GetPresetFolder());
    WritePreset(u"A", {MidiPageRecord(KZ_CONTROL_BUTTON, 0, KZ_MAPPART_MIDI_OUT, KZ_MAPMODE_SINGLE,
                                      {0xB0, 0x50, 0x7F})});
    Run([&](HWND, HWND page) {
        HWND box = GetDlgItem(page, kPresetBox);
        KzUiChoose(box, IndexOf(box, u"A"));
    });
    // Button 0's midi-out entry is index 32.
    EXPECT_EQ(MidiPageMessage(ReadMaps().midiOut[32]),
              (std::vector<std::uint8_t>{0xB0, 0x50, 0x7F}));

    // Meanwhile in the settings dialog: preset A saved again with another message, and a
    // new preset B. Closing it lists B, keeps A chosen and sends A's records again.
    std::vector<std::u16string> listed;
    std::u16string shown;
    bool applyEnabled = false;
    Run([&](HWND dialog, HWND page) {
        // Queued while the applet's dialog is open, this script runs when the settings dialog
        // opens: it rewrites A, adds an empty B and cancels.
        KzUserQueueModalScript([&](HWND settings) {
            WritePreset(u"A", {MidiPageRecord(KZ_CONTROL_BUTTON, 0, KZ_MAPPART_MIDI_OUT,
                                              KZ_MAPMODE_SINGLE, {0xB0, 0x51, 0x7F})});
            WritePreset(u"B", {});
            KzUiClick(settings, IDCANCEL);
        });
        KzUiClick(GetDlgItem(page, kSettings));
        HWND box = GetDlgItem(page, kPresetBox);
        listed = ComboTexts(box);
        shown = MidiPageSelected(box);
        // Apply is expected to be enabled once the settings dialog has closed.
        applyEnabled = IsWindowEnabled(GetDlgItem(dialog, 3)) != FALSE;
    });
    // Everything after "No Mapping" is sorted, since the test does not fix the order in which the
    // presets are listed.
    std::sort(listed.begin() + 1, listed.end());
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"No Mapping", u"A", u"B"}));
    EXPECT_EQ(shown, u"A");
    EXPECT_TRUE(applyEnabled);
    const Maps maps = ReadMaps();
    // Index 32 now holds A's rewritten 0x51 message, though nothing was chosen in this run.
    EXPECT_EQ(MidiPageMessage(maps.midiOut[32]), (std::vector<std::uint8_t>{0xB0, 0x51, 0x7F}));
    EXPECT_EQ(PresetName(maps.primary[KZ_EVENT_PRESET_NAME]), u"A");
}

TEST_F(MidiPageOnADevice, CancelSendsTheRememberedPresetAgain) {
    NewWorld().Plug(KZ_PID_OCHRE);
    ASSERT_TRUE(GetPresetFolder());
    WritePreset(
        u"A", {MidiPageRecord(KZ_CONTROL_PLAY, 0, KZ_MAPPART_MIDI_OUT, KZ_MAPMODE_SINGLE, {0xFA})});
    WritePreset(
        u"B", {MidiPageRecord(KZ_CONTROL_PLAY, 0, KZ_MAPPART_MIDI_OUT, KZ_MAPMODE_SINGLE, {0xFC})});
    Run([&](HWND, HWND page) {
        HWND box = GetDlgItem(page, kPresetBox);
        KzUiChoose(box, IndexOf(box, u"A"));
    });
    // B is chosen, then the dialog is closed with Cancel instead of OK.
    Run(
        [&](HWND, HWND page) {
            HWND box = GetDlgItem(page, kPresetBox);
            KzUiChoose(box, IndexOf(box, u"B"));
        },
        IDCANCEL);
    const Maps maps = ReadMaps();
    // The play control's midi-out entry, index 72, holds A's 0xFA, not B's 0xFC, and the preset
    // name is A again.
    EXPECT_EQ(MidiPageMessage(maps.midiOut[72]), (std::vector<std::uint8_t>{0xFA}));
    EXPECT_EQ(PresetName(maps.primary[KZ_EVENT_PRESET_NAME]), u"A");
}

}  // namespace
