// The per-model controls on the simulated machine: the class each model
// class gets, the eight-input mixer and the Catrix Z5's on-board monitor
// level as the simulated devices end up holding them, persisted in the
// registry and sent again after a restart, messages the devices send (split
// at odd points), and arguments from outside that must not reach an array,
// a smoother or the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "kernel/driver/model/kz_tawny_model_control.h"
#include "kernel/driver/model/kz_z5_model_control.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "shared/kz_client_ids.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_device_message.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::u16string SettingsKey(const char16_t* key) {
    return KzMachine::ServiceKeyPath(key) + u"\\Parameters";
}

// A message as a device sends it: header {count, kind 2, class}, word 1, then the words.
Bytes DeviceMessage(std::vector<std::uint32_t> body, std::uint8_t cls = 0x41,
                    std::uint8_t kind = KZ_DEVMSG_KIND_COMMAND) {
    std::vector<std::uint32_t> words{
        KzDevMsgHeader(static_cast<std::uint16_t>(body.size() + 1), kind, cls),
        KzDevMsgWord1(KZ_DEVMSG_MODE_QUERY)};
    words.insert(words.end(), body.begin(), body.end());
    Bytes bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

class ModelControlTest : public UsbDeviceTest {
  protected:
    KzModelControl* Control() { return static_cast<KzModelControl*>(Device()->ModelControl()); }
    KzTawnyModelControl* Tawny() { return static_cast<KzTawnyModelControl*>(Control()); }
    KzZ5ModelControl* Z5() { return static_cast<KzZ5ModelControl*>(Control()); }
    // Starts a model with its settings key present, as the installation leaves it.
    NTSTATUS StartWithSettings(std::uint16_t productId, const char16_t* key) {
        Registry().CreateKey(SettingsKey(key));
        return StartModel(productId);
    }
    // Lets the device's replies (the version) reach the control.
    bool VersionArrived() {
        auto* framed = static_cast<KzFramedModelControl*>(Control());
        return WaitUntil([&] { return framed->FirmwareVersion() != 0; });
    }
};

// --- the class of each model class -----------------------------------------------------------

struct ClassCase {
    const char* name;
    std::uint16_t productId;
    std::uint32_t modelClass;
    KzResult setInput;
    KzResult setChannelPair;
};

void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << c.name;
}

class ModelControlClass : public ModelControlTest,
                          public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ModelControlClass, IsChosenByTheModelClassAndAnswersWhatItImplements) {
    const ClassCase& c = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(c.productId));
    ASSERT_NE(nullptr, Control());
    EXPECT_EQ(c.modelClass, Control()->ModelClass());
    EXPECT_EQ(c.setInput, Control()->SetInput(0, 1));
    EXPECT_EQ(c.setChannelPair, Control()->SetChannelPair(0, 1, 3));
    // Every class forwards client MIDI once the adapter gave it the router.
    const std::uint8_t note[] = {0x90, 0x3C, 0x40};
    EXPECT_EQ(KZ_S_OK, Control()->SendMidiToPort(note, 3, KZ_CLIENTID_TALIQ));
    EXPECT_EQ(KZ_S_OK, Control()->Sleep(1));
    FinishClean();
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelControlClass,
    ::testing::Values(
        ClassCase{"EightInput", KZ_PID_VELLOQ_TAWNY, KZ_MODEL_CLASS_EIGHT_INPUT, KZ_S_OK, KZ_S_OK},
        ClassCase{"CatrixZ5", KZ_PID_CATRIX_Z5_PRO, KZ_MODEL_CLASS_CATRIX_Z5, KZ_E_NOTIMPL,
                  KZ_E_NOTIMPL},
        ClassCase{"DesktopInterface", KZ_PID_VELLOQ_ROAN, KZ_MODEL_CLASS_DESKTOP_INTERFACE,
                  KZ_E_NOTIMPL, KZ_S_OK},
        ClassCase{"Base", KZ_PID_CATRIXQE, KZ_MODEL_CLASS_BASE, KZ_E_NOTIMPL, KZ_E_NOTIMPL}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return info.param.name; });

