// Legacy requests on both roads (the tunnel's KzRunLegacyCommand and the proxy's command
// interface): reply lengths and statuses of the command table, the short-buffer forms, unknown
// commands (refused on the tunnel, done on the proxy road), the vendor passthrough one at a time,
// the vendor memory requests checked against the request's room, bank E's gets without the bank
// and the hardware meters' source selection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/audio/channel_gain_bank.h"
#include "kernel/driver/meters/kz_level_meters.h"
#include "kernel/driver/tests/support/command_irp.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/kernel/machine_thread.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_legacy_request.h"
#include "shared/kz_version.h"

// Test names and parameters print the road a request takes by its name.
void PrintTo(KzLegacyRoad road, std::ostream* os) {
    *os << (road == KzLegacyRoad::Tunnel ? "tunnel" : "proxy");
}

namespace {

struct Case {
    const char* name;
    std::vector<std::uint8_t> head;  // the first bytes; the rest of the buffer is zero
    ULONG length;
    NTSTATUS tunnelStatus;
    ULONG tunnelReply;
    NTSTATUS proxyStatus;
    ULONG proxyReply;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"Nop", {KZ_CMD_NOP}, 8, STATUS_SUCCESS, 8, STATUS_SUCCESS, 8},
    {"BuildDateWhole", {KZ_CMD_BUILD_DATE}, 25, STATUS_SUCCESS, 25, STATUS_SUCCESS, 25},
    {"BuildDateTwelveBytes", {KZ_CMD_BUILD_DATE}, 12, STATUS_SUCCESS, 8, STATUS_SUCCESS, 8},
    {"BuildDateUnderEight", {KZ_CMD_BUILD_DATE}, 7, STATUS_SUCCESS, 8, STATUS_SUCCESS, 7},
    {"Statistics", {KZ_CMD_STATISTICS}, 300, STATUS_SUCCESS, 300, STATUS_SUCCESS, 300},
    {"StatisticsShort", {KZ_CMD_STATISTICS}, 299, STATUS_SUCCESS, 300, STATUS_SUCCESS, 299},
    {"Version", {KZ_CMD_VERSION}, 8, STATUS_SUCCESS, 8, STATUS_SUCCESS, 8},
    {"CaptureShort",
     {KZ_CMD_CAPTURE, KZ_SUB_CAPTURE_ENGINE},
     64,
     STATUS_INVALID_PARAMETER,
     0,
     STATUS_INVALID_PARAMETER,
     0},
    {"EngineActive31",
     {KZ_CMD_CONFIG, KZ_SUB_SET_ENGINE_ACTIVE, 0, 0, 31},
     8,
     STATUS_UNSUCCESSFUL,
     0,
     STATUS_UNSUCCESSFUL,
     0},
    {"UnknownSub", {KZ_CMD_CONFIG, 0x01}, 8, STATUS_NOT_IMPLEMENTED, 0, STATUS_NOT_IMPLEMENTED, 0},
    {"StateAIsTunnelOnly",
     {KZ_CMD_EVENT_MAP, KZ_EVMAP_GET_STATE_A},
     8,
     STATUS_SUCCESS,
     8,
     STATUS_SUCCESS,
     8},
    {"EventMapReadUnder272Bytes",
     {KZ_CMD_EVENT_MAP, KZ_EVMAP_READ_PRIMARY},
     271,
     STATUS_UNSUCCESSFUL,
     8,
     STATUS_UNSUCCESSFUL,
     8},
    {"VendorReadPastTheBuffer",
     {KZ_CMD_VENDOR, KZ_VENDOR_READ_MEMORY, 0, 0, 200},
     64,
     STATUS_INVALID_PARAMETER,
     0,
     STATUS_INVALID_PARAMETER,
     0},
    {"VendorWritePastTheBuffer",
     {KZ_CMD_VENDOR, KZ_VENDOR_WRITE_MEMORY, 0, 0, 9},
     16,
     STATUS_INVALID_PARAMETER,
     0,
     STATUS_INVALID_PARAMETER,
     0},
    {"EventMapControlSent",
     {KZ_CMD_EVENT_MAP, KZ_EVMAP_SEND_CONTROL, 0x05},
     8,
     STATUS_SUCCESS,
     0,
     STATUS_SUCCESS,
     0},
    // Unknown: refused on the tunnel, done (nothing) on the proxy road.
    {"UnknownCommand", {0x77}, 8, STATUS_INVALID_PARAMETER, 8, STATUS_SUCCESS, 8},
    // The status read answers in bytes 0 to 2: any buffer of 3 bytes or more takes it.
    {"VendorStatusInThreeBytes",
     {KZ_CMD_VENDOR, KZ_VENDOR_READ_STATUS},
     3,
     STATUS_SUCCESS,
     3,
     STATUS_SUCCESS,
     3},
    {"VendorStatusInSevenBytes",
     {KZ_CMD_VENDOR, KZ_VENDOR_READ_STATUS},
     7,
     STATUS_SUCCESS,
     3,
     STATUS_SUCCESS,
     3},
    {"VendorStatusInTwoBytes",
     {KZ_CMD_VENDOR, KZ_VENDOR_READ_STATUS},
     2,
     STATUS_BUFFER_TOO_SMALL,
     8,
     STATUS_BUFFER_TOO_SMALL,
     2},
    {"VendorControlInSevenBytes",
     {KZ_CMD_VENDOR, KZ_VENDOR_SEND_CONTROL, 0x05},
     7,
     STATUS_INVALID_PARAMETER,
     0,
     STATUS_INVALID_PARAMETER,
     0},
    // The format pairs with a format index of their own: the word size at +4, the rate at +8;
    // the reply length byte stays as sent either way.
    {"FormatPair24At48000",
     {KZ_CMD_CONFIG, KZ_SUB_SET_FORMAT, 0, 0x33, 24, 0, 0, 0, 0x80, 0xBB, 0, 0},
     12,
     STATUS_SUCCESS,
     0x33,
     STATUS_SUCCESS,
     12},
    {"FormatPair16At39062Refused",
     {KZ_CMD_CONFIG, KZ_SUB_SET_FORMAT, 0, 0x33, 16, 0, 0, 0, 0x96, 0x98, 0, 0},
     12,
     STATUS_INVALID_PARAMETER,
     0x33,
     STATUS_INVALID_PARAMETER,
     12},
    {"NoOperationKeepsTheLength",
     {KZ_CMD_CONFIG, 0xAC, 0, 0x21},
     8,
     STATUS_SUCCESS,
     0x21,
     STATUS_SUCCESS,
     8},
    {"NoOperationReplyZero",
     {KZ_CMD_CONFIG, 0x98, 0, 0x21},
     8,
     STATUS_SUCCESS,
     0,
     STATUS_SUCCESS,
     0},
    // Replies larger than the request are written only where they fit.
    {"OutputLevelsInEightBytes",
     {KZ_CMD_CONFIG, KZ_SUB_GET_OUTPUT_LEVELS},
     8,
     STATUS_SUCCESS,
     20,
     STATUS_SUCCESS,
     8},
    {"StreamTimingWhileIdle",
     {KZ_CMD_CONFIG, KZ_SUB_GET_STREAM_TIMING},
     16,
     STATUS_SUCCESS,
     16,
     STATUS_SUCCESS,
     16},
    // The mute of bank C is the u32 at +8: a 4-byte request mutes nothing and reads nothing past.
    {"BankCMuteInFourBytes",
     {KZ_CMD_CONFIG, KZ_SUB_SET_BANK_C_MUTE},
     4,
     STATUS_SUCCESS,
     0,
     STATUS_SUCCESS,
     0},
    {"HardwareMeterSourceOutOfRange",
     {KZ_CMD_CONFIG, KZ_SUB_SELECT_HW_METERS, 0, 0, 14, 30},
     8,
     STATUS_INVALID_PARAMETER,
     0,
     STATUS_INVALID_PARAMETER,
     0},
};

