// The streaming engine on simulated devices: the start frame rule, the device's audio through the
// engine path into the capture tap and the render side into the device's sink, sample for
// sample; inline and work-item completion alike; failed IRPs and recovery with back-off; the
// command time-out; stops, restarts and surprise removal; and the completion path running with
// no memory to allocate.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "kernel/driver/tests/support/stream_rig.h"
#include "kernel/engine/audio/input_converters.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_device_ids.h"

namespace {

// A render source that plays a known 16-bit ramp on both channels.
class KzRampRender final : public KzRenderTap {
  public:
    void Render(float* left, float* right, std::uint32_t frames, float) override {
        for (std::uint32_t f = 0; f < frames; ++f, ++next_) {
            // The float that the 16-bit writer (which truncates) turns into exactly this value.
            const double v = Value(next_);
            const double nudge = v > 0 ? 0.25 : (v < 0 ? -0.25 : 0.0);
            left[f] = static_cast<float>((v + nudge) / 32767.0);
            right[f] = -left[f];
        }
    }
    static std::int32_t Value(std::uint64_t n) {
        return static_cast<std::int32_t>((n * 101) % 20001) - 10000;
    }

  private:
    std::uint64_t next_ = 0;
};

std::int16_t Le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Fails the next IN IRP and waits (20 s at most) until the engine has recovered.
bool FailAnIrpAndAwaitRecovery(StreamRig& rig) {
    KeClearEvent(rig.engine->Pump().RecoveryEvent());
    rig.device->FailNextIrps(0x82, 1, STATUS_UNSUCCESSFUL);
    LARGE_INTEGER timeout;
    timeout.QuadPart = KzRelativeMs(20000);
    return KeWaitForSingleObject(rig.engine->Pump().RecoveryEvent(), Executive, KernelMode, FALSE,
                                 &timeout) == STATUS_SUCCESS;
}

// Captured frames must be the device's source from its first frame on, without gap or change.
void ExpectCaptureIsSource(const KzRecordingCapture& capture, std::size_t frames) {
    ASSERT_GE(capture.Frames(), frames);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            if (capture.Sample(f, c) != KzTestSourceSample(f, c)) {
                FAIL() << "frame " << f << " channel " << c << ": " << capture.Sample(f, c)
                       << " != " << KzTestSourceSample(f, c);
            }
        }
    }
}

TEST(StreamEngine, SixteenBitSamplesSurviveTheFloatPathUnchanged) {
    // The precondition of the capture checks below: a 16-bit sample read as float, passed through
    // a unity gain stage, comes back exactly as the nearest sample.
    for (std::int32_t v = -32768; v <= 32767; ++v) {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v),
                                       static_cast<std::uint8_t>(v >> 8)};
        const float x = (KzPcm16ToFloat(bytes) + 1e-15f) * 1.0f;
        ASSERT_EQ(std::lround(static_cast<double>(x) * 32767.0), v);
    }
}

TEST(StreamEngine, StartUsesTheStartFrameRuleAndTheModelsSetting) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    ULONG before = 0;
    ASSERT_EQ(rig.lower->GetCurrentFrameNumber(&before), STATUS_SUCCESS);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    ULONG after = 0;
    ASSERT_EQ(rig.lower->GetCurrentFrameNumber(&after), STATUS_SUCCESS);
    const ULONG first = rig.engine->FirstStartFrame();
    EXPECT_EQ(first & 1u, 1u);
    EXPECT_GE(first, (before + 50) | 1u);
    EXPECT_LE(first, (after + 50) | 1u);
    EXPECT_TRUE(rig.engine->IsRunning());
    EXPECT_EQ(rig.device->AlternateSetting(0), 2);  // 44100 Hz, 16 bits
    EXPECT_EQ(KzStatisticsRead(KzStatAltSetting), 2u);
    rig.engine->StopStream();
    EXPECT_FALSE(rig.engine->IsRunning());
    EXPECT_FALSE(rig.engine->IsAllocated());
    EXPECT_EQ(rig.device->AlternateSetting(0), rig.caps.streamAltSetting);
}