TEST(ModelControlMidi, ChoosesTheRouterPortByClientId) {
    EXPECT_EQ(6u, KzModelControl::MidiPortOf(KZ_CLIENTID_ORBLY));
    EXPECT_EQ(8u, KzModelControl::MidiPortOf(KZ_CLIENTID_TRELLUP));
    EXPECT_EQ(7u, KzModelControl::MidiPortOf(KZ_CLIENTID_CONTROL_PANEL));
    EXPECT_EQ(4u, KzModelControl::MidiPortOf(KZ_CLIENTID_TALIQ));
}

TEST_F(ModelControlTest, TheDesktopInterfaceSetsAndReadsTheStreamChannelPairs) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_BRENLOW));
    std::uint8_t type = 0xFF;
    EXPECT_EQ(KZ_S_OK, Control()->SetChannelPair(1, 0, 3));  // bank C
    EXPECT_EQ(KZ_S_OK, Control()->GetChannelPair(1, 0, &type));
    EXPECT_EQ(3, type);
    auto* engine = static_cast<KzUsbStreamEngine*>(Device()->StreamEngine());
    EXPECT_EQ(4u, engine->Banks().Bank(KZ_BANK_MIX_C).input(0));  // type 3: the pair (4, 5)
    EXPECT_EQ(KZ_E_INVALIDARG, Control()->GetChannelPair(0, 0, nullptr));
    FinishClean();
}

// --- the eight-input mixer -------------------------------------------------------------------

TEST_F(ModelControlTest, TheEightInputBindSendsItsDefaultsAndLeavesTheUnitAt44100) {
    ASSERT_EQ(STATUS_SUCCESS, StartWithSettings(KZ_PID_VELLOQ_TAWNY, u"KzVloqTawny"));
    ASSERT_TRUE(VersionArrived());
    const KzSimDeviceMessageState state = Sim()->DeviceMessageState();
    // Sources 0, 0, 2, 2... are sent as codes 2, 2, 1, 1...
    const std::int64_t codes[8] = {2, 2, 1, 1, 1, 1, 1, 1};
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(codes[n], state.inputCode[n]) << n;
        EXPECT_EQ(1.0f, state.monitorOutputGain.at(n)) << n;
    }
    EXPECT_EQ(0, state.clockSource);
    EXPECT_EQ(0, state.switchA);
    EXPECT_EQ(1024, state.vuSourceWord);
    EXPECT_EQ(0, state.rateCode);  // 44100
    EXPECT_EQ(2u, state.versionQueries);
    EXPECT_EQ(64u, state.monitorGain.size());
    EXPECT_EQ(0.0f, state.monitorGain.at(0x00));  // every cross-point starts muted
    std::uint32_t version = 0;
    EXPECT_EQ(KZ_S_OK, Control()->GetFirmwareVersion(&version));
    EXPECT_EQ(0x01020000u, version);
    // The writes the bind made are the defaults: every value now in the registry.
    EXPECT_EQ(2u, Registry().GetDword(SettingsKey(u"KzVloqTawny"), u"HWInput7"));
    EXPECT_EQ(1u, Registry().GetDword(SettingsKey(u"KzVloqTawny"), u"HWMonitorMute7-7"));
    FinishClean();
}

