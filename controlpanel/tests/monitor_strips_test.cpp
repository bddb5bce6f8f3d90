// The mixer strips against recording widgets and a recording driver-message
// service: the gains each slider writes, the read-back, the partner copies of
// a stereo pair, Cancel, and the strip meters.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "controlpanel/mixer/kz_driver_messages.h"
#include "controlpanel/mixer/kz_level_laws.h"
#include "controlpanel/mixer/kz_monitor_strips.h"
#include "controlpanel/tests/support/recording_driver_messages.h"
#include "controlpanel/widgets/kz_grid_adapter.h"
#include "controlpanel/widgets/kz_level_adapters.h"
#include "shared/kz_driver_message.h"

namespace {

// A cell that behaves like the applet's widgets: a different value fires changed.
class FakeCell : public IKzWidget {
  public:
    int GetID() override { return 0; }
    void Enable(bool) override {}
    bool IsEnabled() override { return true; }
    void Show(bool) override {}
    bool IsVisible() override { return true; }
    // An equal value returns early without a callback. A different value fires KZ_WIDGET_CHANGED
    // with the stored context, and it does so for the strip's own sets as well as for User.
    void SetValue(int v) override {
        if (v == value) {
            return;
        }
        value = v;
        if (callback != nullptr) {
            callback(KZ_WIDGET_CHANGED, 0, this, context);
        }
    }
    void SaveRestoreValue(bool) override {}
    int GetValue() override { return value; }
    void SetText(const WCHAR* t) override { text = t; }
    void GetText(WCHAR*, std::uint32_t*) override {}
    void SetCallback(KzWidgetCallback c, void* x) override {
        callback = c;
        context = x;
    }
    // Records only the tooltip, reading `param` as a pointer to a wide string; every operation
    // returns 0.
    int Command(int op, int, int, int, int, std::uintptr_t param, std::uintptr_t) override {
        if (op == KZ_WIDGET_TOOLTIP_TEXT) {
            tooltip = reinterpret_cast<const WCHAR*>(param);
        }
        return 0;
    }
    // The user moves the control.
    void User(int v) { SetValue(v); }

    // Cells start at 0, so a pan or gain cell the strip never set reads 0.
    int value = 0;
    std::u16string text;
    std::u16string tooltip;
    KzWidgetCallback callback = nullptr;
    void* context = nullptr;
};

// Hands strips real cells: for KZ_GRID_CELL it writes the address of the cell at (row, column)
// into `param`, making the cell on first use; any other operation returns 0.
class FakeGrid : public FakeCell {
  public:
    int Command(int op, int row, int column, int, int, std::uintptr_t param,
                std::uintptr_t) override {
        if (op != KZ_GRID_CELL) {
            return 0;
        }
        *reinterpret_cast<IKzWidget**>(param) = &cells[{row, column}];
        return 1;
    }
    // Also makes cells on demand, so a test can read one the strip never asked for.
    FakeCell& At(int row, int column) { return cells[{row, column}]; }
    std::map<std::pair<int, int>, FakeCell> cells;
};

struct CountingOwner : KzStripOwner {
    // Counts each call, which lets a test check how many user moves reached the owner.
    void OnStripChanged() override { ++changes; }
    int changes = 0;
};

std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// memcpy reads the float from the parameter's bytes without an aliasing cast; it needs at least
// four bytes at that index.
float FloatAt(const SentMessage& m, std::size_t i) {
    float v = 0;
    std::memcpy(&v, m.parameters[i].data(), sizeof v);
    return v;
}

class MonitorStrips : public ::testing::Test {
  protected:
    // Installed before each test builds its strips and removed afterwards, so no strip writes to a
    // service that has gone.
    void SetUp() override { KzSetDriverMessageService(&service_); }
    void TearDown() override { KzSetDriverMessageService(nullptr); }
    // The dB written to channel `channel` by the last gain message of `id` for it.
    float WrittenDb(std::uint32_t id, std::uint8_t channel) {
        // Scans newest first, so the latest write to a channel wins; parameter 1's first byte is
        // the channel and parameter 2 is the linear gain, turned into dB. If nothing matches, the
        // failure is recorded and 0 returned.
        for (auto it = service_.sent.rbegin(); it != service_.sent.rend(); ++it) {
            if (it->id == id && it->parameters[1][0] == channel) {
                return LinearToDb(FloatAt(*it, 2));
            }
        }
        ADD_FAILURE() << "nothing written to channel " << int(channel);
        return 0;
    }
    int Count(std::uint32_t id) {
        int n = 0;
        for (const SentMessage& m : service_.sent) {
            n += m.id == id;
        }
        return n;
    }
    // gtest builds a fresh fixture for each test, so every test starts with an empty record, fresh
    // cells and a zero change count.
    RecordingService service_;
    FakeGrid grid_;
    CountingOwner owner_;
};

TEST_F(MonitorStrips, HardwareStripWritesTheConstantPowerLaw) {
    KzHwMonitorStrip strip(&owner_, &grid_, 0, 2, 4, nullptr);
    EXPECT_EQ(Narrow(grid_.At(0, 0).text), "Input 3");
    // Pair 1 is written on channels 2 and 3.
    strip.SelectOutputPair(1);
    grid_.At(0, 3).User(20);
    grid_.At(0, 2).User(71);
    // Gain 71 is 0 dB and pan 20 is centre, so each side is 3.01 dB down.
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_MONITOR_GAIN, 2), -3.01f, 0.01f);
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_MONITOR_GAIN, 3), -3.01f, 0.01f);
    EXPECT_EQ(Narrow(grid_.At(0, 2).tooltip), "+0.0 dB");
    // Pan 0 is fully left: the left channel at 0 dB, the right at -100 dB.
    grid_.At(0, 3).User(0);
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_MONITOR_GAIN, 2), 0.0f, 0.01f);
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_MONITOR_GAIN, 3), -100.0f, 0.01f);
    EXPECT_EQ(Narrow(grid_.At(0, 3).tooltip), "100% L");
    // Gain 100 is +6 dB, and gain 0 puts both sides at -100 dB.
    grid_.At(0, 2).User(100);
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_MONITOR_GAIN, 2), 6.0f, 0.01f);
    grid_.At(0, 2).User(0);
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_MONITOR_GAIN, 2), -100.0f, 0.01f);
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_MONITOR_GAIN, 3), -100.0f, 0.01f);
    EXPECT_TRUE(strip.IsModified());
    // Five user moves, each to a new value: pan 20, gain 71, pan 0, gain 100, gain 0.
    EXPECT_EQ(owner_.changes, 5);
}