// Completed sets processed in the completion routine (semode 0) or in a work item (semode 1).
class CompletionPath : public ::testing::TestWithParam<std::uint32_t> {
  protected:
    // Some cases run the bus on a fast real-time clock: the next test of the process (a
    // machine's, in virtual time) starts from the clock as a process starts with it.
    void TearDown() override { KzClockReset(); }
};

TEST_P(CompletionPath, DeviceInputReachesTheCaptureTapSampleForSample) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN, &KzPassThroughHost::Create, 2, GetParam());
    EXPECT_EQ(rig.engine->Completion().WorkItemMode(), GetParam() == 1);
    KzUseTestSource(rig.device);
    KzRecordingCapture capture(16, 1 << 16);
    rig.engine->SetCaptureTap(&capture);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    ASSERT_TRUE(capture.WaitFrames(8000));
    EXPECT_EQ(KzStatisticsRead(KzStatLastCompletionStatus), 0u);  // no failed IRP while streaming
    rig.engine->StopStream();
    rig.engine->SetCaptureTap(nullptr);
    ExpectCaptureIsSource(capture, 8000);
}

TEST_P(CompletionPath, RenderedSamplesReachTheDevicesSink) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN, &KzPassThroughHost::Create, 2, GetParam());
    KzRampRender render;
    KzRecordingCapture capture(16, 1 << 14);  // only to know how far the stream got
    rig.engine->SetRenderTap(&render);
    rig.engine->SetCaptureTap(&capture);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    ASSERT_TRUE(capture.WaitFrames(6000));
    rig.engine->StopStream();
    rig.engine->SetRenderTap(nullptr);
    rig.engine->SetCaptureTap(nullptr);
    const std::vector<std::uint8_t> sink = rig.device->TakeSink();
    ASSERT_GE(sink.size(), 4u * 5000);
    // The OUT stream starts with silence (the first URBs and the carry ring's pre-fill), then
    // plays the ramp frame by frame.
    std::size_t start = 0;
    while (start + 4 <= sink.size() && Le16(sink, start) == 0 && Le16(sink, start + 2) == 0) {
        start += 4;
    }
    ASSERT_LT(start, 4u * 1000);
    const std::size_t frames = (sink.size() - start) / 4 - 200;
    std::size_t n = 0;
    if (KzRampRender::Value(0) == 0) {
        ++n;
    }
    for (std::size_t f = 0; f < frames; ++f, ++n) {
        const std::int16_t left = Le16(sink, start + 4 * f);
        const std::int16_t right = Le16(sink, start + 4 * f + 2);
        ASSERT_EQ(left, KzRampRender::Value(n)) << "frame " << f;
        ASSERT_EQ(right, -KzRampRender::Value(n)) << "frame " << f;
    }
}

// Records the completed-set count of each level-meter update.
class KzRecordingMeters final : public KzLevelMeterPort {
  public:
    KzRecordingMeters() { KeInitializeEvent(&updated_, NotificationEvent, FALSE); }
    void Update(std::uint32_t, std::uint32_t completedSets) override {
        std::uint32_t none = 0;
        first_.compare_exchange_strong(none, completedSets);
        KeSetEvent(&updated_, 0, FALSE);
    }
    // Up to `ms` of clock time.
    bool WaitFirst(LONGLONG ms) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(ms);
        return KeWaitForSingleObject(&updated_, Executive, KernelMode, FALSE, &timeout) ==
               STATUS_SUCCESS;
    }
    std::uint32_t First() const { return first_.load(); }

  private:
    KEVENT updated_;
    std::atomic<std::uint32_t> first_{0};
};