class LegacyCommandsTest : public UsbDeviceTest, public ::testing::WithParamInterface<Case> {};

// The proxy road: the command interface runs an IRP whose system buffer holds the request.
NTSTATUS RunOnProxy(KzUsbDevice* device, std::vector<std::uint8_t>& buffer, ULONG* information) {
    KzCommandPort* port = KzCreateCommandInterface(device);
    const auto size = static_cast<ULONG>(buffer.size());
    const NTSTATUS status = KzExecuteCommandIrp(*port, buffer.data(), size, size, information);
    delete port;
    return status;
}

TEST_P(LegacyCommandsTest, BothRoadsAnswerTheCommandTable) {
    const Case& c = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    std::vector<std::uint8_t> tunnel(c.length, 0);
    std::memcpy(tunnel.data(), c.head.data(), std::min<std::size_t>(c.head.size(), c.length));
    std::vector<std::uint8_t> proxy = tunnel;
    ULONG reply = 0;
    EXPECT_EQ(c.tunnelStatus, KzRunLegacyCommand(Device(), tunnel.data(), c.length, &reply));
    EXPECT_EQ(c.tunnelReply, reply);
    EXPECT_EQ(c.proxyStatus, RunOnProxy(Device(), proxy, &reply));
    EXPECT_EQ(c.proxyReply, reply);
    if (c.head[0] == KZ_CMD_VERSION) {
        std::uint32_t version;
        std::memcpy(&version, proxy.data() + 4, 4);
        EXPECT_EQ(version, 0x04010168u);
    }
    if (c.head[0] == KZ_CMD_VENDOR && c.head[1] == KZ_VENDOR_READ_STATUS && c.length >= 3) {
        // The simulated unit's firmware 1.04 in state 1, version low byte first.
        for (const std::vector<std::uint8_t>* reply : {&tunnel, &proxy}) {
            EXPECT_EQ((std::vector<std::uint8_t>{0x04, 0x01, 0x01}),
                      std::vector<std::uint8_t>(reply->begin(), reply->begin() + 3));
        }
    }
    if (c.head[0] == KZ_CMD_BUILD_DATE && c.length >= 8) {
        const std::string text(reinterpret_cast<const char*>(tunnel.data()),
                               c.length >= 25 ? 23 : 8);
        EXPECT_EQ(text.substr(0, 3), std::string(__DATE__).substr(0, 3));
        if (c.length >= 25) {
            EXPECT_EQ(text.substr(11, 4), " at ");
            EXPECT_EQ(tunnel[23], '\n');
            EXPECT_EQ(tunnel[24], '\0');
        }
    }
    FinishClean();
}