TEST_F(MonitorStrips, HardwareStripReadsBackGainAndPan) {
    // Every 4-byte gain read returns -3.0103 dB on both channels, which Refresh maps back to gain
    // 71 and centre pan 20.
    service_.answer = [](const SentMessage& m, void* out, std::uint32_t size) {
        if (m.id == KZ_DRVMSG_GET_MONITOR_GAIN && size == 4) {
            const float linear = DbToLinear(-3.0103f);
            std::memcpy(out, &linear, 4);
        }
    };
    KzHwMonitorStrip strip(&owner_, &grid_, 0, 0, 4, nullptr);
    strip.Refresh(true);
    EXPECT_EQ(grid_.At(0, 2).value, 71);
    EXPECT_EQ(grid_.At(0, 3).value, 20);
    EXPECT_FALSE(strip.IsModified());
    // Programmatic values are not echoed back as writes.
    EXPECT_EQ(Count(KZ_DRVMSG_SET_MONITOR_GAIN), 0);
    EXPECT_EQ(owner_.changes, 0);
}

TEST_F(MonitorStrips, LinkedInputsShareMuteAndGainButNotPan) {
    KzHwMonitorStrip left(&owner_, &grid_, 0, 0, 4, nullptr);
    // The right strip is built with the left one as its partner.
    KzHwMonitorStrip right(&owner_, &grid_, 1, 1, 4, &left);
    left.SetLinked(true, false);
    right.SetLinked(true, false);
    // Muting input 1 copies the tick to row 1.
    grid_.At(0, 1).User(1);
    EXPECT_EQ(grid_.At(1, 1).value, 1);
    // Each input's two channels muted exactly once.
    EXPECT_EQ(Count(KZ_DRVMSG_SET_MONITOR_MUTE), 4);
    grid_.At(0, 2).User(50);
    EXPECT_EQ(grid_.At(1, 2).value, 50);
    // The right pan moves alone; the left pan keeps its initial 0.
    grid_.At(1, 3).User(35);
    EXPECT_EQ(grid_.At(0, 3).value, 0);
}

TEST_F(MonitorStrips, ApplicationStripAddsTheOutputLevel) {
    KzAppMonitorStrip strip(&owner_, &grid_, 0, 1, 4);
    EXPECT_EQ(Narrow(grid_.At(0, 0).text), "Processed(11-12)");
    // The output level is added to every written gain of pair 0.
    strip.SetOutputLevel(0, -4.0f);
    grid_.At(0, 2).User(100);
    grid_.At(0, 3).User(30);
    // Gain 100 at pan 30 ("50% R") leaves the right side at the output level, -4 dB, and halves
    // the left (-6.02 dB), giving -10.02 dB.
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_SECOND_MONITOR_GAIN, 1), -4.0f, 0.01f);
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_SECOND_MONITOR_GAIN, 0), -10.02f, 0.01f);
    EXPECT_EQ(Narrow(grid_.At(0, 3).tooltip), "50% R");
    EXPECT_EQ(service_.sent.back().parameters[0], std::vector<std::uint8_t>{1});
    // A new monitor volume, sent at once, moves both written gains with it.
    strip.SetOutputLevel(0, -10.0f, true);
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_SECOND_MONITOR_GAIN, 1), -10.0f, 0.01f);
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_SECOND_MONITOR_GAIN, 0), -16.02f, 0.01f);
}