TEST_P(CompletionPath, TheFirstMeterUpdateOfARunComesFiftyFramesIn) {
    // The run's first update is due after 50 / ppu sets. That is in place before the first set
    // goes out, so a set that completes at once still finds it (a fresh engine each time: its
    // first run is the one with nothing earlier to go by). The bus runs on a fast real-time
    // clock, so that its frame thread completes sets while the start is still on its way out;
    // not so fast that the start's own command wait (simulated time too) runs out on a loaded
    // machine before the pump thread gets to it. The clock leaves virtual time before the rig
    // starts its threads, which then run as host threads of their own.
    constexpr double kSpeed = 10.0;
    KzClockSetMode(KzClockMode::RealTime);
    KzClockSetSpeed(kSpeed);
    for (std::uint32_t ppu : {1u, 2u, 5u}) {
        SCOPED_TRACE(testing::Message() << "ppu " << ppu);
        StreamRig rig(KZ_PID_VELLOQ_ROAN, &KzPassThroughHost::Create, ppu, GetParam());
        KzRecordingMeters meters;
        rig.engine->Banks().SetLevelMeters(&meters);
        ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
        ASSERT_TRUE(meters.WaitFirst(static_cast<LONGLONG>(20000 * kSpeed)));
        rig.engine->StopStream();
        rig.engine->Banks().SetLevelMeters(nullptr);
        EXPECT_GE(meters.First(), 50 / ppu);
    }
}

TEST_P(CompletionPath, TimingCountsEveryCompletedSetOfARun) {
    // Sets complete on the bus's frame thread and on the stopping thread (the aborted ones), and
    // are finished in work items, all at once on a real-time clock: every completion after the
    // run's first adds its interval, and every processed set its processing time, without losing
    // one to another thread.
    KzClockSetMode(KzClockMode::RealTime);  // before the rig starts its threads
    StreamRig rig(KZ_PID_VELLOQ_ROAN, &KzPassThroughHost::Create, 1, GetParam());
    KzRecordingCapture capture(16, 1 << 14);
    rig.engine->SetCaptureTap(&capture);
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
        ASSERT_TRUE(capture.WaitFrames(2000 * (run + 1)));
        rig.engine->StopStream();
        const KzStreamTiming timing = rig.engine->Completion().Timing();
        const std::uint32_t sets = rig.engine->Completion().CompletedSets();
        ASSERT_GT(sets, 20u);
        EXPECT_EQ(timing.intervalCount, sets - 1);  // the first completion restarts the sums
        EXPECT_GE(timing.intervalSum, timing.intervalCount);
        EXPECT_GT(timing.processingSum, 0u);
    }
    rig.engine->SetCaptureTap(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Semode, CompletionPath, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return std::string(info.param == 1 ? "WorkItem" : "Inline");
                         });

TEST(StreamEngine, FailedIrpStopsResubmissionAndTheEngineRecoversByItself) {
    for (std::uint32_t semode : {0u, 1u}) {
        StreamRig rig(KZ_PID_VELLOQ_ROAN, &KzPassThroughHost::Create, 2, semode);
        KzUseTestSource(rig.device);
        KzRecordingCapture capture(16, 1 << 16);
        rig.engine->SetCaptureTap(&capture);
        ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
        ASSERT_TRUE(capture.WaitFrames(1000));
        // The failure meets a completion path without memory: it must still stop the stream and
        // post the recovery, which then waits out its back-off. Memory comes back only once the
        // command thread waits there, so the recovery itself can reset the pipes.
        KzPoolFailAllAllocations(true);
        rig.device->FailNextIrps(0x82, 1, STATUS_UNSUCCESSFUL);
        ASSERT_TRUE(
            KzRunUntil([&] { return KzWaitersOn(rig.engine->Pump().BackoffEvent()) != 0; }, 20000));
        KzPoolFailAllAllocations(false);
        ASSERT_GT(rig.engine->Pump().RecoveryDelayMs(), 0u);
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(20000);
        ASSERT_EQ(KeWaitForSingleObject(rig.engine->Pump().RecoveryEvent(), Executive, KernelMode,
                                        FALSE, &timeout),
                  STATUS_SUCCESS);
        const std::size_t atRecovery = capture.Frames();
        ASSERT_TRUE(capture.WaitFrames(atRecovery + 2000)) << "semode " << semode;
        EXPECT_EQ(rig.engine->Pump().Recoveries(), 1u);
        EXPECT_TRUE(rig.engine->IsRunning());
        EXPECT_EQ(KzStatisticsRead(KzStatLastCompletionStatus),
                  static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL));
        rig.engine->StopStream();
        rig.engine->SetCaptureTap(nullptr);
        EXPECT_FALSE(rig.engine->IsAllocated());
    }
}

