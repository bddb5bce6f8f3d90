// The CatrixQe Inputs & Recording page through the whole stack: the applet in
// the Control Panel host, the audio driver and a simulated CatrixQe unit that
// keeps its routing mode and monitor level and answers the page's
// system-exclusive queries (or does not). And the messages themselves.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "controlpanel/catrixqe/kz_qe_midi_query.h"
#include "controlpanel/catrixqe/kz_qe_record_tab_controller.h"
#include "controlpanel/tests/support/applet_world.h"
#include "devmgr/kmsg/kz_direct_midi.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/machine_wait.h"
#include "platform/win32/tests/support/win32_fixture.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_result.h"
#include "sim/usb/sim_qe_sysex.h"
#include "sim/usb/sim_usb_device.h"
#include "sim/usb/sim_usb_midi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// --- the messages ----------------------------------------------------------------------------

Bytes QeRecordHeader() {
    // Every message of the page begins with these five bytes. The command sits at index 5 and the
    // parameter at index 6.
    return {0xF0, 0x00, 0x4B, 0x5A, 0x03};
}

// Header, command, parameter, the given value bytes, then the F7 end byte. With four value bytes,
// a message is 12 bytes.
Bytes QeRecordMessage(std::uint8_t command, std::uint8_t parameter, Bytes value) {
    Bytes m = QeRecordHeader();
    m.push_back(command);
    m.push_back(parameter);
    m.insert(m.end(), value.begin(), value.end());
    m.push_back(0xF7);
    return m;
}

// 0x1234 is sent as the nibbles 01 02 03 04, high first. The expectations fix KZ_QE_SET at 0x56,
// KZ_QE_QUERY at 0x57, monitor level at 0x04 and routing mode at 0x05.
TEST(QeSysExMessages, SetAndQueryCarryTheValueInFourNibbles) {
    std::uint8_t message[KZ_QE_MESSAGE_BYTES] = {};
    KzQeFillMessage(message, KZ_QE_SET, KZ_QE_MONITOR_LEVEL, 0x1234);
    EXPECT_EQ(Bytes(message, message + 12), QeRecordMessage(0x56, 0x04, {0x01, 0x02, 0x03, 0x04}));
    KzQeFillMessage(message, KZ_QE_QUERY, KZ_QE_ROUTING_MODE, 0);
    EXPECT_EQ(Bytes(message, message + 12), QeRecordMessage(0x57, 0x05, {0x00, 0x00, 0x00, 0x00}));
    // The simulated unit builds its replies independently; they agree.
    EXPECT_EQ(KzSimQeMessage(0x56, 0x04, 0x1234),
              QeRecordMessage(0x56, 0x04, {0x01, 0x02, 0x03, 0x04}));
}

// A MIDI service whose unit answers every message it is sent with `answer`,
// delivered to the query's listener callback before Send returns.
class AnsweringMidi : public KzDirectMidiService {
  public:
    // Only the system-exclusive callback and its context are kept; short messages are never
    // delivered.
    std::uint32_t OpenIn(KzMidiShortCallback, KzMidiSysExCallback sysEx, void* context) override {
        sysEx_ = sysEx;
        context_ = context;
        return 0;
    }
    std::uint32_t OpenOut() override { return 0; }
    std::uint32_t CloseIn() override { return 0; }
    std::uint32_t CloseOut() override { return 0; }
    // Each message sent is recorded. The unit answers synchronously, so a query's reply has
    // arrived before its Send returns.
    std::uint32_t Send(const std::uint8_t* bytes, std::uint32_t length) override {
        sent.emplace_back(bytes, bytes + length);
        if (sysEx_ != nullptr && !answer.empty()) {
            sysEx_(answer.data(), static_cast<std::uint32_t>(answer.size()), context_);
        }
        return 0;
    }
    Bytes answer;
    std::vector<Bytes> sent;

  private:
    KzMidiSysExCallback sysEx_ = nullptr;
    void* context_ = nullptr;
};

