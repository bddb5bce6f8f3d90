// The hardware meter thread on the simulated device: the start-up sweep, one update at most every
// 40 ms while a stream feeds it, by meter kind (A: level-ramp steps, B: clip bits and calibrated
// meter bytes, C: VU device messages), the routines' values at the stated points, and the entries
// an eight-input model's VU source selects.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/driver/meters/kz_hardware_meter_thread.h"
#include "kernel/driver/meters/kz_level_meters.h"
#include "kernel/driver/model/kz_model_control.h"
#include "kernel/driver/tests/support/hub_client.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "kernel/driver/usb/kz_vendor_request.h"
#include "kernel/driver/usb/ports/stream_engine_port.h"
#include "shared/kz_device_message.h"

namespace {

// The curved scale of routine B computed from its definition, as the reference.
double CurvedByte(double db, double low, double high) {
    if (db >= 0.0) {
        return high;
    }
    const double x = -120.0 * std::pow(db / -120.0, 0.707);
    const double v = x > -40.0 ? (x + 40.0) * (high - low) / 40.0 + low : (x + 80.0) * low / 40.0;
    return std::floor(std::fmin(std::fmax(v, 0.0), high));
}

TEST(HardwareMeterRoutines, MeterBytesFollowTheCurvedScale) {
    EXPECT_EQ(KzMeterByte(-300.0f, 128, 255, 3.175f, 3.2f), 0);
    // -40 dB and 0 dB of the curved scale: x = -40 is the level whose curve value is -40.
    const float minus40 = static_cast<float>(-120.0 * std::pow(40.0 / 120.0, 1.0 / 0.707));
    EXPECT_EQ(KzMeterByte(minus40, 128, 255, 3.175f, 3.2f), 128);
    EXPECT_EQ(KzMeterByte(-1e-4f, 128, 255, 3.175f, 3.2f), 254);
    EXPECT_EQ(KzMeterByte(0.0f, 128, 255, 3.175f, 3.2f), 255);
    EXPECT_EQ(KzMeterByte(6.0f, 128, 255, 3.175f, 3.2f), 255);  // above full scale: full
    for (float db = -140.0f; db < 0.0f; db += 3.5f) {
        EXPECT_NEAR(KzMeterByte(db, 100, 240, 140.0f / 40.0f, 100.0f / 40.0f),
                    CurvedByte(db, 100, 240), 1.0)
            << db << " dB";
    }
}

TEST(HardwareMeterRoutines, LedLevelIsTheTruncatedSixteenBitPeak) {
    EXPECT_EQ(KzMeterLedLevel(-30.0f), 1036);
    EXPECT_EQ(KzMeterLedLevel(0.0f), 32767);
    EXPECT_EQ(KzMeterLedLevel(12.0f), 32767);
    EXPECT_EQ(KzMeterLedLevel(-300.0f), 0);
}

TEST(HardwareMeterRoutines, CalibrationSlopes) {
    KzMeterCalibration c;
    c.b0 = 100;
    c.b1 = 240;
    c.b2 = 80;
    c.b3 = 200;
    c.Derive();
    EXPECT_FLOAT_EQ(c.slopeHigh1, 3.5f);
    EXPECT_FLOAT_EQ(c.slopeHigh2, 3.0f);
    EXPECT_FLOAT_EQ(c.slopeLow1, 2.5f);
    EXPECT_FLOAT_EQ(c.slopeLow2, 2.0f);
}

// --- on the device -----------------------------------------------------------------------------

struct MeterKindCase {
    const char* name;
    std::uint16_t productId;
};

void PrintTo(const MeterKindCase& c, std::ostream* os) {
    *os << c.name;
}

class HardwareMeterTest : public UsbDeviceTest,
                          public ::testing::WithParamInterface<MeterKindCase> {
  protected:
    void TearDown() override {
        FinishClean();
        UsbDeviceTest::TearDown();
    }

    // The simulated times of the device's meter updates, by the meter kind's own request.
    std::vector<ULONGLONG> UpdateTimes(std::uint16_t productId) {
        std::vector<ULONGLONG> times;
        for (const KzSimUsbRecord& r : Sim()->Log()) {
            if (IsUpdate(productId, r)) {
                times.push_back(r.timeMs);
            }
        }
        return times;
    }

    static bool IsUpdate(std::uint16_t productId, const KzSimUsbRecord& r) {
        switch (productId) {
            case KZ_PID_BRENLOW:  // a level-ramp step
                return r.kind == KzSimUsbRecord::Kind::Control && r.request == KZ_VENDOR_REQUEST &&
                       (r.value & 0xFF) == KZ_VREQ_CONTROL_INDEXED;
            case KZ_PID_SORREL:  // the meter bytes
                return r.kind == KzSimUsbRecord::Kind::Control && r.request == KZ_VENDOR_REQUEST &&
                       r.value == (KZ_VREQ_CONTROL | KZ_CONTROL_METER_BYTES << 8);
            default: {  // the first VU level message
                if (r.kind != KzSimUsbRecord::Kind::TransferOut) {
                    return false;
                }
                const std::uint32_t word = KZ_DEVMSG_VU_LEVEL_1;
                for (std::size_t at = 0; at + 4 <= r.data.size(); at += 4) {
                    if (std::memcmp(r.data.data() + at, &word, 4) == 0) {
                        return true;
                    }
                }
                return false;
            }
        }
    }
};

TEST_P(HardwareMeterTest, UpdatesComeAtMostEvery40MsWhileAStreamFeedsThem) {
    const MeterKindCase& c = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(c.productId));
    if (c.productId == KZ_PID_TAWNY) {
        // The VU display shows the meters only with source 4 or 5.
        static_cast<KzModelControl*>(Device()->ModelControl())->SetVuMeterSource(4);
    }
    // Let the start-up sweep end, then stream for a second.
    KzRunUntil([] { return false; }, 3000);
    const std::size_t afterSweep = UpdateTimes(c.productId).size();
    Sim()->ClearLog();
    ASSERT_EQ(STATUS_SUCCESS,
              Device()->StartStreaming(24, c.productId == KZ_PID_TAWNY ? 48000 : 44100));
    KzRunUntil([] { return false; }, 1000);
    Device()->StopStreaming(true);
    const std::vector<ULONGLONG> times = UpdateTimes(c.productId);