// The start gives both pin FIFOs their buffers; one it cannot allocate fails the start with
// STATUS_UNSUCCESSFUL, and the start still goes on to the end (the other FIFO, the command thread).
TEST(StreamEngine, StartAllocatesBothFifosAndFailsWhenOneCannotBe) {
    {
        StreamRig rig(KZ_PID_VELLOQ_ROAN);
        EXPECT_TRUE(KzCaptureFifo().HasBuffer());
        EXPECT_TRUE(KzRenderFifo().HasBuffer());
    }
    EXPECT_FALSE(KzCaptureFifo().HasBuffer());
    StreamRig rig(KZ_PID_VELLOQ_ROAN, &KzPassThroughHost::CreateFailingNextAllocation, 2, 0,
                  STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(KzCaptureFifo().HasBuffer());
    EXPECT_TRUE(KzRenderFifo().HasBuffer());
    EXPECT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);  // the command thread runs
    rig.engine->StopStream();
}

// A recovery starts the count of completed sets again, and the meters keep updating after it.
TEST(StreamEngine, RecoveryStartsTheCompletedSetCountAgain) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzUseTestSource(rig.device);
    KzRecordingCapture capture(16, 1 << 16);
    rig.engine->SetCaptureTap(&capture);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    ASSERT_TRUE(capture.WaitFrames(8000));
    const std::uint32_t before = rig.engine->Completion().CompletedSets();
    ASSERT_GT(before, 40u);
    ASSERT_TRUE(FailAnIrpAndAwaitRecovery(rig));
    EXPECT_LT(rig.engine->Completion().CompletedSets(), before / 2);
    rig.engine->StopStream();
    rig.engine->SetCaptureTap(nullptr);
}

TEST(StreamEngine, EachStreamRecoversFromItsOwnFailureAfterAStopAndStart) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzRecordingCapture capture(16, 1 << 16);
    rig.engine->SetCaptureTap(&capture);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
        ASSERT_TRUE(capture.WaitFrames(capture.Frames() + 500));
        ASSERT_TRUE(FailAnIrpAndAwaitRecovery(rig)) << "round " << round;
        ASSERT_TRUE(capture.WaitFrames(capture.Frames() + 500));
        rig.engine->StopStream();
        EXPECT_FALSE(rig.engine->IsAllocated());
    }
    rig.engine->SetCaptureTap(nullptr);
    EXPECT_EQ(rig.engine->Pump().Recoveries(), 2u);
}

// A set whose IN URB failed keeps streaming and leaves the URB and first-packet statuses in the
// statistics block: counters 19 and 20 the IN and OUT URBs, 21 the OUT and 22 the IN first
// packet.
TEST(StreamEngine, AFailedUrbLeavesItsStatusesInTheirCounters) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzRecordingCapture capture(16, 1 << 14);
    rig.engine->SetCaptureTap(&capture);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    ASSERT_TRUE(capture.WaitFrames(500));
    rig.device->SetStall(0x82, true);  // every IN packet fails; the OUT side carries on
    ASSERT_TRUE(KzRunUntil([] { return KzStatisticsRead(KzStatLastInUrbStatus) != 0; }, 20000));
    KzStatisticsBlock block;
    KzStatisticsCopy(&block);
    rig.device->SetStall(0x82, false);
    EXPECT_TRUE(rig.engine->IsRunning());
    rig.engine->StopStream();
    rig.engine->SetCaptureTap(nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(USBD_STATUS_ISOCH_REQUEST_FAILED), block.counters[19]);
    EXPECT_EQ(static_cast<std::uint32_t>(USBD_STATUS_SUCCESS), block.counters[20]);
    EXPECT_EQ(static_cast<std::uint32_t>(USBD_STATUS_SUCCESS), block.counters[21]);
    EXPECT_EQ(static_cast<std::uint32_t>(USBD_STATUS_STALL_PID), block.counters[22]);
    EXPECT_GE(block.counters[8], 1u);  // counted as a packet error
}

