// The driver object's answers that need no running stream, through COM as a
// host gets it (the Tawny's build on a Tawny): the fixed answers, the checks
// of what a host hands in (clock-source room, channel numbers, buffer lists),
// the rate cache, the channel names a host sees by its executable's name, and
// the control panel started by its full path.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "asio/builds/kz_asio_build_values.h"
#include "asio/tests/support/asio_machine.h"
#include "asio/tests/support/asio_test_host.h"
#include "platform/io/unicode_string.h"
#include "shared/kz_device_ids.h"

namespace {

// Each test gets a fresh 64-bit simulated machine with a Tawny plugged in and the kztawny build
// registered. TearDown unregisters the build before it drops the machine.
class AsioDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<AsioMachine>(64);
        build_ = KzAsioFindBuild("kztawny");
        machine_->Plug(KZ_PID_TAWNY);
        ASSERT_EQ(AsioMachine::CallRegistration(*build_, 64, "DllRegisterServer"), S_OK);
    }
    void TearDown() override {
        AsioMachine::CallRegistration(*build_, 64, "DllUnregisterServer");
        machine_.reset();
    }
    // Uses EXPECT rather than ASSERT, so the host is returned even when creation or init fails,
    // and the test goes on to report its own checks.
    std::unique_ptr<AsioTestHost> Open() {
        auto host = std::make_unique<AsioTestHost>(build_->clsid);
        EXPECT_EQ(host->Created(), S_OK);
        EXPECT_EQ((*host)->init(nullptr), ASIOTrue);
        return host;
    }

    std::unique_ptr<AsioMachine> machine_;
    const KzAsioBuildValues* build_ = nullptr;
};

// 44.1 kHz and 96 kHz are accepted. 22050 is refused by both canSampleRate and setSampleRate.
// start is refused before any buffers or callbacks exist, and only clock source 0 exists.
TEST_F(AsioDriverTest, FixedAnswersAndFutureSelectors) {
    auto host = Open();
    IASIO* driver = host->Driver();
    EXPECT_EQ(driver->canSampleRate(44100), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(96000), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(22050), ASE_NoClock);
    EXPECT_EQ(driver->setSampleRate(22050), ASE_NoClock);
    EXPECT_EQ(driver->outputReady(), ASE_NotPresent);
    EXPECT_EQ(driver->start(), ASE_NotPresent) << "no callbacks yet";
    EXPECT_EQ(driver->setClockSource(0), ASE_OK);
    EXPECT_EQ(driver->setClockSource(1), ASE_NotPresent);
    // Among the listed selectors, only kAsioCanTimeInfo succeeds. Each other listed selector
    // answers not present, and the unknown 99 answers invalid parameter.
    const struct {
        std::int32_t selector;
        ASIOError answer;
    } kFuture[] = {{kAsioCanTimeInfo, ASE_SUCCESS},
                   {kAsioEnableTimeCodeRead, ASE_NotPresent},
                   {kAsioDisableTimeCodeRead, ASE_NotPresent},
                   {kAsioSetInputMonitor, ASE_NotPresent},
                   {kAsioCanInputMonitor, ASE_NotPresent},
                   {kAsioCanTimeCode, ASE_NotPresent},
                   {99, ASE_InvalidParameter}};
    for (const auto& c : kFuture) {
        // The selector is printed so a failure names its case.
        EXPECT_EQ(driver->future(c.selector, nullptr), c.answer) << c.selector;
    }
}