    if (c.productId != KZ_PID_BRENLOW) {
        // Routine A only sends when its ramp moves; B and C send every update.
        EXPECT_GE(afterSweep, 1u);
        EXPECT_GE(times.size(), 8u) << "updates in a second of streaming";
    }
    EXPECT_LE(times.size(), 1000u / KZ_HW_METER_PACE_MS + 2);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], KZ_HW_METER_PACE_MS) << "update " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HardwareMeterTest,
                         ::testing::Values(MeterKindCase{"SignalLedsA", KZ_PID_BRENLOW},
                                           MeterKindCase{"CalibratedBytesB", KZ_PID_SORREL},
                                           MeterKindCase{"VuDisplayC", KZ_PID_TAWNY}),
                         [](const auto& info) { return std::string(info.param.name); });

class MeterKindBTest : public UsbDeviceTest {
  protected:
    void TearDown() override {
        FinishClean();
        UsbDeviceTest::TearDown();
    }
    // (clip value, first byte, second byte) of each update, in order.
    struct Update {
        std::uint16_t clip;
        std::uint8_t first;
        std::uint8_t second;
        ULONGLONG timeMs;
    };
    std::vector<Update> Updates() {
        std::vector<Update> updates;
        std::uint16_t clip = 0;
        for (const KzSimUsbRecord& r : Sim()->VendorRequests()) {
            if (r.value == (KZ_VREQ_CONTROL | KZ_CONTROL_LEDS << 8)) {
                clip = r.index;
            } else if (r.value == (KZ_VREQ_CONTROL | KZ_CONTROL_METER_BYTES << 8)) {
                updates.push_back({clip, static_cast<std::uint8_t>(r.index & 0xFF),
                                   static_cast<std::uint8_t>(r.index >> 8), r.timeMs});
            }
        }
        return updates;
    }
};