INSTANTIATE_TEST_SUITE_P(Commands, LegacyCommandsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A configuration set and the get that reads it back, on each road.
struct ConfigCase {
    const char* name;
    std::uint8_t setSub;
    std::uint32_t value;   // the u32 at +4
    std::uint32_t value2;  // the u32 at +8
    NTSTATUS setStatus;
    std::uint8_t getSub;
    std::uint32_t expected;
};

void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::uint32_t kDb = 0x10000;

const ConfigCase kConfigCases[] = {
    {"PpuZeroStoresOne", KZ_SUB_SET_PPU, 0, 0, STATUS_SUCCESS, KZ_SUB_GET_PPU, 1},
    {"PpuNineStoresSix", KZ_SUB_SET_PPU, 9, 0, STATUS_SUCCESS, KZ_SUB_GET_PPU, 6},
    {"UrbModeOutOnly", KZ_SUB_SET_URB_MODE, 1, 0, STATUS_SUCCESS, KZ_SUB_GET_URB_MODE, 1},
    {"UrbModeThreeRefused", KZ_SUB_SET_URB_MODE, 3, 0, STATUS_UNSUCCESSFUL, KZ_SUB_GET_URB_MODE, 2},
    {"StreamFlagAOff", KZ_SUB_SET_STREAM_FLAG_A, 0, 0, STATUS_SUCCESS, KZ_SUB_GET_STREAM_FLAG_A, 0},
    {"StreamFlagBTwoRefused", KZ_SUB_SET_STREAM_FLAG_B, 2, 0, STATUS_UNSUCCESSFUL,
     KZ_SUB_GET_STREAM_FLAG_B, 0},
    {"OutputGainHeldAtZeroDb", KZ_SUB_SET_OUTPUT_GAIN_R, 3 * kDb, 0, STATUS_SUCCESS,
     KZ_SUB_GET_OUTPUT_GAIN_R, 0},
    {"OutputGainHeldAtMinus64Db", KZ_SUB_SET_OUTPUT_GAIN_L, static_cast<std::uint32_t>(-70 * kDb),
     0, STATUS_SUCCESS, KZ_SUB_GET_OUTPUT_GAIN_L, static_cast<std::uint32_t>(-64 * kDb)},
    {"BankBGain", KZ_SUB_SET_BANK_B_GAIN_R, static_cast<std::uint32_t>(-6 * kDb), 0, STATUS_SUCCESS,
     KZ_SUB_GET_BANK_B_GAIN_R, static_cast<std::uint32_t>(-6 * kDb)},
    {"BankCGain", KZ_SUB_SET_BANK_C_GAIN_L, 2 * kDb, 0, STATUS_SUCCESS, KZ_SUB_GET_BANK_C_GAIN_L,
     2 * kDb},
    {"BankDGain", KZ_SUB_SET_BANK_D_GAIN_R, static_cast<std::uint32_t>(-1), 0, STATUS_SUCCESS,
     KZ_SUB_GET_BANK_D_GAIN_R, static_cast<std::uint32_t>(-1)},
    {"BankCMuteAtPlusEight", KZ_SUB_SET_BANK_C_MUTE, 0, 1, STATUS_SUCCESS, KZ_SUB_GET_BANK_C_MUTE,
     1},
    {"BankDMuteAtPlusEight", KZ_SUB_SET_BANK_D_MUTE, 0, 1, STATUS_SUCCESS, KZ_SUB_GET_BANK_D_MUTE,
     1},
    {"BankBBoost", KZ_SUB_SET_BANK_B_BOOST, 1, 0, STATUS_SUCCESS, KZ_SUB_GET_BANK_B_BOOST, 1},
    {"BankCBoost", KZ_SUB_SET_BANK_C_BOOST, 1, 0, STATUS_SUCCESS, KZ_SUB_GET_BANK_C_BOOST, 1},
    {"BankDBoost", KZ_SUB_SET_BANK_D_BOOST, 1, 0, STATUS_SUCCESS, KZ_SUB_GET_BANK_D_BOOST, 1},
    {"EngineSwitch", KZ_SUB_SET_ENGINE_SWITCH, 1, 0, STATUS_SUCCESS, KZ_SUB_GET_ENGINE_SWITCH, 1},
    {"EngineSwitchTwoRefused", KZ_SUB_SET_ENGINE_SWITCH, 2, 0, STATUS_UNSUCCESSFUL,
     KZ_SUB_GET_ENGINE_SWITCH, 0},
    {"DefaultSampleRate", KZ_SUB_SET_DEFAULT_SAMPLE_RATE, 48000, 0, STATUS_SUCCESS,
     KZ_SUB_GET_DEFAULT_SAMPLE_RATE, 48000},
    {"FormatLockAnyNonZero", KZ_SUB_SET_FORMAT_LOCK, 7, 0, STATUS_SUCCESS, KZ_SUB_GET_FORMAT_LOCK,
     1},
    {"DefaultWordSize", KZ_SUB_SET_DEFAULT_WORD_SIZE, 24, 0, STATUS_SUCCESS,
     KZ_SUB_GET_DEFAULT_WORD_SIZE, 24},
    // Plain reads of a started full-speed device (the set is one that does nothing).
    {"StartOffsetFullSpeed", 0x13, 0, 0, STATUS_SUCCESS, KZ_SUB_GET_START_OFFSET, 50},
    {"EngineVersion", 0x18, 0, 0, STATUS_SUCCESS, KZ_SUB_GET_ENGINE_VERSION, 0x0270006B},
    {"StreamFlagAStartsOn", 0x19, 0, 0, STATUS_SUCCESS, KZ_SUB_GET_STREAM_FLAG_A, 1},
    {"StreamIdle", 0x19, 0, 0, STATUS_SUCCESS, KZ_SUB_GET_STREAM_ACTIVE, 0},
};

using ConfigParam = std::tuple<ConfigCase, KzLegacyRoad>;
class ConfigRoadTest : public UsbDeviceTest, public ::testing::WithParamInterface<KzLegacyRoad> {};
class ConfigCommandsTest : public UsbDeviceTest,
                           public ::testing::WithParamInterface<ConfigParam> {};

// Runs a request on the road under test; answers the status and the reply length.
NTSTATUS RunOn(KzLegacyRoad road, KzUsbDevice* device, std::vector<std::uint8_t>& buffer,
               ULONG* reply) {
    if (road == KzLegacyRoad::Proxy) {
        return RunOnProxy(device, buffer, reply);
    }
    return KzRunLegacyCommand(device, buffer.data(), static_cast<ULONG>(buffer.size()), reply);
}

std::vector<std::uint8_t> ConfigRequest(std::uint8_t sub, std::uint32_t value,
                                        std::uint32_t value2) {
    std::vector<std::uint8_t> request(12, 0);
    request[0] = KZ_CMD_CONFIG;
    request[1] = sub;
    request[3] = 0x55;
    std::memcpy(request.data() + 4, &value, 4);
    std::memcpy(request.data() + 8, &value2, 4);
    return request;
}

TEST_P(ConfigCommandsTest, ASetIsReadBackByItsGet) {
    const auto& [c, road] = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    std::vector<std::uint8_t> set = ConfigRequest(c.setSub, c.value, c.value2);
    ULONG reply = 99;
    EXPECT_EQ(c.setStatus, RunOn(road, Device(), set, &reply));
    EXPECT_EQ(0u, reply);  // a set answers with no reply, a refusal too
    std::vector<std::uint8_t> get = ConfigRequest(c.getSub, 0xEEEEEEEE, 0);
    EXPECT_EQ(STATUS_SUCCESS, RunOn(road, Device(), get, &reply));
    EXPECT_EQ(8u, reply);
    std::uint32_t answer;
    std::memcpy(&answer, get.data() + 4, 4);
    EXPECT_EQ(c.expected, answer);
    if (c.setSub == KZ_SUB_SET_PPU) {
        EXPECT_EQ(c.expected, KzStatisticsRead(KzStatPpu));
    }
    FinishClean();
}

INSTANTIATE_TEST_SUITE_P(Config, ConfigCommandsTest,
                         ::testing::Combine(::testing::ValuesIn(kConfigCases),
                                            ::testing::Values(KzLegacyRoad::Tunnel,
                                                              KzLegacyRoad::Proxy)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == KzLegacyRoad::Tunnel ? "OnTunnel"
                                                                                     : "OnProxy");
                         });