TEST(StreamEngine, AnEngineThatNeverStartedShutsDownAtOnce) {
    KzUsbStreamEngine* engine = new (NonPagedPool) KzUsbStreamEngine(&KzPassThroughHost::Create);
    std::uint32_t result = 0;
    EXPECT_EQ(engine->Pump().Post(KZ_STREAM_CMD_START, &result), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine->Shutdown(), STATUS_SUCCESS);
    delete engine;
}

TEST(StreamEngine, RepeatedFailuresBackOffInsteadOfRetryingEveryFewMilliseconds) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    rig.device->FailNextIrps(0x82, 100000, STATUS_UNSUCCESSFUL);
    std::vector<ULONGLONG> attempts;
    while (attempts.size() < 6) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(600000);
        ASSERT_EQ(KeWaitForSingleObject(rig.engine->Pump().RecoveryEvent(), Executive, KernelMode,
                                        FALSE, &timeout),
                  STATUS_SUCCESS);
        KeClearEvent(rig.engine->Pump().RecoveryEvent());
        attempts.push_back(KzClockNowMs());
    }
    // 10, 20, 40, 80, 160 ms: the later retries are far apart.
    EXPECT_GE(rig.engine->Pump().RecoveryDelayMs(), 160u);
    EXPECT_GE(attempts[5] - attempts[4], 100u);
    rig.device->FailNextIrps(0x82, 0, STATUS_SUCCESS);
    rig.engine->StopStream();
    EXPECT_FALSE(rig.engine->IsAllocated());
}

TEST(StreamEngine, CommandThatTimesOutAnswersResultOneAndCountsIt) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KEVENT hold;
    KeInitializeEvent(&hold, NotificationEvent, FALSE);
    rig.Host()->hold = &hold;  // the start hangs in the engine host
    std::uint32_t result = 0;
    EXPECT_EQ(rig.engine->Pump().Post(KZ_STREAM_CMD_START, &result), STATUS_TIMEOUT);
    EXPECT_EQ(result, KZ_STREAM_RESULT_FAILED);
    EXPECT_EQ(KzStatisticsRead(KzStatCommandTimeout), 1u);
    EXPECT_GE(KzStatisticsRead(KzStatEvents), 1u);
    // The host answers at last: the abandoned command finishes and frees its own record (the
    // pool check at the end sees it), and the next command runs normally.
    rig.Host()->hold = nullptr;
    KeSetEvent(&hold, 0, FALSE);
    rig.engine->StopStream();
    EXPECT_FALSE(rig.engine->IsAllocated());
}

TEST(StreamEngine, SurpriseRemovalMidStreamReturnsEveryIrpAndShutsDown) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN, &KzPassThroughHost::Create, 2, 1);
    KzUseTestSource(rig.device);
    KzRecordingCapture capture(16, 1 << 14);
    rig.engine->SetCaptureTap(&capture);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    ASSERT_TRUE(capture.WaitFrames(500));
    rig.device->Unplug();
    ASSERT_EQ(rig.engine->Shutdown(), STATUS_SUCCESS);
    rig.engine->CloseDeviceUseAndWait();
    EXPECT_FALSE(rig.engine->IsAllocated());
    EXPECT_FALSE(rig.engine->IsRunning());
    EXPECT_EQ(rig.engine->StartStream(), STATUS_UNSUCCESSFUL);  // the queue is closed
    rig.engine->SetCaptureTap(nullptr);
}

TEST(StreamEngine, StartsStopsAndRestartsFromTwoCallersAreSerialised) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    std::atomic<int> failures{0};
    auto pin = [&] {
        for (int i = 0; i < 8; ++i) {
            if (rig.engine->Restart() != STATUS_SUCCESS) {
                ++failures;
            }
        }
    };
    auto command = [&] {
        for (int i = 0; i < 8; ++i) {
            if (rig.engine->RestartForCommand() != STATUS_SUCCESS) {
                ++failures;
            }
            rig.engine->StopStream();
        }
    };
    KzMachineThread a(pin), b(command);
    a.Join();
    b.Join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(rig.engine->IsRunning(), rig.engine->IsAllocated());
    rig.engine->StopStream();
    EXPECT_FALSE(rig.engine->IsAllocated());
    EXPECT_FALSE(rig.engine->CommandMark());
}