TEST_F(MeterKindBTest, SweepStepsEvery300MsOnTheUnitsCalibrationAndEndsAtTheFloor) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_SORREL));
    auto* meter = static_cast<KzHardwareMeterThread*>(Device()->MeterThread());
    ASSERT_NE(meter, nullptr);
    // The unit's own calibration, read at start.
    meter->Stop();
    const std::uint8_t calibration[] = {100, 240, 90, 200};
    Sim()->WriteMemory(KZ_HW_METER_CALIBRATION_ADDRESS, calibration);
    Sim()->ClearLog();
    ASSERT_EQ(STATUS_SUCCESS, meter->Start(Device()->Caps(), &Device()->VendorChannel(),
                                           &Device()->Lower(), Device()));
    KzRunUntil([&] { return Updates().size() == 8; }, 5000);
    KzRunUntil([] { return false; }, 500);  // and nothing after the sweep
    const std::vector<Update> updates = Updates();
    ASSERT_EQ(updates.size(), 8u);  // -260 .. -20 dB, then -300 dB
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const double db = i + 1 < updates.size() ? -260.0 + 40.0 * static_cast<double>(i) : -300.0;
        EXPECT_EQ(updates[i].first, CurvedByte(db, 100, 240)) << db << " dB";
        EXPECT_EQ(updates[i].second, CurvedByte(db, 90, 200)) << db << " dB";
        EXPECT_EQ(updates[i].clip, 1u);  // no clip bit: the value is 0 + 1
        if (i > 0) {
            // The pause, plus the requests' own time on the bus.
            EXPECT_GE(updates[i].timeMs - updates[i - 1].timeMs, KZ_HW_METER_SWEEP_STEP_MS);
            EXPECT_LE(updates[i].timeMs - updates[i - 1].timeMs, KZ_HW_METER_SWEEP_STEP_MS + 10);
        }
    }
    EXPECT_EQ(updates.back().first, 0);
    EXPECT_EQ(updates.back().second, 0);
}

TEST_F(MeterKindBTest, AClipKeepsItsBitForThe66UpdatesAfterIt) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_SORREL));
    auto* meter = static_cast<KzHardwareMeterThread*>(Device()->MeterThread());
    ASSERT_NE(meter, nullptr);
    KzRunUntil([&] { return !meter->Sweeping(); }, 5000);
    KzRunUntil([] { return false; }, 100);  // the sweep's last update
    Sim()->ClearLog();
    const KzMeterEntry quiet{0, KZ_METER_FLOOR_DB};
    const KzMeterEntry clipped{1, 0.0f};
    meter->Output(clipped, quiet);
    for (int i = 0; i < 67; ++i) {
        meter->Output(quiet, quiet);
    }
    const std::vector<Update> updates = Updates();
    ASSERT_EQ(updates.size(), 68u);
    EXPECT_EQ(updates[0].clip, 2u);
    for (std::size_t i = 1; i <= 66; ++i) {
        EXPECT_EQ(updates[i].clip, 2u) << "update " << i << " after the clip";
    }
    EXPECT_EQ(updates[67].clip, 1u);
    EXPECT_EQ(updates[67].first, 0);
}

// --- which entries the eight-input models' VU display shows ------------------------------------