// What the bind sends, in order: every setting, a cross-point's message (its gain, or 0 while it
// is muted) once for its mute and once for its gain, the version query, the rate, and the bind's
// own version query after them.
TEST_F(ModelControlTest, TheEightInputBindSendsEachSettingInItsOrder) {
    const std::u16string key = SettingsKey(u"KzTawny");
    Registry().CreateKey(key);
    const std::uint32_t half = std::bit_cast<std::uint32_t>(0.5f);
    Registry().SetDword(key, u"HWMonitorMute2-3", 0);
    Registry().SetDword(key, u"HWMonitorGain2-3", half);
    Registry().SetDword(key, u"HWMonitorGain4-5", half);  // muted: sent as 0
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_TAWNY));
    ASSERT_TRUE(VersionArrived());

    using Sent = std::pair<std::uint32_t, std::uint32_t>;  // command, first argument
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
    const std::uint32_t codes[8] = {2, 2, 1, 1, 1, 1, 1, 1};
    std::vector<Sent> expected;
    for (std::uint32_t n = 0; n < 8; ++n) {
        expected.emplace_back(KZ_DEVMSG_SET_INPUT + n, codes[n]);
        expected.emplace_back(KZ_DEVMSG_SET_MONITOR_OUTPUT_GAIN + n, one);
    }
    expected.emplace_back(KZ_DEVMSG_SET_CLOCK_SOURCE, 0);
    for (std::uint32_t i = 0; i < 8; ++i) {
        for (std::uint32_t o = 0; o < 8; ++o) {
            const Sent crossPoint{KZ_DEVMSG_SET_MONITOR_GAIN + i * 16 + o,
                                  i == 2 && o == 3 ? half : 0u};
            expected.push_back(crossPoint);  // the mute's
            expected.push_back(crossPoint);  // the gain's
        }
    }
    expected.emplace_back(KZ_DEVMSG_SET_VU_SOURCE, 1024);
    expected.emplace_back(KZ_DEVMSG_SET_SWITCH_A, 0);
    expected.emplace_back(KZ_DEVMSG_GET_VERSION, 0);
    expected.emplace_back(KZ_DEVMSG_SET_SAMPLE_RATE, 0);  // 44100
    expected.emplace_back(KZ_DEVMSG_GET_VERSION, 0);

    std::vector<Sent> sent;
    for (const Bytes& message : Sim()->DeviceMessagesReceived()) {
        std::uint32_t words[2] = {};
        if (message.size() > KZ_DEVMSG_COMMAND_AT) {
            std::memcpy(words, message.data() + KZ_DEVMSG_COMMAND_AT,
                        std::min<std::size_t>(8, message.size() - KZ_DEVMSG_COMMAND_AT));
        }
        sent.emplace_back(words[0], words[1]);
    }
    EXPECT_EQ(expected, sent);
    FinishClean();
}

// The bind loads every setting and saves it again through one open key: what it reads and
// writes must be what a load and a save of each value on its own give. Each stored value below
// either loads (and is saved back as it was) or keeps the default (saved over it); a name the
// control never writes stays; and a save after the bind (the key no longer held) still lands.
TEST_F(ModelControlTest, TheEightInputBindLoadsAndSavesEachStoredValue) {
    const std::u16string key = SettingsKey(u"KzVloqTawny");
    Registry().CreateKey(key);
    const auto dword = [](std::uint32_t v) {
        KzRegistryValue value{REG_DWORD, Bytes(4)};
        std::memcpy(value.data.data(), &v, 4);
        return value;
    };
    const std::uint32_t half = std::bit_cast<std::uint32_t>(0.5f);
    Registry().SetValue(key, u"HWInput3", dword(1));
    Registry().SetValue(key, u"hwmonitorgain2-3", dword(half));  // names fold case
    Registry().SetValue(key, u"HWMonitorMute2-3", dword(0));
    Registry().SetValue(key, u"HWMonitorGain1-1", dword(std::bit_cast<std::uint32_t>(kNaN)));
    Registry().SetValue(key, u"HWInput5", KzRegistryValue{REG_SZ, Bytes{'x', 0}});
    Registry().SetValue(key, u"HWMonitorOutputGain0", KzRegistryValue{REG_DWORD, Bytes(3, 0)});
    Registry().SetValue(key, u"HWInput9", dword(7));
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_TAWNY));
    ASSERT_TRUE(VersionArrived());

    struct Expected {
        const char16_t* name;
        std::uint32_t value;
    };
    const Expected expected[] = {
        {u"HWInput3", 1},
        {u"HWMonitorGain2-3", half},
        {u"HWMonitorMute2-3", 0},
        {u"HWMonitorGain1-1", std::bit_cast<std::uint32_t>(1.0f)},  // not a usable gain
        {u"HWInput5", 2},                                           // not a DWORD
        {u"HWMonitorOutputGain0", std::bit_cast<std::uint32_t>(1.0f)},
        {u"HWClockSource", 0},  // missing: the default is saved
        {u"HWInput9", 7},       // not the control's: left alone
    };
    for (const Expected& e : expected) {
        const std::optional<KzRegistryValue> value = Registry().GetValue(key, e.name);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(static_cast<ULONG>(REG_DWORD), value->type);
        EXPECT_EQ(dword(e.value).data, value->data);
    }
    std::uint8_t byte = 0;
    float gain = 0;
    EXPECT_EQ(KZ_S_OK, Control()->GetInput(3, &byte));
    EXPECT_EQ(1, byte);
    EXPECT_EQ(KZ_S_OK, Control()->GetMonitorGain(2, 3, &gain));
    EXPECT_EQ(0.5f, gain);
    EXPECT_EQ(0.5f, Sim()->DeviceMessageState().monitorGain.at(0x23));  // unmuted
    EXPECT_EQ(KZ_S_OK, Control()->GetMonitorGain(1, 1, &gain));
    EXPECT_EQ(1.0f, gain);

    EXPECT_EQ(KZ_S_OK, Control()->SetInput(3, 3));
    EXPECT_EQ(3u, Registry().GetDword(key, u"HWInput3"));
    FinishClean();
}