TEST(StreamEngine, StopLetsMoreThanSixtySevenMillisecondsOfSetsPassBeforeTheAbort) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzRecordingCapture capture(16, 1 << 16);
    rig.engine->SetCaptureTap(&capture);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    ASSERT_TRUE(capture.WaitFrames(2000));
    const std::size_t before = capture.Frames();
    const LONGLONG requested = KzClockNow();
    rig.engine->StopStream();
    const LONGLONG stopped = KzClockNow();
    rig.engine->SetCaptureTap(nullptr);
    // 67 ms of sets pass after the stop request; the one set (2 ms) that may be in progress as
    // the request is made can count towards them before the test sees it.
    EXPECT_GE(capture.Frames() - before, (67u - 2u) * 44u);
    // Then the sets still in flight are aborted, not waited for: the stop returns with the set
    // that crossed the 67 ms, as on a bus that gives aborted transfers back at once.
    EXPECT_LE(stopped - requested, static_cast<LONGLONG>(KZ_STOP_DRAIN_FRAMES + 2) * 10000);
    EXPECT_FALSE(rig.engine->Completion().StopError());
}

struct InputCase {
    std::uint16_t productId;
    std::uint32_t input;
    std::uint8_t control;  // 0x08 + a
    std::uint32_t inputMode, channelSelection;
};

TEST(StreamEngine, InputSelectionSendsItsControlAndSetsTheEngineLayout) {
    const InputCase cases[] = {
        {KZ_PID_VELLOQ_ROAN, 0, 0x08, 15, 5}, {KZ_PID_VELLOQ_ROAN, 5, 0x0A, 3, 6},
        {KZ_PID_VELLOQ_ROAN, 8, 0x09, 2, 1},  {KZ_PID_VELLOQ_ROAN, 12, 0x08, 3, 6},
        {KZ_PID_VELLOQ_ROAN, 40, 0x0B, 0, 2}, {KZ_PID_CATRIXQE, 3, 0x08, 0, 1},
        {KZ_PID_BRENLOW, 3, 0x08, 0, 2},
    };
    for (const InputCase& c : cases) {
        StreamRig rig(c.productId);
        struct Sent {
            std::uint8_t id = 0;
            int count = 0;
        } sent;
        rig.binding.sendControl = [](void* context, std::uint8_t id) -> NTSTATUS {
            auto* s = static_cast<Sent*>(context);
            s->id = id;
            ++s->count;
            return STATUS_SUCCESS;
        };
        rig.binding.context = &sent;
        KzUsbStreamEngine* engine =
            new (NonPagedPool) KzUsbStreamEngine(&KzPassThroughHost::Create);
        ASSERT_EQ(engine->Start(rig.binding), STATUS_SUCCESS);
        sent = Sent{};
        EXPECT_EQ(engine->SelectInput(c.input), STATUS_SUCCESS);
        EXPECT_EQ(sent.count, 1);
        EXPECT_EQ(sent.id, c.control) << c.productId << " input " << c.input;
        EXPECT_EQ(engine->Block().inputMode, c.inputMode) << c.productId << " input " << c.input;
        EXPECT_EQ(engine->Block().channelSelection, c.channelSelection)
            << c.productId << " input " << c.input;
        EXPECT_EQ(g_KzParameters.SelectedInput, c.input);
        engine->Shutdown();
        delete engine;
    }
}

