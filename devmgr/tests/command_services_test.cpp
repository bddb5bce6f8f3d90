// The command services against a simulated device through the whole stack:
// the device manager and the control in a 32- or 64-bit program, the tunnel
// (current driver) or the device proxy (a driver before 2.8.9a), the audio
// driver and the simulated Velloq Sorrel. One table of calls with the result
// each road answers; the operations the proxy's client does not carry answer
// KZ_E_NOTIMPL there.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "devmgr/tests/support/command_services.h"
#include "devmgr/tests/support/devmgr_machine.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_engine_message.h"

namespace {

// Every road plugs this one model, and the checks below read its raw configuration values through
// RawConfigValue, so the expected numbers follow whatever that model reports.
constexpr std::uint16_t kModel = KZ_PID_VELLOQ_SORREL;

// Copies the float's four bytes into a word, so an engine message can carry a float value; memcpy
// keeps this within defined behaviour, where a pointer cast would not be.
std::uint32_t FloatBits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The engine's stage-gain message for the first output stage; the engine refuses a gain that
// is not a number, so its answer shows the value arrived.
const std::uint32_t kStageGainWord = KzMakeMessageWord(0, KZ_ENGINE_MSG_SET_STAGE_GAIN, 0);
// Sent as a stage-gain value the engine refuses, so a KZ_ENGINE_ERR_BAD_VALUE answer proves the
// value reached the engine and was not dropped on the way.
const std::uint32_t kNaNBits = 0x7FC00000u;

// A message list of `count` stage-gain messages, the last one not a number, in the form the
// road reads: packed from a 32-bit program on the tunnel, else the 16-byte form.
std::vector<std::uint8_t> StageGainList(bool packed, std::uint32_t count) {
    // Bytes are appended in host order; the roads read them as native words.
    std::vector<std::uint8_t> list;
    auto put = [&](std::uint32_t word) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&word);
        list.insert(list.end(), bytes, bytes + 4);
    };
    // Header: list word and count, each padded with a zero word in the 16-byte form. The header is
    // 8 bytes packed and 16 otherwise, and each message likewise; 70 messages give 8 + 560 = 568
    // packed or 16 + 1120 = 1136 bytes.
    const std::uint32_t listWord = KzMakeMessageWord(0, KZ_LIST_KIND_MESSAGES, 0);
    if (packed) {
        put(listWord);
        put(count);
    } else {
        put(listWord);
        put(0);
        put(count);
        put(0);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Only the last message is not a number, so the engine's bad-value answer shows the list
        // arrived whole, through its final entry.
        const std::uint32_t value = i + 1 == count ? kNaNBits : FloatBits(0.5f);
        put(kStageGainWord);
        if (!packed) {
            put(0);
        }
        put(value);
        if (!packed) {
            put(0);
        }
    }
    return list;
}

// Handed to every Call. machine and held are references into the test body, which must outlive the
// loop over Calls(); proxy and wordSize let an entry adapt its checks to the road.
struct World {
    DevMgrMachine& machine;
    KzSimUsbDevice* device;
    HeldServices& held;
    bool proxy;
    unsigned wordSize;
};

// One row of the table: name tags failures through SCOPED_TRACE, and call runs its own setup and
// inline checks, then returns the result compared with the tunnel or proxy column.
struct Call {
    const char* name;
    std::function<std::uint32_t(World&)> call;
    std::uint32_t tunnel;  // the result on the tunnel
    std::uint32_t proxy;   // the result through the proxy
};

// Expected proxy result for operations the proxy's client does not carry.
constexpr std::uint32_t kNotOnProxy = KZ_E_NOTIMPL;