TEST_F(ModelControlTest, TheMixerCommandsReachTheDeviceAsSpecified) {
    ASSERT_EQ(STATUS_SUCCESS, StartWithSettings(KZ_PID_TAWNY, u"KzTawny"));
    ASSERT_TRUE(VersionArrived());
    KzModelControl* c = Control();
    // Input sources and their codes.
    const std::pair<std::uint32_t, std::int64_t> sources[] = {
        {0, 2}, {1, 0}, {2, 1}, {3, 3}, {9, 2}};
    for (const auto& [source, code] : sources) {
        EXPECT_EQ(KZ_S_OK, c->SetInput(0, source));
        EXPECT_EQ(code, Sim()->DeviceMessageState().inputCode[0]) << source;
    }
    // A muted cross-point sends 0.0 and keeps its gain.
    EXPECT_EQ(KZ_S_OK, c->SetMonitorGain(2, 3, 0.5f));
    EXPECT_EQ(KZ_S_OK, c->SetMonitorMute(2, 3, 1));
    EXPECT_EQ(0.0f, Sim()->DeviceMessageState().monitorGain.at(0x23));
    float gain = 0;
    EXPECT_EQ(KZ_S_OK, c->GetMonitorGain(2, 3, &gain));
    EXPECT_EQ(0.5f, gain);
    EXPECT_EQ(KZ_S_OK, c->SetMonitorMute(2, 3, 0));
    EXPECT_EQ(0.5f, Sim()->DeviceMessageState().monitorGain.at(0x23));
    // An unknown VU source is kept and saved, but nothing is sent.
    const std::int64_t vuWord = Sim()->DeviceMessageState().vuSourceWord;
    EXPECT_EQ(KZ_E_INVALIDARG, c->SetVuMeterSource(10));
    std::uint8_t source = 0;
    EXPECT_EQ(KZ_S_OK, c->GetVuMeterSource(&source));
    EXPECT_EQ(10, source);
    EXPECT_EQ(10u, Registry().GetDword(SettingsKey(u"KzTawny"), u"VuMeterSource"));
    EXPECT_EQ(vuWord, Sim()->DeviceMessageState().vuSourceWord);
    EXPECT_EQ(KZ_S_OK, c->SetVuMeterSource(7));
    EXPECT_EQ(1042, Sim()->DeviceMessageState().vuSourceWord);
    // VU levels go out only while the source is 4 or 5.
    EXPECT_EQ(KZ_S_OK, c->SendVuLevels(0.5f, 0.25f, 1, 0));
    EXPECT_EQ(0u, Sim()->DeviceMessageState().vuLevelMessages);
    EXPECT_EQ(KZ_S_OK, c->SetVuMeterSource(4));
    EXPECT_EQ(KZ_S_OK, c->SendVuLevels(0.5f, 0.25f, 1, 0));
    EXPECT_EQ(4u, Sim()->DeviceMessageState().vuLevelMessages);
    // The signal processor and the rate.
    EXPECT_EQ(KZ_S_OK, c->StopDsp());
    EXPECT_EQ(KZ_DEVMSG_DSP_STOP_GUARD, Sim()->DeviceMessageState().dspControl);
    EXPECT_EQ(KZ_S_OK, c->StartDsp());
    EXPECT_EQ(0, Sim()->DeviceMessageState().dspControl);
    EXPECT_EQ(KZ_S_OK, c->SetSampleRate(96000));
    EXPECT_EQ(3, Sim()->DeviceMessageState().rateCode);
    FinishClean();
}