TEST(StreamEngine, ReconfigureRestartsARunningStreamWithTheNewPacking) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzRecordingCapture capture(16, 1 << 16);
    rig.engine->SetCaptureTap(&capture);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    EXPECT_EQ(rig.engine->Completion().Set(0).PacketsPerUrb(), 2u);
    g_KzParameters.ppu = 4;
    g_KzParameters.DefaultSampleRate = 48000;
    ASSERT_EQ(rig.engine->ReConfigure(), STATUS_SUCCESS);
    EXPECT_TRUE(rig.engine->IsRunning());
    EXPECT_EQ(rig.engine->Completion().Set(0).PacketsPerUrb(), 4u);
    EXPECT_EQ(rig.engine->CurrentRate(), 48000u);
    EXPECT_EQ(rig.device->AlternateSetting(0), 1);  // 48000 Hz, 16 bits
    const std::size_t at = capture.Frames();
    ASSERT_TRUE(capture.WaitFrames(at + 2000));
    rig.engine->StopStream();
    rig.engine->SetCaptureTap(nullptr);
    // Idle: the defaults apply without a start.
    g_KzParameters.DefaultSampleRate = 44100;
    ASSERT_EQ(rig.engine->ReConfigure(), STATUS_SUCCESS);
    EXPECT_FALSE(rig.engine->IsAllocated());
    EXPECT_EQ(rig.engine->CurrentRate(), 44100u);
}

TEST(StreamEngine, DirectStreamConvertsEveryInputAndSendsTheRenderThroughItsOutputGains) {
    // The high-speed 48 kHz models bypass the tone engine: each input channel is unpacked raw and
    // turned into floats by the stream's input converter, and each output channel passes its
    // output gain step before it is packed.
    StreamRig rig(KZ_PID_CATRIX_Z5, &KzPassThroughHost::Create, 2);
    EXPECT_EQ(rig.engine->Block().formatIndex, 5u);
    EXPECT_EQ(rig.engine->SelectInput(3), STATUS_INVALID_PARAMETER);
    KzUseTestSource(rig.device);
    KzRecordingCapture capture(24, 1 << 14);
    KzRampRender render;
    rig.engine->SetCaptureTap(&capture);
    rig.engine->SetRenderTap(&render);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    EXPECT_TRUE(rig.engine->Processor().DirectSteps().HasInputConverter());
    // The output gain steps run at the stream's rate (3 ms over four time constants).
    EXPECT_NEAR(rig.engine->Processor().DirectSteps().OutputGain(0).section.coefficient, 0.9726045f,
                1e-6f);
    ASSERT_TRUE(capture.WaitFrames(4800));
    const std::uint64_t sent = rig.device->SinkBytesTotal();
    ASSERT_TRUE(KzRunUntil([&] { return rig.device->SinkBytesTotal() >= sent + 4800 * 6; }, 20000));
    rig.engine->StopStream();
    rig.engine->SetCaptureTap(nullptr);
    rig.engine->SetRenderTap(nullptr);
    EXPECT_EQ(rig.device->AlternateSetting(0), rig.caps.streamAltSetting);
    for (std::size_t f = 0; f < 4800; ++f) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            ASSERT_EQ(capture.Sample(f, c), KzTestSourceSample(f, c) * 256) << f << " " << c;
        }
    }
    // The gain steps metered what they passed.
    EXPECT_GT(rig.engine->Processor().DirectSteps().OutputGain(0).meter.peak(), 0.25f);
    EXPECT_GT(rig.engine->Processor().DirectSteps().OutputGain(1).meter.peak(), 0.25f);
    // The sink: 6 bytes a frame; after the silence of the first OUT transfers the ramp arrives
    // whole on both channels (the 24-bit writer truncates, so compare at the ramp's scale).
    const std::vector<std::uint8_t> sink = rig.device->TakeSink();
    const auto le24 = [&](std::size_t at) {
        const std::int32_t v = sink[at] | (sink[at + 1] << 8) | (sink[at + 2] << 16);
        return static_cast<double>(v >= 0x800000 ? v - 0x1000000 : v) * 32767.0 / 8388607.0;
    };
    std::size_t start = 0;
    while (start + 6 <= sink.size() && le24(start) == 0.0 && le24(start + 3) == 0.0) {
        start += 6;
    }
    ASSERT_GE(sink.size(), start + 4800 * 6);
    for (std::size_t f = 0; f < 4800; ++f) {
        const double expected = KzRampRender::Value(f);
        ASSERT_NEAR(le24(start + 6 * f), expected, 0.5) << f;
        ASSERT_NEAR(le24(start + 6 * f + 3), -expected, 0.5) << f;
    }
}