// The hardware meters show the two level-meter entries the request names, from either road; a
// pair with an entry of 30 or more is refused and leaves the pair as it was.
TEST_P(ConfigRoadTest, SelectingTheHardwareMeterSourcesSelectsThemOnTheLevelMeters) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    KzLevelMeters* meters = Device()->StreamEngine()->LevelMeters();
    ASSERT_NE(nullptr, meters);
    struct Pick {
        std::uint8_t left, right;
        NTSTATUS status;
        std::uint16_t sources;  // what the meters show afterwards (low byte: the first)
    };
    for (const Pick& pick :
         {Pick{6, 7, STATUS_SUCCESS, 0x0706}, Pick{29, 0, STATUS_SUCCESS, 0x001D},
          Pick{14, 30, STATUS_INVALID_PARAMETER, 0x001D}}) {
        std::vector<std::uint8_t> request = ConfigRequest(KZ_SUB_SELECT_HW_METERS, 0, 0);
        request[4] = pick.left;
        request[5] = pick.right;
        ULONG reply = 99;
        EXPECT_EQ(pick.status, RunOn(GetParam(), Device(), request, &reply));
        EXPECT_EQ(0u, reply);
        EXPECT_EQ(pick.sources, meters->GetSources()) << int(pick.left) << " " << int(pick.right);
    }
    FinishClean();
}