TEST_F(ModelControlTest, TheSecondMonitorMixDrivesTheEngineSmoothers) {
    ASSERT_EQ(STATUS_SUCCESS, StartWithSettings(KZ_PID_VELLOQ_TAWNY, u"KzVloqTawny"));
    KzModelControl* c = Control();
    auto* engine = static_cast<KzUsbStreamEngine*>(Device()->StreamEngine());
    KzGainSmoother* g1 = engine->Banks().Bank(KZ_BANK_MONITOR_SEND_G1).smoother(0);
    KzGainSmoother* h4 = engine->Banks().Bank(KZ_BANK_MONITOR_SEND_H4).smoother(1);
    ASSERT_NE(nullptr, g1);
    ASSERT_NE(nullptr, h4);
    // 2.0 is stored as given and drives the smoother with 1.0.
    EXPECT_EQ(KZ_S_OK, c->SetSecondMonitorGain(0, 0, 2.0f));
    float gain = 0;
    EXPECT_EQ(KZ_S_OK, c->GetSecondMonitorGain(0, 0, &gain));
    EXPECT_EQ(2.0f, gain);
    EXPECT_EQ(1.0f, g1->section.target);
    // Channel 7 of mix 1 is the second channel of H4; muting it glides to 1e-15 and keeps
    // the gain for the unmute.
    EXPECT_EQ(KZ_S_OK, c->SetSecondMonitorGain(1, 7, 0.5f));
    EXPECT_EQ(KZ_S_OK, c->SetSecondMonitorMute(1, 7, 1));
    EXPECT_EQ(1e-15f, h4->section.target);
    EXPECT_EQ(KZ_S_OK, c->SetSecondMonitorMute(1, 7, 0));
    EXPECT_EQ(0.5f, h4->section.target);
    // Routing 2: variant option 3 and input routing (0, 1).
    EXPECT_EQ(KZ_S_OK, c->SetRouting(1));
    EXPECT_EQ(1, engine->Block().inputRouting[0]);
    EXPECT_EQ(1, engine->Block().inputRouting[1]);
    FinishClean();
}

TEST_F(ModelControlTest, MeterRepliesSplitAtOddPointsUpdateTheMeters) {
    ASSERT_EQ(STATUS_SUCCESS, StartWithSettings(KZ_PID_VELLOQ_TAWNY, u"KzVloqTawny"));
    ASSERT_TRUE(VersionArrived());
    KzModelControl* c = Control();
    // A 20-byte reply with a clip flag, cut twice inside its frame.
    Sim()->SendDeviceMessage(DeviceMessage({KZ_DEVMSG_GET_METER_LOW + 3, 0x1234, 1}), {5, 9});
    // A 16-byte reply carries the level only: the clip flag stays.
    Sim()->SendDeviceMessage(DeviceMessage({KZ_DEVMSG_GET_METER_LOW + 3, 0x5678}), {5});
    // Meter 200 is beyond the unit's banks: ignored.
    Sim()->SendDeviceMessage(DeviceMessage({KZ_DEVMSG_GET_METER_HIGH + 200, 0x9999, 1}));
    auto* tawny = Tawny();
    ASSERT_TRUE(WaitUntil([&] { return tawny->Receiver().DeliveredMessages() >= 5; }));
    std::uint32_t level = 0;
    std::uint8_t clip = 0;
    EXPECT_EQ(KZ_S_OK, c->GetMeterLow(3, &level, &clip));
    EXPECT_EQ(0x5678u, level);
    EXPECT_EQ(1, clip);
    EXPECT_EQ(0u, tawny->Receiver().DroppedFrames());
    // The getter asked the device again; its reply (from the device's meter) comes later.
    Sim()->SetDeviceMeter(false, 3, 0x42, 0);
    EXPECT_EQ(KZ_S_OK, c->GetMeterLow(3, &level, &clip));
    ASSERT_TRUE(WaitUntil([&] {
        std::uint32_t l = 0;
        std::uint8_t k = 0;
        c->GetMeterLow(3, &l, &k);
        return l == 0x42 && k == 0;
    }));
    FinishClean();
}