TEST(StreamEngine, EightChannelFloatStreamRoutesItsInputsThroughTheEngine) {
    StreamRig rig(KZ_PID_VELLOQ_TAWNY);
    ASSERT_EQ(rig.engine->SetFormat(48000, 24), STATUS_SUCCESS);
    EXPECT_EQ(rig.engine->CurrentWordSize(), 32u);
    EXPECT_EQ(rig.engine->Block().formatIndex, 6u);
    rig.engine->SetInputRouting(2, 3);  // the engine's pair: device inputs 3 and 4
    KzUseTestSource(rig.device);
    rig.device->SetStreamRate(48000);
    KzRecordingCapture capture(16, 1 << 16);
    rig.engine->SetCaptureTap(&capture);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->AlternateSetting(0), 4);
    ASSERT_TRUE(capture.WaitFrames(6000));
    rig.engine->StopStream();
    rig.engine->SetCaptureTap(nullptr);
    for (std::size_t f = 0; f < 6000; ++f) {
        ASSERT_EQ(capture.Sample(f, 0), KzTestSourceSample(f, 2)) << f;
        ASSERT_EQ(capture.Sample(f, 1), KzTestSourceSample(f, 3)) << f;
    }
    // The OUT stream follows the frames received: 32 bytes a frame.
    const double perFrame =
        static_cast<double>(rig.device->SinkBytesTotal()) / static_cast<double>(capture.Frames());
    EXPECT_NEAR(perFrame, 32.0, 3.2);
}

TEST(StreamEngine, OutUrbSpreadsReceivedFramesEvenlyAtHighSpeed) {
    StreamRig rig(KZ_PID_CATRIX_Z5, &KzPassThroughHost::Create, 1);
    KzStreamFormatBlock block = rig.engine->Block();
    KzTransferSet set;
    ASSERT_EQ(set.Build(&block, 0), STATUS_SUCCESS);
    EXPECT_EQ(set.PacketsPerUrb(), 8u);
    EXPECT_EQ(set.InBufferBytes(), KZ_HIGH_SPEED_BUFFER_BYTES);
    KzIsoUrbBuilder builder;
    ASSERT_TRUE(builder.pattern().Setup(block.formatIndex, block.ppu, block.OutFrameBytes()));
    set.SetFrames(44);
    set.SetPackedOutputBytes(44 * block.OutFrameBytes());
    ASSERT_TRUE(builder.Fill(&set));
    const auto& iso = set.OutUrb()->UrbIsochronousTransfer;
    const std::uint32_t expected[8] = {6, 6, 6, 6, 5, 5, 5, 5};
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(iso.IsoPacket[i].Length, expected[i] * block.OutFrameBytes()) << i;
        EXPECT_EQ(iso.IsoPacket[i].Offset, offset) << i;
        offset += iso.IsoPacket[i].Length;
    }
    EXPECT_EQ(iso.TransferBufferLength, 44 * block.OutFrameBytes());
    // ppu 6 at high speed: 48 packets in the same buffer.
    block.ppu = 6;
    ASSERT_EQ(set.Build(&block, 0), STATUS_SUCCESS);
    EXPECT_EQ(set.PacketsPerUrb(), 48u);
    EXPECT_EQ(set.OutBufferBytes(), KZ_HIGH_SPEED_BUFFER_BYTES);
    set.Free();
    builder.pattern().Release();
}

TEST(StreamEngine, TransferSetBuildFreesEverythingWhenAnAllocationFails) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzStreamFormatBlock block = rig.engine->Block();
    KzTransferSet set;
    for (ULONG n = 1; n <= 9; ++n) {
        const ULONGLONG mark = KzPoolMark();
        KzPoolFailNthAllocation(n);
        const NTSTATUS status = set.Build(&block, 0);
        KzPoolFailNthAllocation(0);
        if (status == STATUS_SUCCESS) {
            set.Free();
            break;
        }
        EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << n;
        EXPECT_FALSE(set.IsBuilt());
        EXPECT_EQ(KzPoolLeakReport(mark), "") << n;
    }
    KzStreamFormatBlock noDevice;
    EXPECT_EQ(set.Build(&noDevice, 0), STATUS_INVALID_PARAMETER);
}

}  // namespace