// A device whose output bank E could not be built (no smoothers) answers 0 to its gets, whatever
// the sets stored.
TEST_P(ConfigRoadTest, BankEGetsAnswerZeroWithoutTheBank) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    ULONG reply = 0;
    for (auto [sub, value] :
         {std::pair{KZ_SUB_SET_OUTPUT_MUTE, 1u},
          std::pair{KZ_SUB_SET_OUTPUT_GAIN_L, static_cast<std::uint32_t>(-kDb)},
          std::pair{KZ_SUB_SET_OUTPUT_GAIN_R, static_cast<std::uint32_t>(-2 * kDb)}}) {
        std::vector<std::uint8_t> set = ConfigRequest(sub, value, 0);
        ASSERT_EQ(STATUS_SUCCESS, RunOn(GetParam(), Device(), set, &reply));
    }
    auto get = [&](std::uint8_t sub) {
        std::vector<std::uint8_t> request = ConfigRequest(sub, 0xEEEEEEEE, 0);
        EXPECT_EQ(STATUS_SUCCESS, RunOn(GetParam(), Device(), request, &reply));
        EXPECT_EQ(8u, reply);
        std::uint32_t answer;
        std::memcpy(&answer, request.data() + 4, 4);
        return answer;
    };
    EXPECT_EQ(1u, get(KZ_SUB_GET_OUTPUT_MUTE));
    EXPECT_EQ(static_cast<std::uint32_t>(-2 * kDb), get(KZ_SUB_GET_OUTPUT_GAIN_R));
    Device()->StreamEngine()->Bank(KZ_BANK_OUTPUT_E)->Release();
    for (std::uint8_t sub :
         {KZ_SUB_GET_OUTPUT_MUTE, KZ_SUB_GET_OUTPUT_GAIN_L, KZ_SUB_GET_OUTPUT_GAIN_R}) {
        EXPECT_EQ(0u, get(sub)) << int(sub);
    }
    FinishClean();
}