TEST_F(MonitorStrips, ADeletedStripLeavesNoCallbackInItsCells) {
    { KzHwMonitorStrip strip(&owner_, &grid_, 3, 0, 4, nullptr); }
    for (int column : {1, 2, 3}) {
        EXPECT_EQ(grid_.At(3, column).callback, nullptr) << column;
    }
    // A user move on the orphaned cell writes nothing and tells no owner.
    grid_.At(3, 2).User(50);
    EXPECT_TRUE(service_.sent.empty());
    EXPECT_EQ(owner_.changes, 0);
}

TEST_F(MonitorStrips, ReadBackUsesEachPairsOwnOutputLevel) {
    // The driver holds 0 dB on pair 0 and -10 dB on pair 1, both centred,
    // which is where gain 100 leaves them under output levels 0 and -10.
    service_.answer = [](const SentMessage& m, void* out, std::uint32_t size) {
        if (m.id == KZ_DRVMSG_GET_SECOND_MONITOR_GAIN && size == 4) {
            // Channels 2 and up (pair 1) read -10 dB, the rest 0 dB.
            const float linear = DbToLinear(m.parameters[1][0] >= 2 ? -10.0f : 0.0f);
            std::memcpy(out, &linear, 4);
        }
    };
    KzAppMonitorStrip strip(&owner_, &grid_, 0, 0, 4);
    // Level -10 for pair 1 is what makes its -10 dB reading map back to gain 100.
    strip.SetOutputLevel(1, -10.0f);
    strip.Refresh(true);
    EXPECT_EQ(strip.Current(0).gain, 100);
    EXPECT_EQ(strip.Current(1).gain, 100);
    EXPECT_EQ(strip.Current(1).pan, 20);
    strip.SelectOutputPair(1);
    EXPECT_EQ(grid_.At(0, 2).value, 100);
    strip.SelectOutputPair(4);  // beyond the pair count: ignored
    EXPECT_EQ(strip.SelectedPair(), 1u);
}

TEST_F(MonitorStrips, CancelWritesTheRememberedValuesBack) {
    KzHwMonitorStrip strip(&owner_, &grid_, 0, 4, 4, nullptr);
    // Gain 71 at centre pan is accepted by ApplyOrRevert(false) as the remembered state.
    grid_.At(0, 2).User(71);
    grid_.At(0, 3).User(20);
    strip.ApplyOrRevert(false);
    EXPECT_FALSE(strip.IsModified());
    grid_.At(0, 2).User(30);
    service_.sent.clear();
    // Reverting puts 71 back in the cell and writes -3.01 dB again to channel 0.
    strip.ApplyOrRevert(true);
    EXPECT_EQ(grid_.At(0, 2).value, 71);
    EXPECT_NEAR(WrittenDb(KZ_DRVMSG_SET_MONITOR_GAIN, 0), -3.01f, 0.01f);
    EXPECT_FALSE(strip.IsModified());
}

TEST_F(MonitorStrips, MetersFollowTheInputAndResetWhenMuted) {
    struct Meter {
        std::uint32_t clip;
        float level;
    };
    // The reading is 3.0103 dB above -12, so after the centre pan's 3 dB loss the meter shows -12
    // dB.
    service_.Reply(Meter{1, DbToLinear(-12.0f + 3.0103f)});
    KzHwMonitorStrip strip(&owner_, &grid_, 0, 0, 4, nullptr);
    grid_.At(0, 2).User(71);
    grid_.At(0, 3).User(20);
    // Forty polls 50 ms apart over two seconds let the display settle.
    for (std::uint32_t t = 0; t < 2000; t += 50) {
        strip.Poll(t);
    }
    // -12 dB after the centre's 3 dB: half the segments.
    EXPECT_EQ(grid_.At(0, 4).value, 16);
    EXPECT_EQ(grid_.At(0, 5).value, 16);
    EXPECT_TRUE(strip.LeftMeter().Filter().ClipHeld());
    EXPECT_EQ(Narrow(grid_.At(0, 4).tooltip), "-12.0 dB");
    // A mute empties both meters at the next poll and the tooltip shows "-inf".
    grid_.At(0, 1).User(1);
    strip.Poll(2050);
    EXPECT_EQ(grid_.At(0, 4).value, 0);
    EXPECT_EQ(Narrow(grid_.At(0, 4).tooltip), "-inf");
    // After a reset the next rising reading moves the display 82 % of the step.
    grid_.At(0, 1).User(0);
    strip.Poll(2100);
    // From the reset floor of -120 dB to the -12 dB reading is a 108 dB step; 82 % of it gives
    // -120 + 88.56 = -31.44 dB.
    EXPECT_NEAR(strip.LeftMeter().Filter().DisplayedLevel(), -120.0f + 0.82f * 108.0f, 0.01f);
}

}  // namespace