// Arguments from outside: indexes beyond their arrays and values that are not finite are
// refused before anything is stored, saved or sent.
struct RefusedCase {
    const char* name;
    KzResult (*call)(KzModelControl* c);
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedArguments : public ModelControlTest,
                         public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedArguments, AreRefusedAndLeaveEverythingAsItWas) {
    ASSERT_EQ(STATUS_SUCCESS, StartWithSettings(KZ_PID_VELLOQ_TAWNY, u"KzVloqTawny"));
    ASSERT_TRUE(VersionArrived());
    const std::size_t messages = Sim()->DeviceMessagesReceived().size();
    const std::vector<std::u16string> values = Registry().ValueNames(SettingsKey(u"KzVloqTawny"));
    EXPECT_EQ(KZ_E_INVALIDARG, GetParam().call(Control()));
    EXPECT_EQ(messages, Sim()->DeviceMessagesReceived().size());
    EXPECT_EQ(values, Registry().ValueNames(SettingsKey(u"KzVloqTawny")));
    float gain = 0;
    EXPECT_EQ(KZ_S_OK, Control()->GetMonitorGain(1, 1, &gain));
    EXPECT_EQ(1.0f, gain);
    FinishClean();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedArguments,
    ::testing::Values(
        RefusedCase{"InputBeyondEight", [](KzModelControl* c) { return c->SetInput(8, 1); }},
        RefusedCase{"GetInputBeyondEight",
                    [](KzModelControl* c) {
                        std::uint8_t v;
                        return c->GetInput(200, &v);
                    }},
        RefusedCase{"MonitorInputBeyondEight",
                    [](KzModelControl* c) { return c->SetMonitorGain(8, 0, 0.5f); }},
        RefusedCase{"MonitorOutputBeyondEight",
                    [](KzModelControl* c) { return c->SetMonitorMute(0, 8, 1); }},
        RefusedCase{"OutputGainBeyondEight",
                    [](KzModelControl* c) { return c->SetMonitorOutputGain(8, 0.5f); }},
        RefusedCase{"StereoPairBeyondFour",
                    [](KzModelControl* c) { return c->SetStereoInputPair(4, 1); }},
        RefusedCase{"MixBeyondTwo",
                    [](KzModelControl* c) { return c->SetSecondMonitorMute(2, 0, 1); }},
        RefusedCase{"MixChannelBeyondEight",
                    [](KzModelControl* c) { return c->SetSecondMonitorGain(0, 8, 0.5f); }},
        RefusedCase{"MeterBeyondEight",
                    [](KzModelControl* c) {
                        std::uint32_t l;
                        std::uint8_t k;
                        return c->GetMeterHigh(8, &l, &k);
                    }},
        RefusedCase{"MeterRequestBeyondEight",
                    [](KzModelControl* c) { return c->RequestMeterLow(8); }},
        RefusedCase{"MissingOutput",
                    [](KzModelControl* c) { return c->GetMonitorGain(0, 0, nullptr); }},
        RefusedCase{"MonitorGainNotANumber",
                    [](KzModelControl* c) { return c->SetMonitorGain(1, 1, kNaN); }},
        RefusedCase{"OutputGainInfinite",
                    [](KzModelControl* c) { return c->SetMonitorOutputGain(0, kInf); }},
        RefusedCase{"MixGainNotANumber",
                    [](KzModelControl* c) { return c->SetSecondMonitorGain(0, 0, kNaN); }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// --- the Catrix Z5 ---------------------------------------------------------------------------

TEST(Z5OnBoardMonitor, TheSubCodeFollowsProductAndFirmware) {
    EXPECT_EQ(0x00130004u, KzZ5ModelControl::OnBoardSubCode(KZ_PID_CATRIX_Z5, 0x01020000));
    EXPECT_EQ(0x20840001u, KzZ5ModelControl::OnBoardSubCode(KZ_PID_CATRIX_Z5, 0x01010000));
    EXPECT_EQ(0x20840001u, KzZ5ModelControl::OnBoardSubCode(KZ_PID_CATRIX_Z5_LIVE, 0));
    EXPECT_EQ(0x00130004u, KzZ5ModelControl::OnBoardSubCode(KZ_PID_CATRIX_Z5_PRO, 0x01010000));
}

TEST_F(ModelControlTest, TheZ5SendsItsLevelWithTheSubCodeOfTheFirmwareThatAnswered) {
    Registry().CreateKey(SettingsKey(u"KzCatrixZ5"));
    Registry().SetDword(SettingsKey(u"KzCatrixZ5"), u"OnBoardMonitorLevel",
                        std::bit_cast<std::uint32_t>(0.25f));
    ASSERT_EQ(STATUS_SUCCESS, Load());
    // The device answers the version query with old firmware.
    KzDeviceNode* node = nullptr;
    const KzSimUsbPlugged plugged =
        KzSimPlugIntoMachine(Machine(), Bus(), KZ_DRIVER_SERVICE_NAME, KZ_PID_CATRIX_Z5);
    ASSERT_NE(nullptr, plugged.device);
    plugged.device->SetDeviceFirmwareVersion(0x01010000);
    node = plugged.node;
    ASSERT_EQ(STATUS_SUCCESS, Machine().StartDevice(node));
    ASSERT_TRUE(
        WaitUntil([&] { return plugged.device->DeviceMessageState().onBoardSubCode != -1; }));
    EXPECT_EQ(0x20840001, plugged.device->DeviceMessageState().onBoardSubCode);
    EXPECT_EQ(0.25f, plugged.device->DeviceMessageState().onBoardLevel);
    KzSimUnplugFromMachine(Machine(), Bus(), plugged, false);
    UnloadClean();
}

// --- persisted settings across a restart of the machine ----------------------------------------

class ModelSettingsRestart : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = (std::filesystem::temp_directory_path() /
                 ("kz_model_settings_" + std::to_string(::getpid()) + ".reg"))
                    .string();
        std::filesystem::remove(file_);
    }
    void TearDown() override { std::filesystem::remove(file_); }

    // Boots a machine on the registry file, loads the driver, plugs the model in and runs
    // `body` with its control and simulated device; then unplugs, unloads and shuts down.
    template <typename Body>
    void Boot(std::uint16_t productId, const char16_t* key, Body body) {
        KzMachineSettings settings;
        settings.registryFile = file_;
        auto machine = std::make_unique<KzMachine>(settings);
        auto bus = std::make_unique<KzSimUsbBus>();
        machine->Registry().CreateKey(SettingsKey(key));
        ASSERT_EQ(STATUS_SUCCESS, machine->LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry));
        const KzSimUsbPlugged plugged =
            KzSimPlugIntoMachine(*machine, *bus, KZ_DRIVER_SERVICE_NAME, productId);
        ASSERT_EQ(STATUS_SUCCESS, machine->StartDevice(plugged.node));
        auto* control = static_cast<KzFramedModelControl*>(
            KzDriver::Instance()->Adapter()->UsbDevice()->ModelControl());
        ASSERT_TRUE(KzRunUntil([&] { return control->FirmwareVersion() != 0; }, 10000));
        body(control, plugged.device);
        KzSimUnplugFromMachine(*machine, *bus, plugged, false);
        const KzUnloadReport report = machine->UnloadDriver(KZ_DRIVER_SERVICE_NAME);
        EXPECT_TRUE(report.Clean()) << report.Describe();
        bus.reset();
        machine.reset();  // saves the registry file
    }

    std::string file_;
};