class QeSysExReplies : public Win32Fixture {
  protected:
    QeSysExReplies() : Win32Fixture(32) {}
};

void CountNotice(void* context) {
    ++*static_cast<int*>(context);
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case gives the unit one fixed reply and asks for the routing mode once.
TEST_F(QeSysExReplies, ValueRepliesAndNoticesAreParsedAndTheRestIgnored) {
    struct Case {
        const char* name;
        Bytes bytes;
        // When no reply is taken, the query returns -1 with KZ_E_MIDI_TIMEOUT after two sends;
        // otherwise it sends once.
        std::int32_t value;  // what a query reads; -1: no reply taken
        int notices;
    };
    // Only the third byte differs, which the case calls another maker.
    Bytes otherMaker = QeRecordMessage(0x57, 0x05, {0, 0, 0, 2});
    otherMaker[2] = 0x41;
    Bytes cut = QeRecordMessage(0x57, 0x05, {0, 0, 0, 2});
    cut.erase(cut.begin() + 10);  // 11 bytes: F7 where the mode byte belongs
    // Nibbles 8 0 0 0 make 0x8000 = 32768, which is capped to 32767. A notice yields no value but
    // runs the notice callback once per send: two sends, two notices. An echoed set counts as a
    // value reply.
    const Case cases[] = {
        {"routing reply", QeRecordMessage(0x57, 0x05, {0, 0, 0, 2}), 2, 0},
        {"echoed set", QeRecordMessage(0x56, 0x05, {0, 0, 0, 3}), 3, 0},
        {"level reply", QeRecordMessage(0x57, 0x04, {0x01, 0x02, 0x03, 0x04}), 0x1234, 0},
        {"level above the top is capped", QeRecordMessage(0x57, 0x04, {0x08, 0, 0, 0}), 32767, 0},
        {"notice", QeRecordHeader() + Bytes{0x0F, 0x00, 0xF7}, -1, 2},
        {"unknown parameter", QeRecordMessage(0x57, 0x06, {0, 0, 0, 1}), -1, 0},
        {"unknown command", QeRecordMessage(0x58, 0x05, {0, 0, 0, 1}), -1, 0},
        {"another maker", otherMaker, -1, 0},
        {"value reply one byte short", cut, -1, 0},
        {"value reply of seven bytes", QeRecordHeader() + Bytes{0x57, 0x05}, -1, 0},
        {"six bytes", QeRecordHeader() + Bytes{0x0F}, -1, 0},
    };
    for (const Case& c : cases) {
        AnsweringMidi unit;
        unit.answer = c.bytes;
        KzQeMIDIQuery query;
        int notices = 0;
        query.SetNoticeCallback(&CountNotice, &notices);
        // The query listens to the service only after Attach, so the callback must be set before
        // it.
        ASSERT_EQ(query.Attach(&unit), 0u);
        // Two attempts while nothing usable came back, each waiting its time out.
        EXPECT_EQ(query.GetRoutingMode(), c.value) << c.name;
        EXPECT_EQ(query.GetLastError(), c.value < 0 ? KZ_E_MIDI_TIMEOUT : 0u) << c.name;
        EXPECT_EQ(unit.sent.size(), c.value < 0 ? 2u : 1u) << c.name;
        EXPECT_EQ(notices, c.notices) << c.name;
        query.Detach();
    }
}

TEST_F(QeSysExReplies, WithoutAServiceNothingIsSentAndTheFailureIsKept) {
    KzQeMIDIQuery query;
    // Attach fails without a service. The calls after it then fail with KZ_E_FAIL and never time
    // out.
    EXPECT_EQ(query.Attach(nullptr), KZ_E_FAIL);
    query.ClearLastError();
    // Clearing the error first shows that the failed get sets KZ_E_FAIL again itself.
    EXPECT_EQ(query.GetMonitorLevel(), -1);
    EXPECT_EQ(query.GetLastError(), KZ_E_FAIL);
    EXPECT_EQ(query.SetRoutingMode(1), KZ_E_FAIL);
}

// --- the page on a unit ----------------------------------------------------------------------

HWND QePage(HWND dialog) {
    // Finds the page by its control ID among the tab pages; returns null when none has it.
    for (const TabItem& item : TabItems(dialog)) {
        if (GetDlgCtrlID(item.page) == 132) {
            return item.page;
        }
    }
    return nullptr;
}

// Returns an empty string when nothing is selected (CB_GETCURSEL gives -1).
std::u16string QeRecordSelectedText(HWND combo) {
    const auto index = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    const auto texts = ComboTexts(combo);
    return index >= 0 && index < static_cast<int>(texts.size()) ? texts[index] : u"";
}

// The record-send rows, each as "column 0|column 1".
std::vector<std::u16string> SendRows(HWND list) {
    // Reads two columns per row. Each column is read into 128 characters, so longer texts are cut.
    std::vector<std::u16string> rows;
    const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < count; ++r) {
        std::u16string row;
        for (int c = 0; c < 2; ++c) {
            WCHAR text[128] = {};
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = r;
            item.iSubItem = c;
            item.pszText = text;
            item.cchTextMax = 128;
            SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            row += (c == 0 ? u"" : u"|") + std::u16string(text);
        }
        rows.push_back(row);
    }
    return rows;
}

