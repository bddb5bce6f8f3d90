// The streaming users of the USB device object and the format rule: the
// first user sets the format, a later format-setting user joins only with the
// same format, a stream held by command users alone follows a newcomer's
// format, the format lock keeps the format, and a refused or failed start
// takes its user back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kernel/driver/tests/support/recording_stream_engine.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "shared/kz_device_ids.h"

namespace {

// The four operations a step can apply. The Format ops act as a format-setting user:
// StartStreaming, then StopStreaming(true). The Command ops act as a command user:
// AcquireStreamingForCommand, then StopStreaming(false).
enum class Op { StartFormat, StartCommand, StopFormat, StopCommand };

// One operation plus the state expected after it. The format fields stay as they were once the
// last user leaves. In SameFormatJoins, for example, the count drops to 0 and the format is still
// 44100/16.
struct Step {
    Op op;
    ULONG wordSize;  // StartFormat only
    ULONG rate;
    NTSTATUS status;  // StartFormat / StartCommand
    // Expected user counts. `all` is checked against AllUsers, g_KzStreaming.totalUsers and the
    // KzStatStreamUsers statistic, and the engine must be streaming exactly when `all` > 0.
    LONG all, format, command;
    ULONG currentRate, currentWordSize;
};

// One scenario: the model to start, whether the EngineFormatLock registry value is set, whether
// every engine start fails, and the steps in order.
struct FormatCase {
    const char* name;
    std::uint16_t productId;
    bool formatLock;
    bool engineFails;
    std::vector<Step> steps;
};

// Lets gtest print a case by its name.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// In TwoPinsAtDifferentRates the first user fixes 48000/24. A second user asking for 44100/16 is
// refused, and the counts stay at 1. Once the count is back to 0, a user at 44100/16 sets the new
// format. With the lock set, that same request is refused even at zero users.
const FormatCase kCases[] = {
    {"TwoPinsAtDifferentRates",
     KZ_PID_QUARROW,
     false,
     false,
     {
         {Op::StartFormat, 24, 48000, STATUS_SUCCESS, 1, 1, 0, 48000, 24},
         {Op::StartFormat, 16, 44100, STATUS_UNSUCCESSFUL, 1, 1, 0, 48000, 24},
         {Op::StopFormat, 0, 0, STATUS_SUCCESS, 0, 0, 0, 48000, 24},
         {Op::StartFormat, 16, 44100, STATUS_SUCCESS, 1, 1, 0, 44100, 16},
     }},
    {"SameFormatJoins",
     KZ_PID_QUARROW,
     false,
     false,
     {
         {Op::StartFormat, 16, 44100, STATUS_SUCCESS, 1, 1, 0, 44100, 16},
         {Op::StartFormat, 16, 44100, STATUS_SUCCESS, 2, 2, 0, 44100, 16},
         {Op::StopFormat, 0, 0, STATUS_SUCCESS, 1, 1, 0, 44100, 16},
         {Op::StopFormat, 0, 0, STATUS_SUCCESS, 0, 0, 0, 44100, 16},
         {Op::StopFormat, 0, 0, STATUS_SUCCESS, 0, 0, 0, 44100, 16},  // clamped at 0
     }},
    {"FormatLockKeepsTheFormatOfTheLastConfiguration",
     KZ_PID_QUARROW,
     true,
     false,
     {
         {Op::StartFormat, 24, 48000, STATUS_SUCCESS, 1, 1, 0, 48000, 24},
         {Op::StopFormat, 0, 0, STATUS_SUCCESS, 0, 0, 0, 48000, 24},
         {Op::StartFormat, 16, 44100, STATUS_UNSUCCESSFUL, 0, 0, 0, 48000, 24},
         {Op::StartFormat, 24, 48000, STATUS_SUCCESS, 1, 1, 0, 48000, 24},
     }},
    {"CommandAloneThenAPinWithAnotherFormat",
     KZ_PID_QUARROW,
     false,
     false,
     {
         {Op::StartCommand, 0, 0, STATUS_SUCCESS, 1, 0, 1, 44100, 16},
         {Op::StartFormat, 24, 48000, STATUS_SUCCESS, 2, 1, 1, 48000, 24},
         {Op::StartFormat, 16, 44100, STATUS_UNSUCCESSFUL, 2, 1, 1, 48000, 24},
         {Op::StopCommand, 0, 0, STATUS_SUCCESS, 1, 1, 0, 48000, 24},
         {Op::StopFormat, 0, 0, STATUS_SUCCESS, 0, 0, 0, 48000, 24},
     }},
    {"CountsRestoredWhenTheEngineFails",
     KZ_PID_QUARROW,
     false,
     true,
     {
         {Op::StartFormat, 24, 48000, STATUS_UNSUCCESSFUL, 0, 0, 0, 48000, 24},
         {Op::StartCommand, 0, 0, STATUS_UNSUCCESSFUL, 0, 0, 0, 48000, 24},
     }},
    {"ThirtyTwoBitModelForcesTheWordSize",
     KZ_PID_VELLOQ_TAWNY,
     false,
     false,
     {
         {Op::StartFormat, 16, 96000, STATUS_SUCCESS, 1, 1, 0, 96000, 32},
         {Op::StartFormat, 24, 96000, STATUS_SUCCESS, 2, 2, 0, 96000, 32},
     }},
};

class UsbStreamingFormat : public UsbDeviceTest,
                           public ::testing::WithParamInterface<FormatCase> {};

TEST_P(UsbStreamingFormat, FollowsTheFormatRule) {
    const FormatCase& c = GetParam();
    // The recording engine is installed before the model starts, and Current() is read only after
    // the start.
    RecordingStreamEngine::Install();
    if (c.formatLock) {
        // Written before StartModel, so the value is already in place when the device starts.
        Registry().SetDword(ParametersKey(), u"EngineFormatLock", 1);
    }
    ASSERT_EQ(STATUS_SUCCESS, StartModel(c.productId));
    KzUsbDevice* device = Device();
    ASSERT_NE(nullptr, device);
    RecordingStreamEngine* engine = RecordingStreamEngine::Current();
    ASSERT_NE(nullptr, engine);
    // Set only after the model has started. From here on, every engine start fails, and each
    // refused step must leave the counts at 0.
    engine->failStarts = c.engineFails;

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // Snapshot taken per step. A failed status must raise the counter by exactly one, and a
        // success must leave it unchanged.
        const std::uint32_t failuresBefore = KzStatisticsRead(KzStatStreamStartFailed);
        // The Stop ops return nothing. status stays STATUS_SUCCESS for them, so their steps expect
        // success and no added failure.
        NTSTATUS status = STATUS_SUCCESS;
        switch (step.op) {
            case Op::StartFormat:
                status = device->StartStreaming(step.wordSize, step.rate);
                break;
            case Op::StartCommand:
                status = device->AcquireStreamingForCommand();
                break;
            case Op::StopFormat:
                device->StopStreaming(true);
                break;
            case Op::StopCommand:
                device->StopStreaming(false);
                break;
        }
        EXPECT_EQ(step.status, status);
        EXPECT_EQ(step.all, device->AllUsers());
        EXPECT_EQ(step.format, device->FormatUsers());
        EXPECT_EQ(step.command, device->CommandUsers());
        // The device keeps LONG counts while the globals are unsigned, so the expected count is
        // cast before it is compared.
        EXPECT_EQ(static_cast<std::uint32_t>(step.all), g_KzStreaming.totalUsers);
        EXPECT_EQ(static_cast<std::uint32_t>(step.format), g_KzStreaming.formatUsers);
        EXPECT_EQ(step.currentRate, g_KzStreaming.currentSampleRate);
        EXPECT_EQ(step.currentWordSize, g_KzStreaming.currentWordSize);
        EXPECT_EQ(failuresBefore + (NT_SUCCESS(status) ? 0u : 1u),
                  KzStatisticsRead(KzStatStreamStartFailed));
        EXPECT_EQ(static_cast<std::uint32_t>(step.all), KzStatisticsRead(KzStatStreamUsers));
        // The stream runs exactly while a user holds it.
        EXPECT_EQ(step.all > 0, engine->IsStreaming());
    }
    FinishClean();
}