// Built once on first use. The entries run in order against one device and one set of held
// services, so any entry that changes device or lock state puts it back before returning.
const std::vector<Call>& Calls() {
    static const std::vector<Call> calls = {
        // --- device memory and firmware -----------------------------------------------------
        {"FirmwareVersionAndStatus",
         [](World& w) {
             // Seeds both values on the simulated device so the two reads have known answers; only
             // the version call's result goes to the table.
             w.device->SetFirmwareStatus(0x0217, 0x5A);
             std::uint16_t version = 0;
             std::uint8_t status = 0;
             const std::uint32_t r = w.held.torvel->GetFirmwareVersion(&version);
             EXPECT_EQ(w.held.torvel->GetFirmwareStatus(&status), 0u);
             EXPECT_EQ(version, 0x0217);
             EXPECT_EQ(status, 0x5A);
             return r;
         },
         0, 0},
        {"MemoryWriteReachesTheDevice",
         [](World& w) {
             const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
             std::uint32_t length = 8;
             // length is in/out: it asks for 8 bytes and must still say 8 afterwards, and the
             // device's own memory must hold the same bytes.
             const std::uint32_t r = w.held.torvel->WriteMemory(0x1230, data, &length);
             EXPECT_EQ(length, 8u);
             EXPECT_EQ(w.device->ReadMemory(0x1230, 8), std::vector<std::uint8_t>(data, data + 8));
             return r;
         },
         0, 0},
        {"MemoryReadFromTheDevice",
         [](World& w) {
             const std::uint8_t data[5] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4};
             w.device->WriteMemory(0x4400, data);
             std::uint8_t read[8] = {};
             std::uint32_t length = 5;
             // Five bytes are read into a zeroed eight-byte buffer; read[5] staying 0 shows the
             // read stopped at the asked length.
             const std::uint32_t r = w.held.torvel->ReadMemory(0x4400, read, &length);
             EXPECT_EQ(length, 5u);
             EXPECT_EQ(std::vector<std::uint8_t>(read, read + 5),
                       std::vector<std::uint8_t>(data, data + 5));
             EXPECT_EQ(read[5], 0);  // nothing beyond what was asked for
             return r;
         },
         0, 0},
        {"MemoryReadOfNineBytes",
         [](World& w) {
             std::uint8_t read[16] = {};
             std::uint32_t length = 9;
             // Nine bytes are refused on both roads, while the eight-byte write above succeeds.
             return w.held.torvel->ReadMemory(0, read, &length);
         },
         KZ_E_INVALIDARG, KZ_E_INVALIDARG},
        {"MemoryWriteTheDeviceFails",
         [](World& w) {
             // The device fails only around this one write and is reset before return, so later
             // entries see a working device.
             w.device->SetSequenceFails(true);
             const std::uint8_t data[2] = {1, 2};
             std::uint32_t length = 2;
             const std::uint32_t r = w.held.torvel->WriteMemory(0x10, data, &length);
             w.device->SetSequenceFails(false);
             return r;
         },
         KZ_E_MEMORY_WRITE, KZ_E_MEMORY_WRITE},
        {"SerialNumberText",
         [](World& w) {
             // Stored least significant byte first; the text is the 32-bit value in hex, so 78 56
             // 34 12 gives "12345678", and the initial "junk" must be fully replaced.
             const std::uint8_t serial[4] = {0x78, 0x56, 0x34, 0x12};
             w.device->WriteMemory(0x80D0, serial);
             char text[16] = "junk";
             const std::uint32_t r = w.held.Control()->GetESNString(text);
             EXPECT_STREQ(text, "12345678");
             return r;
         },
         0, 0},
        {"DeviceWordA",
         [](World& w) {
             std::uint16_t value = 0xFFFF;
             return w.held.torvel->GetDeviceWordA(&value);
         },
         0, kNotOnProxy},

        // --- audio settings -----------------------------------------------------------------
        {"PacketsPerTransferRoundTrip",
         [](World& w) {
             // Writes 3 and reads it back on both roads.
             std::uint32_t ppu = 0;
             EXPECT_EQ(w.held.audio->SetPPU(3), 0u);
             const std::uint32_t r = w.held.audio->GetPPU(&ppu);
             EXPECT_EQ(ppu, 3u);
             return r;
         },
         0, 0},
        {"PacketsPerTransferOutOfRange", [](World& w) { return w.held.audio->SetPPU(21); },
         KZ_E_DEVICE_COMMAND, KZ_E_DEVICE_COMMAND},
        {"FormatAndLatency",
         [](World& w) {
             KzAudioFormat format{};
             EXPECT_EQ(w.held.audio->GetAudioFormat(&format), 0u);
             // Rate and depth must match the model's raw configuration; a frame is two channels,
             // so 16 bits give 4 bytes and otherwise 3 bytes per sample give 6.
             EXPECT_EQ(format.sampleRate, static_cast<float>(RawConfigValue(kModel, 0x8B)));
             EXPECT_EQ(format.bitsPerSample, RawConfigValue(kModel, 0x8C));
             EXPECT_EQ(format.channels, 2u);
             EXPECT_EQ(format.bytesPerFrame, format.bitsPerSample == 16 ? 4u : 6u);
             float latency = 0;
             const std::uint32_t r = w.held.audio->GetLatencyForPPU(2, &latency);
             // The expected latency for two packets per transfer depends only on the sample rate.
             EXPECT_FLOAT_EQ(latency, format.sampleRate == 44100.0f ? 9.383f : 9.268f);
             return r;
         },
         0, 0},
        {"DefaultFormatRoundTrip",
         [](World& w) {
             const KzAudioFormat wanted = KzMakeAudioFormat(44100.0f, 16);
             const std::uint32_t r = w.held.audio->SetDefaultAudioFormat(&wanted);
             KzAudioFormat read{};
             // The read-back runs only when the set succeeded, so the proxy's KZ_E_NOTIMPL skips
             // it.
             if (r == 0) {
                 EXPECT_EQ(w.held.audio->GetDefaultAudioFormat(&read), 0u);
                 EXPECT_EQ(read.sampleRate, 44100.0f);
                 EXPECT_EQ(read.bitsPerSample, 16u);
                 EXPECT_EQ(read.bytesPerFrame, 4u);
                 EXPECT_EQ(read.reserved1, 1u);
                 EXPECT_EQ(read.reserved2, 1u);
             }
             return r;
         },
         0, kNotOnProxy},
        {"DefaultRateWithoutAWholeNumber",
         [](World& w) {
             // An infinite rate has no whole number, so the tunnel refuses it before anything is
             // sent.
             const KzAudioFormat wanted =
                 KzMakeAudioFormat(std::numeric_limits<float>::infinity(), 16);
             return w.held.audio->SetDefaultAudioFormat(&wanted);
         },
         KZ_E_INVALIDARG, kNotOnProxy},
        {"FormatLockRoundTrip",
         [](World& w) {
             std::uint8_t on = 0;
             const std::uint32_t r = w.held.audio->SetForceFormat(1);
             if (r == 0) {
                 EXPECT_EQ(w.held.audio->GetForceFormat(&on), 0u);
                 EXPECT_EQ(on, 1);
                 // Unlocks the format again so later entries are not held to it.
                 EXPECT_EQ(w.held.audio->SetForceFormat(0), 0u);
             }
             return r;
         },
         0, kNotOnProxy},
        {"StreamStartAndStop",
         [](World& w) {
             // Starts at 9 so that a read which writes nothing is caught.
             std::uint8_t active = 9;
             EXPECT_EQ(w.held.audio->StartStreaming(0, 0), 0u);
             // Start, load and stop must succeed on both roads; only the stream-state read
             // differs, and the final read's result is what the table compares.
             if (!w.proxy) {
                 EXPECT_EQ(w.held.audio->GetStreamState(&active), 0u);
                 EXPECT_EQ(active, 1);
             }
             // Streams for 200 ms so the load reading has something to measure.
             KzRunForMs(200);
             float load = -1;
             EXPECT_EQ(w.held.audio->GetLoadPercent(&load), 0u);
             EXPECT_GE(load, 0.0f);
             EXPECT_LE(load, 100.0f);
             EXPECT_EQ(w.held.audio->StopStreaming(), 0u);
             return w.held.audio->GetStreamState(&active);
         },
         0, kNotOnProxy},
        {"GainPairOfBankD",
         [](World& w) {
             // Bank selector 1 of SetGainPair lands in bank D; gains are stored as dB times 65535,
             // so -6 dB becomes -393210 and 0 dB becomes 0.
             const std::uint32_t r = w.held.audio->SetGainPair(-6.0f, 0.0f, 1);
             EXPECT_EQ(static_cast<std::int32_t>(RawConfigValue(kModel, KZ_SUB_GET_BANK_D_GAIN_L)),
                       -6 * 65535);
             EXPECT_EQ(RawConfigValue(kModel, KZ_SUB_GET_BANK_D_GAIN_R), 0u);
             return r;
         },
         0, 0},
        {"GainPairAboveZeroSendsNothing",
         [](World& w) {
             // A positive right gain is refused, and bank C's stored left gain is compared before
             // and after to show nothing was sent.
             const std::uint32_t before = RawConfigValue(kModel, KZ_SUB_GET_BANK_C_GAIN_L);
             const std::uint32_t r = w.held.audio->SetGainPair(-6.0f, 0.5f, 0);
             EXPECT_EQ(RawConfigValue(kModel, KZ_SUB_GET_BANK_C_GAIN_L), before);
             return r;
         },
         KZ_E_NOTIMPL, KZ_E_NOTIMPL},
        {"GainPairNotANumber",
         [](World& w) {
             return w.held.audio->SetGainPair(std::numeric_limits<float>::quiet_NaN(), -1.0f, 0);
         },
         KZ_E_INVALIDARG, KZ_E_INVALIDARG},
        {"GainPairMinusInfinity",
         [](World& w) {
             return w.held.audio->SetGainPairAB(-std::numeric_limits<float>::infinity(), -1.0f, 0);
         },
         KZ_E_INVALIDARG, KZ_E_INVALIDARG},
        {"GainPairOfBankB",
         [](World& w) {
             // Bank B through the AB form: -3 × 65535 = -196605, and -1.5 × 65535 = -98302.5 is
             // stored as -98302.
             const std::uint32_t r = w.held.audio->SetGainPairAB(-3.0f, -1.5f, 1);
             EXPECT_EQ(static_cast<std::int32_t>(RawConfigValue(kModel, KZ_SUB_GET_BANK_B_GAIN_L)),
                       -196605);
             EXPECT_EQ(static_cast<std::int32_t>(RawConfigValue(kModel, KZ_SUB_GET_BANK_B_GAIN_R)),
                       -98302);
             return r;
         },
         0, 0},
        {"BoostOfBankD",
         [](World& w) {
             std::uint8_t on = 0;
             EXPECT_EQ(w.held.audio->SetBoost(1, 1), 0u);
             const std::uint32_t r = w.held.audio->GetBoost(&on, 1);
             EXPECT_EQ(on, 1);
             return r;
         },
         0, 0},
        {"BoostOfTheCapturePair",
         [](World& w) {
             // The AB form's boost with selector 0 lands in the capture boost value.
             const std::uint32_t r = w.held.audio->SetBoostAB(1, 0);
             EXPECT_EQ(RawConfigValue(kModel, KZ_SUB_GET_CAPTURE_BOOST), 1u);
             return r;
         },
         0, 0},
        {"MuteOfBankC",
         [](World& w) {
             const std::uint32_t r = w.held.audio->SetMute(1, 0);
             EXPECT_EQ(RawConfigValue(kModel, KZ_SUB_GET_BANK_C_MUTE), 1u);
             return r;
         },
         0, 0},

        // --- signal processor ---------------------------------------------------------------
        {"EngineVersion",
         [](World& w) {
             // Words at or above the threshold are taken as a whole version value; lower ones are
             // split into four bytes, so 0x01020304 becomes parts 1, 2, 3, 4 with a fifth part 0.
             const std::uint32_t word = RawConfigValue(kModel, KZ_SUB_GET_ENGINE_VERSION);
             const KzVersion version = w.held.sp->GetVersion();
             const KzVersion expected =
                 word >= 0x2500000u ? KzVersion(word)
                                    : KzVersion::FromParts(word >> 24, word >> 16 & 0xFF,
                                                           word >> 8 & 0xFF, word & 0xFF, 0);
             EXPECT_EQ(version, expected);
             EXPECT_NE(version.Value(), 0u);
             // All checks are inline, so both columns expect 0; the non-zero check shows some
             // version was read.
             return 0u;
         },
         0, 0},
        {"EngineWriteCarriesItsValue",
         [](World& w) { return w.held.sp->Write(kStageGainWord, kNaNBits); },
         KZ_ENGINE_ERR_BAD_VALUE, KZ_ENGINE_ERR_BAD_VALUE},
        {"EngineWriteOfAGain",
         [](World& w) { return w.held.sp->Write(kStageGainWord, FloatBits(0.5f)); }, KZ_ENGINE_OK,
         KZ_ENGINE_OK},
        {"EngineListLongerThanTheRecordsArea",
         [](World& w) {
             // The same rule as StageGainList: the packed form only on the tunnel from a 32-bit
             // program.
             const bool packed = !w.proxy && w.wordSize == 32;
             const std::vector<std::uint8_t> list = StageGainList(packed, 70);
             EXPECT_GT(list.size(), 512u);
             return w.held.sp->WriteBlock(list.data(), static_cast<std::uint32_t>(list.size()));
         },
         KZ_ENGINE_ERR_BAD_VALUE, KZ_ENGINE_ERR_BAD_VALUE},
        {"EngineBlockWithoutBytes", [](World& w) { return w.held.sp->WriteBlock(nullptr, 8); },
         KZ_E_INVALIDARG, KZ_E_INVALIDARG},

        // --- desktop-interface configuration ------------------------------------------------
        {"InputSelection",
         [](World& w) {
             // The stored configuration is checked on both roads; reading the selection back is
             // done only on the tunnel, whose client carries it.
             const std::uint32_t r = w.held.config->SelectInput(3);
             std::uint8_t input = 0;
             if (!w.proxy) {
                 EXPECT_EQ(w.held.config->GetSelectedInput(&input), 0u);
                 EXPECT_EQ(input, 3);
             }
             EXPECT_EQ(RawConfigValue(kModel, KZ_SUB_GET_SELECTED_INPUT), 3u);
             return r;
         },
         0, 0},
        {"SelectedInputRead",
         [](World& w) {
             std::uint8_t input = 0;
             return w.held.config->GetSelectedInput(&input);
         },
         0, kNotOnProxy},
        {"SwitchBReachesTheDevice",
         [](World& w) {
             const std::uint32_t r = w.held.config->SetSwitchB(1);
             // Any value other than -1 shows the switch request reached the device.
             EXPECT_NE(w.device->ControlValue(0x01, 0x05), -1);
             return r;
         },
         0, 0},
        {"SwitchA", [](World& w) { return w.held.config->SetSwitchA(0); }, 0, kNotOnProxy},
        {"HardwareMeters", [](World& w) { return w.held.config->SelectHardwareMeters(14, 15); }, 0,
         0},
        {"HardwareMeterOutOfRange",
         [](World& w) { return w.held.config->SelectHardwareMeters(30, 0); }, KZ_E_DEVICE_COMMAND,
         KZ_E_DEVICE_COMMAND},
        {"MonitorLevelIsNotServedByThisDriver",
         [](World& w) {
             std::uint8_t level[2] = {};
             return w.held.config->GetMonitorLevel(level);
         },
         KZ_E_DEVICE_COMMAND, kNotOnProxy},

        // --- event records ------------------------------------------------------------------
        {"EventRecordsRoundTrip",
         [](World& w) {
             std::uint8_t record[KZ_EVMAP_ENTRY_BYTES] = {1, 0, 0, 0, 3, 0, 0, 0, 0x90, 0x40, 0x7F};
             std::uint8_t block[KZ_EVMAP_ENTRY_BYTES] = {1, 0, 0, 0, 2, 0, 0, 0, 0xC0, 0x05};
             // A record in slot 7 and a block in slot 9 must each read back byte for byte; the
             // read-backs run only when the first set succeeded.
             const std::uint32_t r = w.held.kev->SetRecord(7, record);
             if (r == 0) {
                 std::uint8_t read[KZ_EVMAP_ENTRY_BYTES] = {};
                 EXPECT_EQ(w.held.kev->GetRecord(7, read), 0u);
                 EXPECT_EQ(std::memcmp(read, record, sizeof read), 0);
                 EXPECT_EQ(w.held.kev->SetBlock(9, block), 0u);
                 EXPECT_EQ(w.held.kev->GetBlock(9, read), 0u);
                 EXPECT_EQ(std::memcmp(read, block, sizeof read), 0);
             }
             return r;
         },
         0, kNotOnProxy},
        {"EventRecordPastTheMap",
         [](World& w) {
             std::uint8_t read[KZ_EVMAP_ENTRY_BYTES] = {};
             // KZ_EVMAP_ENTRIES is one past the last valid slot.
             return w.held.kev->GetRecord(KZ_EVMAP_ENTRIES, read);
         },
         KZ_E_DEVICE_COMMAND, kNotOnProxy},
    };
    return calls;
}