// Shown by its own style (the page itself shows only while its tab is chosen).
bool QeRecordShown(HWND window) {
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

int SliderPosition(HWND slider) {
    return static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
}

// The clip lamp is lit when the middle of its window is red (a drawn LED or a picture frame).
bool LampLit(HWND lamp) {
    RECT r{};
    GetClientRect(lamp, &r);
    return KzGdiPictureOfWindow(lamp).At(r.right / 2, r.bottom / 2) == RGB(255, 0, 0);
}

// Run queues a script that acts on the page once the dialog is up and then clicks the `close`
// button. The values it gathers are checked after Run returns.
class QePageOnAUnit : public ::testing::Test {
  protected:
    // Clears scripts still queued so none carries over to the next test.
    void TearDown() override { KzUserClearModalScripts(); }
    void Run(const std::function<void(HWND dialog, HWND page)>& act, int close) {
        KzUserQueueModalScript([&](HWND dialog) {
            HWND page = QePage(dialog);
            EXPECT_NE(page, nullptr);
            if (page != nullptr) {
                act(dialog, page);
            }
            KzUiClick(dialog, close);
        });
        // Opens the applet from its path through the Control Panel host.
        Control_RunDLL(nullptr, nullptr, ("\"" + AppletPath() + "\",0").c_str(), SW_SHOW);
    }
    DevMgrMachine world_{32};
};

// Unit state (2, 0x0800) should show as the third routing entry and slider position 0x0800.
// Choosing entry 3 changes the send row, and the drag leaves the level at 0x1234.
TEST_F(QePageOnAUnit, TheUnitsAnswersFillThePageAndChangesReachItAtOnce) {
    KzSimUsbDevice* unit = world_.Plug(KZ_PID_CATRIXQE);
    ASSERT_NE(unit, nullptr);
    unit->SetQeUnitState(2, 0x0800);
    std::u16string mode;
    std::vector<std::u16string> modes, rows, rowsAfter;
    int level = -1;
    bool notice = true, enabled = false;
    Run(
        [&](HWND, HWND page) {
            HWND routing = GetDlgItem(page, KZ_ID_QE_ROUTING);
            modes = ComboTexts(routing);
            mode = QeRecordSelectedText(routing);
            rows = SendRows(GetDlgItem(page, KZ_ID_QE_SENDS));
            level = SliderPosition(GetDlgItem(page, KZ_ID_QE_MONITOR_LEVEL));
            notice = QeRecordShown(GetDlgItem(page, KZ_ID_QE_NOTICE));
            enabled = IsWindowEnabled(routing) != FALSE;
            KzUiChoose(routing, 3);
            rowsAfter = SendRows(GetDlgItem(page, KZ_ID_QE_SENDS));
            // A drag reports its steps after the first.
            KzUiDragThumb(page, KZ_ID_QE_MONITOR_LEVEL, {0x0900, 0x1234});
        },
        IDOK);
    EXPECT_EQ(modes, (std::vector<std::u16string>{u"Send Processed Guitar", u"Send Clean Guitar",
                                                  u"Send Clean Guitar, Re-Amp Playback",
                                                  u"Send Re-Amp Playback"}));
    EXPECT_EQ(mode, u"Send Clean Guitar, Re-Amp Playback");
    EXPECT_EQ(rows, std::vector<std::u16string>{u"1-2|Unprocessed instrument input"});
    EXPECT_EQ(level, 0x0800);
    EXPECT_FALSE(notice);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(rowsAfter,
              std::vector<std::u16string>{u"1-2|Processed computer output (re-amp mode)"});
    // Waits up to 2000 ms for the unit to take the last drag step.
    EXPECT_TRUE(KzRunUntil([&] { return unit->QeUnitState().monitorLevel == 0x1234; }, 2000));
    const KzSimQeUnitState state = unit->QeUnitState();
    EXPECT_EQ(state.routingMode, 3u);
    // The unit took the set messages, the level's last as the nibbles 1 2 3 4.
    std::vector<Bytes> sets;
    // Keeps every routing set and the first level set of a run. Each later level set in the same
    // run replaces it, so the drag collapses to its last step. Queries (0x57) are dropped.
    for (const Bytes& m : state.received) {
        if (m[5] == 0x56 && (m[6] == 0x05 || sets.empty() || sets.back()[6] != 0x04)) {
            sets.push_back(m);
        } else if (m[5] == 0x56) {
            sets.back() = m;  // the drag's last step stands for it
        }
    }
    EXPECT_EQ(sets, (std::vector<Bytes>{QeRecordMessage(0x56, 0x05, {0, 0, 0, 3}),
                                        QeRecordMessage(0x56, 0x04, {0x01, 0x02, 0x03, 0x04})}));
}

TEST_F(QePageOnAUnit, CancelSendsTheRememberedRoutingBack) {
    KzSimUsbDevice* unit = world_.Plug(KZ_PID_BASS_CATRIXQE);
    ASSERT_NE(unit, nullptr);
    // The unit starts in routing mode 1 and the page chooses 0.
    unit->SetQeUnitState(1, 100);
    Run([&](HWND, HWND page) { KzUiChoose(page, KZ_ID_QE_ROUTING, 0); }, IDCANCEL);
    // Waits up to 2000 ms for four messages. The first two are not checked.
    EXPECT_TRUE(KzRunUntil([&] { return unit->QeUnitState().received.size() >= 4; }, 2000));
    const KzSimQeUnitState state = unit->QeUnitState();
    EXPECT_EQ(state.routingMode, 1u);
    ASSERT_GE(state.received.size(), 4u);
    // The third message is the choice of mode 0. The fourth sends the remembered mode 1 back, and
    // the unit ends in mode 1.
    EXPECT_EQ(state.received[2], QeRecordMessage(0x56, 0x05, {0, 0, 0, 0}));
    EXPECT_EQ(state.received[3], QeRecordMessage(0x56, 0x05, {0, 0, 0, 1}));
}

// A unit that does not answer, or answers only in part, leaves the page at
// mode 0 and level 0 with the communication notice and the controls disabled.
struct Silence {
    const char* name;
    // Passed to SetQeUnitAnswers.
    bool answers;
    // The length of the unit's replies, passed to SetQeUnitReplyBytes.
    std::size_t replyBytes;
};

void PrintTo(const Silence& s, std::ostream* os) {
    *os << s.name;
}

// Runs the silent-unit test once per Silence value.
class QePageOnASilentUnit : public QePageOnAUnit, public ::testing::WithParamInterface<Silence> {};

TEST_P(QePageOnASilentUnit, ShowsTheNoticeAfterItsWaits) {
    KzSimUsbDevice* unit = world_.Plug(KZ_PID_CATRIXQE_LIVE);
    ASSERT_NE(unit, nullptr);
    // The unit holds mode 2 and level 0x1000, yet the page must show mode 0 and level 0 because no
    // usable reply comes back.
    unit->SetQeUnitState(2, 0x1000);
    unit->SetQeUnitAnswers(GetParam().answers);
    unit->SetQeUnitReplyBytes(GetParam().replyBytes);
    std::u16string mode;
    std::vector<std::u16string> rows;
    int level = -1;
    bool notice = false, routingEnabled = true, levelEnabled = true;
    // Taken before the applet starts; `shown` is taken when the script starts acting on the page.
    const std::uint64_t before = KzClockNowMs();
    std::uint64_t shown = 0;
    Run(
        [&](HWND, HWND page) {
            shown = KzClockNowMs();
            mode = QeRecordSelectedText(GetDlgItem(page, KZ_ID_QE_ROUTING));
            rows = SendRows(GetDlgItem(page, KZ_ID_QE_SENDS));
            level = SliderPosition(GetDlgItem(page, KZ_ID_QE_MONITOR_LEVEL));
            notice = QeRecordShown(GetDlgItem(page, KZ_ID_QE_NOTICE));
            routingEnabled = IsWindowEnabled(GetDlgItem(page, KZ_ID_QE_ROUTING)) != FALSE;
            levelEnabled = IsWindowEnabled(GetDlgItem(page, KZ_ID_QE_MONITOR_LEVEL)) != FALSE;
        },
        IDOK);
    EXPECT_EQ(mode, u"Send Processed Guitar");
    EXPECT_EQ(rows, std::vector<std::u16string>{u"1-2|Processed instrument input"});
    EXPECT_EQ(level, 0);
    EXPECT_TRUE(notice);
    EXPECT_FALSE(routingEnabled);
    EXPECT_FALSE(levelEnabled);
    // Two routing queries and one level query, a second's wait each.
    EXPECT_EQ(unit->QeUnitState().queries, 3u);
    // Three waits of a second each put at least 3000 ms between starting and the page being shown.
    EXPECT_GE(shown - before, 3000u);
}

// Each instance is named after its Silence name.
INSTANTIATE_TEST_SUITE_P(Units, QePageOnASilentUnit,
                         ::testing::Values(Silence{"NeverAnswers", false, 0},
                                           Silence{"RepliesWithoutTheirLastValueByte", true, 11},
                                           Silence{"RepliesCutBeforeTheirValue", true, 10}),
                         [](const ::testing::TestParamInfo<Silence>& info) {
                             return std::string(info.param.name);
                         });

// Each notice keeps the lamp lit while the next arrives 100 ms later. The last check comes 500 ms
// after the last notice, past the quarter second, so the lamp is out again.
TEST_F(QePageOnAUnit, NoticesLightTheClipLampUntilAQuarterSecondAfterTheLast) {
    KzSimUsbDevice* unit = world_.Plug(KZ_PID_CATRIXQE_PRO);
    ASSERT_NE(unit, nullptr);
    const Bytes notice = QeRecordHeader() + Bytes{0x0F, 0x00, 0xF7};
    std::vector<bool> lit;
    Run(
        [&](HWND dialog, HWND page) {
            KzUiClickTab(dialog, 1002, 1);  // the page polls its lamp while it shows
            HWND lamp = GetDlgItem(page, KZ_ID_QE_CLIP);
            lit.push_back(LampLit(lamp));
            for (int i = 0; i < 4; ++i) {
                // A notice fed into the unit's MIDI input, the same bytes a query would take as a
                // notice reply.
                KzSimFeedMidiIn(*unit, notice);
                KzUiRunFor(100);
                lit.push_back(LampLit(lamp));
            }
            // Adds 400 ms to the 100 already waited since the last notice.
            KzUiRunFor(400);
            lit.push_back(LampLit(lamp));
        },
        IDOK);
    EXPECT_EQ(lit, (std::vector<bool>{false, true, true, true, true, false}));
}

}  // namespace