INSTANTIATE_TEST_SUITE_P(Roads, ConfigRoadTest,
                         ::testing::Values(KzLegacyRoad::Tunnel, KzLegacyRoad::Proxy),
                         [](const auto& info) {
                             return info.param == KzLegacyRoad::Tunnel ? "Tunnel" : "Proxy";
                         });

// A gain set on a boosted bank reaches its smoother 18 dB higher; the boost follows later sets.
using ConfigBoostTest = UsbDeviceTest;

TEST_F(ConfigBoostTest, BoostAddsEighteenDecibelsToTheBanksGains) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    KzChannelGainBank* bankC = Device()->StreamEngine()->Bank(KZ_BANK_MIX_C);
    ASSERT_NE(nullptr, bankC);
    ASSERT_NE(nullptr, bankC->smoother(1));
    ULONG reply = 0;
    std::vector<std::uint8_t> gain =
        ConfigRequest(KZ_SUB_SET_BANK_C_GAIN_R, static_cast<std::uint32_t>(-6 * kDb), 0);
    ASSERT_EQ(STATUS_SUCCESS, RunOn(KzLegacyRoad::Tunnel, Device(), gain, &reply));
    EXPECT_NEAR(std::pow(10.0, -6.0 / 20.0), bankC->smoother(1)->storedGain, 1e-4);
    std::vector<std::uint8_t> boost = ConfigRequest(KZ_SUB_SET_BANK_C_BOOST, 1, 0);
    ASSERT_EQ(STATUS_SUCCESS, RunOn(KzLegacyRoad::Proxy, Device(), boost, &reply));
    EXPECT_NEAR(std::pow(10.0, 12.0 / 20.0), bankC->smoother(1)->storedGain, 1e-3);
    FinishClean();
}

