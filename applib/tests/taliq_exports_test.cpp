// The exports called directly by a program of the machine, with simulated
// devices: the whole scenario, then the edge cases of the result tables,
// the texts and starts and stops in every order.
#include <gtest/gtest.h>

#include "applib/tests/support/taliq_scenario.h"

namespace {

class TaliqExports : public ::testing::TestWithParam<unsigned> {};

TEST_P(TaliqExports, AnApplicationHearsDevicesArriveAndLeave) {
    DevMgrMachine world(GetParam());
    RunTaliqScenario(DirectTaliqApi(), world);
}

// The updater starts by the checked path the registry names, as the
// application name and quoted first part of its command line; a path
// that could name another program, or a command line too long, starts nothing.
TEST(TaliqUpdater, StartsTheRegisteredProgramByItsWholePath) {
    DevMgrMachine world(32);
    KzProgramTable& programs = world.Machine().Programs();
    const std::u16string updater = u"C:\\Program Files\\Kezmar\\Trellup.exe";
    programs.Register(updater, 32, [](const std::u16string&) { return DWORD{0}; });
    programs.Register(u"C:\\Program.exe", 32, [](const std::u16string&) { return DWORD{0}; });
    EXPECT_EQ(TaliqLaunchTrellup(0, "-check"), -5);  // no key yet
    const std::u16string key = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Kezmar\\Kezmar Trellup";
    world.Machine().Registry().CreateKey(key);
    EXPECT_EQ(TaliqLaunchTrellup(0, "-check"), -5);  // no value
    world.Machine().Registry().SetString(key, u"Install_Path", updater);
    EXPECT_EQ(TaliqLaunchTrellup(0, "-check"), 0);
    EXPECT_EQ(TaliqLaunchTrellup(0, nullptr), 0);
    EXPECT_EQ(TaliqLaunchTrellup(0, std::string(40000, 'a').c_str()), -5);
    for (const char16_t* refused : {u"Trellup.exe", u"C:\\Program Files\\\"x\".exe"}) {
        world.Machine().Registry().SetString(key, u"Install_Path", refused);
        EXPECT_EQ(TaliqLaunchTrellup(0, "-check"), -5);
    }
    programs.WaitForAll();
    const std::vector<KzProgramStart> starts = programs.Starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].imagePath, updater);
    EXPECT_EQ(starts[0].commandLine, u"\"" + updater + u"\" -check");
    EXPECT_EQ(starts[1].commandLine, u"\"" + updater + u"\"");
}

TEST(TaliqResults, MapBetweenInternalAndPublicCodes) {
    struct Case {
        std::uint32_t internal;
        int code;
    } cases[] = {
        {0, 0},
        {0xA002, 3},
        {0x8002, 4},
        {0x8003, 5},
        {0x7404, 6},
        {0x80008000, -1},
        {0x80000001, -2},
        {0x80000002, -3},
        {0x80007004, -4},
        {0x80000004, -5},
        {0x80007504, -8},
        {0x80008005, -9},
        {0x80007007, -11},
        {0x80008004, -12},
        {0x80000005, -15},
        {0x80007009, -17},
        {0x80008008, -18},
        {0x8000A009, -19},
        {0x8000A008, -20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TaliqResultToPublic(c.internal), c.code) << std::hex << c.internal;
        EXPECT_EQ(TaliqResultFromPublic(c.code, 0x12345), c.internal) << c.code;
    }
    EXPECT_EQ(TaliqResultToPublic(0x8000D003), -100);
    EXPECT_EQ(TaliqResultToPublic(0x1234), 0);
    EXPECT_EQ(TaliqResultFromPublic(-100, 0x8000D003), 0x8000D003u);
    EXPECT_EQ(TaliqResultFromPublic(-16, 0), 0x80000001u);
    EXPECT_EQ(TaliqResultFromPublic(-13, 0), 0x80000002u);
    EXPECT_EQ(TaliqResultFromPublic(-6, 0), 0x80000000u);
    EXPECT_EQ(TaliqResultFromPublic(7, 0), 0u);
}

TEST(TaliqDisplayNames, PrefixByStyle) {
    EXPECT_STREQ(TaliqDeviceDisplayName(KZ_PID_BRENLOW, 0).CStr(), "Brenlow");
    EXPECT_STREQ(TaliqDeviceDisplayName(KZ_PID_BRENLOW, 2).CStr(), "ASIO Brenlow");
    EXPECT_STREQ(TaliqDeviceDisplayName(KZ_PID_QUARROW, 1).CStr(),
                 DeviceTypeName(DeviceTypeFromPID(KZ_PID_QUARROW)));
    const std::string model = DeviceTypeName(DeviceTypeFromPID(KZ_PID_ROAN));
    EXPECT_EQ(TaliqDeviceDisplayName(KZ_PID_ROAN, 1).CStr(), "Kezmar " + model);
    EXPECT_EQ(TaliqDeviceDisplayName(KZ_PID_ROAN, 3).CStr(), model);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, TaliqExports, ::testing::Values(32u, 64u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return info.param == 32 ? "Program32" : "Program64";
                         });

}  // namespace