// Stands in for the hardware meter thread: keeps what the level meters hand it after each read,
// beside the entries of the same read.
class ShownEntries final : public KzHardwareMeterPort {
  public:
    explicit ShownEntries(const KzLevelMeters& meters) : meters_(meters) {}
    NTSTATUS Start(const KzDeviceCaps&, KzVendorChannel*, UsbLowerDevice*, KzUsbDevice*) override {
        return STATUS_SUCCESS;
    }
    void RequestStop() override {}
    void Stop() override {}
    void ResetLevels() override {}
    // Runs on the completion path right after the read stored every entry.
    void ShowSelected(const KzMeterEntry& first, const KzMeterEntry& second) override {
        const auto same = [](const KzMeterEntry& a, const KzMeterEntry& b) {
            return std::memcmp(&a, &b, sizeof(a)) == 0;
        };
        const std::uint16_t sources = meters_.GetSources();
        const bool matches =
            same(first, meters_.Entry(sources & 0xFF)) && same(second, meters_.Entry(sources >> 8));
        mismatches_ += matches ? 0 : 1;
        // The default pair (0, 1) would have shown something else.
        differsFromDefault_ += same(first, meters_.Entry(0)) ? 0 : 1;
        ++reads_;
    }
    int Reads() const { return reads_.load(); }
    int Mismatches() const { return mismatches_.load(); }
    int DiffersFromDefault() const { return differsFromDefault_.load(); }

  private:
    const KzLevelMeters& meters_;
    std::atomic<int> reads_{0};
    std::atomic<int> mismatches_{0};
    std::atomic<int> differsFromDefault_{0};
};

class EngineMeterSelectionTest : public UsbDeviceTest {
  protected:
    void TearDown() override {
        FinishClean();
        UsbDeviceTest::TearDown();
    }
};

TEST_F(EngineMeterSelectionTest, VuSourceDriverMessagesSelectTheEntriesTheUnitShows) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_TAWNY));
    KzLevelMeters* meters = Device()->StreamEngine()->LevelMeters();
    ASSERT_NE(meters, nullptr);
    EXPECT_EQ(0x0100, meters->GetSources());
    HubProgram panel(64, KZ_CLIENTID_CONTROL_PANEL);
    panel.UseFilter(Node()->functionalDevice);
    ASSERT_EQ(0, panel.Open(4096).Status());
    const auto setVuSource = [&](std::uint8_t source) {
        return panel.DriverMessage(KZ_DRVMSG_SET_VU_SOURCE, {AsParam(source)}).Status();
    };
    // Sources 4 and 5 show the gain-bank entries 6/7 and 8/9; the others keep the pair.
    EXPECT_EQ(0, setVuSource(4));
    EXPECT_EQ(0x0706, meters->GetSources());
    EXPECT_EQ(0, setVuSource(5));
    EXPECT_EQ(0x0908, meters->GetSources());
    EXPECT_EQ(0, setVuSource(2));
    EXPECT_EQ(1, setVuSource(10));
    EXPECT_EQ(0x0908, meters->GetSources());
    EXPECT_EQ(0, setVuSource(4));

    // Streaming, every read hands the selected entries on.
    Sim()->UseTestSignal();
    ASSERT_EQ(STATUS_SUCCESS, Device()->StartStreaming(32, 48000));
    KzHardwareMeterPort* thread = meters->HardwareMeter();
    ShownEntries shown(*meters);
    meters->SetHardwareMeter(&shown);
    EXPECT_TRUE(WaitUntil([&] { return shown.Reads() >= 50 && shown.DiffersFromDefault() > 0; }));
    meters->SetHardwareMeter(thread);
    Device()->StopStreaming(true);
    EXPECT_EQ(0, shown.Mismatches());

    // The stored source selects them again when the driver restarts.
    EXPECT_EQ(0, panel.WithSerial(KSPROPERTY_KZMSG_CLOSE_EX, panel.Serial()).Status());
    UnloadClean();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_TAWNY));
    EXPECT_EQ(0x0706, Device()->StreamEngine()->LevelMeters()->GetSources());
}

}  // namespace