TEST_F(ModelSettingsRestart, TheEightInputMixerComesBackAsItWasSet) {
    Boot(KZ_PID_VELLOQ_TAWNY, u"KzVloqTawny", [](KzFramedModelControl* c, KzSimUsbDevice*) {
        EXPECT_EQ(KZ_S_OK, c->SetInput(0, 1));
        EXPECT_EQ(KZ_S_OK, c->SetClockSource(1));
        EXPECT_EQ(KZ_S_OK, c->SetMonitorMute(2, 3, 0));
        EXPECT_EQ(KZ_S_OK, c->SetMonitorGain(2, 3, 0.5f));
        EXPECT_EQ(KZ_S_OK, c->SetMonitorOutputGain(1, 0.25f));
        EXPECT_EQ(KZ_S_OK, c->SetStereoInputPair(0, 1));
        EXPECT_EQ(KZ_S_OK, c->SetSecondMonitorGain(1, 5, 0.75f));
        EXPECT_EQ(KZ_S_OK, c->SetVuMeterSource(6));
        EXPECT_EQ(KZ_S_OK, c->SetRouting(2));
    });
    Boot(KZ_PID_VELLOQ_TAWNY, u"KzVloqTawny", [](KzFramedModelControl* c, KzSimUsbDevice* sim) {
        const KzSimDeviceMessageState state = sim->DeviceMessageState();
        EXPECT_EQ(0, state.inputCode[0]);
        EXPECT_EQ(1, state.clockSource);
        EXPECT_EQ(0.5f, state.monitorGain.at(0x23));
        EXPECT_EQ(0.0f, state.monitorGain.at(0x24));  // still muted
        EXPECT_EQ(0.25f, state.monitorOutputGain.at(1));
        EXPECT_EQ(1040, state.vuSourceWord);
        EXPECT_EQ(0, state.rateCode);
        std::uint8_t byte = 0;
        float gain = 0;
        EXPECT_EQ(KZ_S_OK, c->GetStereoInputPair(0, &byte));
        EXPECT_EQ(1, byte);
        EXPECT_EQ(KZ_S_OK, c->GetSecondMonitorGain(1, 5, &gain));
        EXPECT_EQ(0.75f, gain);
        EXPECT_EQ(KZ_S_OK, c->GetRouting(&byte));
        EXPECT_EQ(2, byte);
    });
}

TEST_F(ModelSettingsRestart, TheZ5OnBoardMonitorLevelSurvives) {
    Boot(KZ_PID_CATRIX_Z5_LIVE, u"KzCatrixZ5LV", [](KzFramedModelControl* c, KzSimUsbDevice*) {
        EXPECT_EQ(KZ_E_INVALIDARG, c->SetOnBoardMonitorLevel(kNaN));
        EXPECT_EQ(KZ_S_OK, c->SetOnBoardMonitorLevel(0.6f));
    });
    Boot(KZ_PID_CATRIX_Z5_LIVE, u"KzCatrixZ5LV", [&](KzFramedModelControl* c, KzSimUsbDevice* sim) {
        ASSERT_TRUE(
            KzRunUntil([&] { return sim->DeviceMessageState().onBoardSubCode != -1; }, 10000));
        EXPECT_EQ(0.6f, sim->DeviceMessageState().onBoardLevel);
        EXPECT_EQ(0x00130004, sim->DeviceMessageState().onBoardSubCode);  // firmware 1.2
        float level = 0;
        EXPECT_EQ(KZ_S_OK, c->GetOnBoardMonitorLevel(&level));
        EXPECT_EQ(0.6f, level);
    });
}

}  // namespace