// count goes in as the room the host gives and comes back as the number of sources.
TEST_F(AsioDriverTest, ClockSourcesFillOnlyTheRoomTheHostGives) {
    auto host = Open();
    ASIOClockSource clocks[2];
    // The 0x5A fill marks untouched memory: an index reading 0x5A5A5A5A means the entry was never
    // written.
    std::memset(clocks, 0x5A, sizeof clocks);
    std::int32_t count = 0;
    EXPECT_EQ((*host)->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    // With no room, the driver still reports one source but writes none.
    EXPECT_EQ(clocks[0].index, 0x5A5A5A5A) << "no room, nothing written";
    count = 2;
    EXPECT_EQ((*host)->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(clocks[0].index, 0);
    EXPECT_EQ(clocks[0].associatedChannel, -1);
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
    EXPECT_STREQ(clocks[0].name, "Internal");
    // The second entry stays untouched because there is only one source.
    EXPECT_EQ(clocks[1].index, 0x5A5A5A5A);
    // A null array is refused even when count offers room.
    EXPECT_EQ((*host)->getClockSources(nullptr, &count), ASE_InvalidParameter);
}

TEST_F(AsioDriverTest, BufferListsAreCheckedBeforeAnythingIsMade) {
    auto host = Open();
    IASIO* driver = host->Driver();
    ASIOCallbacks callbacks{};
    EXPECT_EQ(driver->createBuffers(nullptr, 2, 256, &callbacks), ASE_InvalidParameter);
    // 21 entries: indices 0 to 11 are inputs with channels 0 to 11, and 12 to 20 are outputs with
    // channels 0 to 8.
    std::vector<ASIOBufferInfo> infos(21);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        infos[i].isInput = i < 12 ? ASIOTrue : ASIOFalse;
        infos[i].channelNum = static_cast<std::int32_t>(i < 12 ? i : i - 12);
    }
    EXPECT_EQ(driver->createBuffers(infos.data(), 21, 256, &callbacks), ASE_InvalidParameter)
        << "more entries than the device has channels";
    // An input channel equal to the input count: refused, and the driver's
    // buffers were given back (a later creation succeeds).
    ASIOBufferInfo wrong{ASIOTrue, 12, {nullptr, nullptr}};
    EXPECT_EQ(driver->createBuffers(&wrong, 1, 256, &callbacks), ASE_InvalidParameter);
    // Two entries for one channel beyond the count of its direction are refused too.
    std::vector<ASIOBufferInfo> twice(3, ASIOBufferInfo{ASIOFalse, 0, {nullptr, nullptr}});
    twice.resize(9, ASIOBufferInfo{ASIOFalse, 1, {nullptr, nullptr}});
    EXPECT_EQ(driver->createBuffers(twice.data(), 9, 256, &callbacks), ASE_InvalidParameter);
    // After all the refusals, a valid creation succeeds, so nothing was left holding the buffers.
    EXPECT_EQ(host->CreateBuffers(256), ASE_OK);
    ASIOChannelInfo info{};
    info.channel = 3;
    info.isInput = ASIOTrue;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOTrue);
    EXPECT_EQ(info.channelGroup, 2);
    // Channel 12 is one past the last input; -1 and a null pointer are refused as well.
    info.channel = 12;
    EXPECT_EQ(driver->getChannelInfo(&info), ASE_InvalidParameter);
    info.channel = -1;
    EXPECT_EQ(driver->getChannelInfo(&info), ASE_InvalidParameter);
    EXPECT_EQ(driver->getChannelInfo(nullptr), ASE_InvalidParameter);
}

// Channel names by the host's executable: pair names for a name that begins
// with "sonar" in any case, mono names otherwise.
TEST_F(AsioDriverTest, ChannelNamesFollowTheHostsExecutable) {
    struct Case {
        const char16_t* image;
        bool input;
        std::int32_t channel;
        const char* name;
    };
    // "MySonar.exe" does not begin with "sonar", so it gets mono names. "sonar8" and "SONAR" get
    // pair names, so input channel 1 reads "Input 1-2" and output channel 3 reads "Output 3-4".
    const Case kCases[] = {
        {u"C:\\Apps\\host64.exe", true, 0, "Input 1"},
        {u"C:\\Apps\\host64.exe", true, 9, "Tone Processed 10"},
        {u"C:\\Apps\\host64.exe", false, 7, "Output 8"},
        {u"C:\\Apps\\MySonar.exe", true, 1, "Input 2"},
        {u"C:\\Apps\\sonar8.exe", true, 1, "Input 1-2"},
        {u"C:\\Apps\\SONAR.exe", false, 3, "Output 3-4"},
    };
    for (const Case& c : kCases) {
        // Each case runs in a new 64-bit process with that image. The scope keeps it current while
        // the host is made and queried.
        KzProcess* process = machine_->NewProcess(c.image, 64);
        KzProcessScope scope(process);
        auto host = Open();
        ASIOChannelInfo info{};
        info.channel = c.channel;
        info.isInput = c.input ? ASIOTrue : ASIOFalse;
        ASSERT_EQ((*host)->getChannelInfo(&info), ASE_OK);
        EXPECT_STREQ(info.name, c.name) << KzToUtf8(c.image);
    }
}

TEST_F(AsioDriverTest, TheControlPanelStartsByItsFullPathWithTheProductId) {
    auto host = Open();
    const std::u16string rundll = u"C:\\Windows\\System32\\rundll32.exe";
    // rundll32 is not yet registered on the machine, so the panel cannot start.
    EXPECT_EQ((*host)->controlPanel(), ASE_NotPresent) << "not installed";
    machine_->Machine().Programs().Register(rundll, 64, [](const std::u16string&) { return 0u; });
    ASSERT_EQ((*host)->controlPanel(), ASE_OK);
    const std::vector<KzProgramStart> starts = machine_->Machine().Programs().Starts();
    ASSERT_EQ(starts.size(), 1u);
    // The quoted full path is followed by the Control_RunDLL arguments, the panel file and the
    // KZ_PID_VELLOQ_TAWNY id.
    EXPECT_EQ(KzToUtf8(starts[0].commandLine),
              "\"C:\\Windows\\System32\\rundll32.exe\" shell32.dll,Control_RunDLL "
              "KzDriverControlPanel.cpl,0," +
                  std::to_string(KZ_PID_VELLOQ_TAWNY));
    // Waits for the started program to finish before TearDown removes the machine.
    machine_->Machine().Programs().WaitForAll();
}

}  // namespace