using Road = std::tuple<unsigned, bool>;  // word size, through the proxy

class CommandServices : public ::testing::TestWithParam<Road> {};

// Proxy roads install the older driver before plugging, so the control must be a KzBrenControl
// exactly when proxy is set; the five held services must share one open.
TEST_P(CommandServices, EveryOperationAnswersAsItsRoadServesIt) {
    const auto [wordSize, proxy] = GetParam();
    DevMgrMachine machine(wordSize, proxy);
    if (proxy) {
        machine.InstallOlderDriver();
    }
    KzSimUsbDevice* device = machine.Plug(kModel);
    HeldServices held;
    ASSERT_TRUE(held.Acquire());
    ASSERT_NE(held.Control(), nullptr);
    EXPECT_EQ(dynamic_cast<KzBrenControl*>(held.Control()) != nullptr, proxy);
    ASSERT_NE(held.torvel, nullptr);
    ASSERT_NE(held.audio, nullptr);
    ASSERT_NE(held.sp, nullptr);
    ASSERT_NE(held.config, nullptr);
    ASSERT_NE(held.kev, nullptr);
    // The five services share one open client.
    EXPECT_EQ(held.Control()->OpenCount(), 5);
    World world{machine, device, held, proxy, wordSize};
    for (const Call& call : Calls()) {
        SCOPED_TRACE(call.name);
        // Each road compares the call's result against its own column.
        EXPECT_EQ(call.call(world), proxy ? call.proxy : call.tunnel) << call.name;
    }
    held.Release();
}

// Gives names such as "Tunnel32" or "Proxy64".
std::string RoadName(const ::testing::TestParamInfo<Road>& info) {
    return (std::get<1>(info.param) ? "Proxy" : "Tunnel") + std::to_string(std::get<0>(info.param));
}

// Four roads: 32- and 64-bit programs, each through the tunnel and through the proxy.
INSTANTIATE_TEST_SUITE_P(Roads, CommandServices,
                         ::testing::Combine(::testing::Values(32u, 64u), ::testing::Bool()),
                         RoadName);

}  // namespace