using EngineCaptureTest = UsbDeviceTest;

// The capture fills the whole reply with the engine's converted input while the command holds
// the stream; without a stream it times out and answers the short reply.
TEST_F(EngineCaptureTest, BothRoadsCaptureTheEnginesInputWhileStreaming) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    std::vector<std::uint8_t> capture(KZ_CAPTURE_BYTES, 0);
    capture[0] = KZ_CMD_CAPTURE;
    capture[1] = KZ_SUB_CAPTURE_ENGINE;
    const std::vector<std::uint8_t> request = capture;
    ULONG reply = 0;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, RunOnProxy(Device(), capture, &reply));
    EXPECT_EQ(8u, reply);

    std::uint8_t start[8] = {KZ_CMD_START_STREAM};
    ASSERT_EQ(STATUS_SUCCESS, KzRunLegacyCommand(Device(), start, 8, &reply));
    for (KzLegacyRoad road : {KzLegacyRoad::Tunnel, KzLegacyRoad::Proxy}) {
        capture = request;
        EXPECT_EQ(STATUS_SUCCESS, RunOn(road, Device(), capture, &reply));
        EXPECT_EQ(KZ_CAPTURE_BYTES, reply);
        // Float samples of the first input channel, every one of them a number.
        for (std::size_t at = 0; at < capture.size(); at += 4) {
            float sample;
            std::memcpy(&sample, capture.data() + at, 4);
            ASSERT_TRUE(std::isfinite(sample)) << at;
        }
    }
    std::uint8_t stop[8] = {KZ_CMD_STOP_STREAM};
    EXPECT_EQ(STATUS_SUCCESS, KzRunLegacyCommand(Device(), stop, 8, &reply));
    FinishClean();
}

using VendorPassthroughTest = UsbDeviceTest;

TEST_F(VendorPassthroughTest, ASecondRequestDuringATimedSequenceFailsAtOnce) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    Sim()->SetBusyTimeMs(300);  // the memory write keeps the device busy for a while
    std::vector<std::uint8_t> write(16, 0);
    write[0] = KZ_CMD_VENDOR;
    write[1] = KZ_VENDOR_WRITE_MEMORY;
    write[4] = 4;
    const std::size_t before = Sim()->VendorRequests().size();
    NTSTATUS writeStatus = STATUS_PENDING;
    ULONG writeReply = 99;
    KzMachineThread writer(
        [&] { writeStatus = KzRunLegacyCommand(Device(), write.data(), 16, &writeReply); });
    ASSERT_TRUE(WaitUntil([&] { return Sim()->VendorRequests().size() > before; }));
    std::uint8_t control[8] = {KZ_CMD_VENDOR, KZ_VENDOR_SEND_CONTROL, 0x05};
    ULONG reply = 99;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, KzRunLegacyCommand(Device(), control, 8, &reply));
    EXPECT_EQ(0u, reply);
    writer.Join();
    EXPECT_EQ(STATUS_SUCCESS, writeStatus);
    EXPECT_EQ(8u, writeReply);
    // Once the sequence ended the next request runs.
    EXPECT_EQ(STATUS_SUCCESS, KzRunLegacyCommand(Device(), control, 8, &reply));
    EXPECT_EQ(8u, reply);
    FinishClean();
}

}  // namespace