// Test names come from each case's name, so every name in kCases must be unique and usable as a
// gtest identifier.
INSTANTIATE_TEST_SUITE_P(Cases, UsbStreamingFormat, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.name);
                         });

// The engine counts stream starts, command ramps and configurations. This test checks which of
// these each transition of a command-held stream causes.
TEST_F(UsbDeviceTest, CommandHeldStreamRestartsForAPinAndReconfiguresWhenTheCommandLeaves) {
    RecordingStreamEngine::Install();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
    KzUsbDevice* device = Device();
    RecordingStreamEngine* engine = RecordingStreamEngine::Current();
    ASSERT_NE(nullptr, engine);

    // The command user alone starts the stream and ramps it. No configuration is done at this
    // point.
    ASSERT_EQ(STATUS_SUCCESS, device->AcquireStreamingForCommand());
    EXPECT_EQ(1, engine->streamStarts);
    EXPECT_EQ(1, engine->commandRamps);
    EXPECT_EQ(0, engine->configurations);  // a command user holds the stream

    ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming(24, 48000));
    EXPECT_EQ(2, engine->streamStarts);  // restarted with the pin's format
    EXPECT_EQ(48000u, engine->CurrentRate());
    EXPECT_EQ(24u, engine->CurrentWordSize());
    EXPECT_EQ(0, engine->configurations);

    device->StopStreaming(false);  // the command leaves; the pin keeps the stream
    // The configuration happens only now, when the pin is left as the sole user. The stream keeps
    // running through it.
    EXPECT_EQ(1, engine->configurations);
    EXPECT_TRUE(engine->IsStreaming());
    // With the last format user gone, the count reaches 0 and the engine stops.
    device->StopStreaming(true);
    EXPECT_FALSE(engine->IsStreaming());
    FinishClean();
}

}  // namespace
