// KzWorkerThread and KzCallbackThread: start, pause, resume, stop, abort and
// the two mended faults (a thread never resumed never runs; a stop that races
// a start neither misses the thread nor leaves the starter waiting).
#include <gtest/gtest.h>

#include <atomic>

#include "kernel/driver/threads/worker_thread.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/machine_wait.h"

namespace {

// Polls through KzRunUntil until at least `waiters` threads are blocked on `object`, giving up
// after 60000. A failed ASSERT here returns only from this helper, so the calling test carries on
// after the failure is recorded.
void WaitUntilBlocked(PVOID object, ULONG waiters) {
    ASSERT_TRUE(KzRunUntil([&] { return KzWaitersOn(object) >= waiters; }, 60000));
}

// A Run that does one pass per `step` and, like every Run that waits for
// work, also wakes on wakeEvent.
class StepWorker : public KzWorkerThread {
  public:
    // The events and counters below are destroyed before the base destructor runs, so Stop has to
    // end the thread here, while Run may still be touching `ran` and `step`.
    ~StepWorker() override { Stop(); }
    // Each pass counts itself, signals `ran`, then blocks until either `step` or `wakeEvent` is
    // set. So one `step.Set()` lets exactly one further pass start, and a Stop that sets
    // `wakeEvent` ends the pass in progress.
    void Run() override {
        ++runs;
        ran.Set();
        PVOID objects[2] = {wakeEvent->Object(), step.Object()};
        KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr,
                                 nullptr);
    }
    void OnPause() override { ++pauses; }
    void OnResume() override { ++resumes; }

    // These are atomic because the worker thread writes them while the test thread reads them.
    std::atomic<int> runs{0};
    std::atomic<int> pauses{0};
    std::atomic<int> resumes{0};
    // Synchronization events reset once a waiter is released, so each `ran.WaitMs` consumes one
    // pass's Set and the next wait sees only a later pass.
    KernelEvent ran{SynchronizationEvent, FALSE};
    KernelEvent step{SynchronizationEvent, FALSE};
};

class WorkerThreadTest : public ::testing::Test {
  protected:
    // Records the pool mark and the live system-thread count, so TearDown can show that each test
    // freed what it allocated and ended every thread it started.
    void SetUp() override {
        mark_ = KzPoolMark();
        alive_ = KzSystemThreadsAlive();
    }
    void TearDown() override {
        // Passing 0 turns off the injected allocation failure, in case a test stopped with one
        // still set, before the leak report is taken.
        KzPoolFailNthAllocation(0);
        EXPECT_EQ(KzPoolLeakReport(mark_), "");
        EXPECT_EQ(KzSystemThreadsAlive(), alive_);
        EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked());
    }
    ULONGLONG mark_ = 0;
    std::size_t alive_ = 0;
};

TEST_F(WorkerThreadTest, AThreadNeverResumedNeverCallsRun) {
    StepWorker worker;
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(worker.running);
    EXPECT_TRUE(worker.paused);
    // Waits until the thread really sits on `resumeEvent`, so Stop is tested against a thread
    // already parked in its pause, not one still starting.
    WaitUntilBlocked(worker.resumeEvent->Object(), 1);
    EXPECT_TRUE(worker.Stop());
    EXPECT_EQ(worker.runs.load(), 0);
    EXPECT_EQ(worker.resumes.load(), 0);
    EXPECT_FALSE(worker.running);
    EXPECT_EQ(worker.resumeEvent, nullptr);
    EXPECT_FALSE(worker.thread.IsStarted());
}

TEST_F(WorkerThreadTest, ResumedThreadRunsUntilStopped) {
    StepWorker worker;
    ASSERT_TRUE(worker.Start());
    // The test expects SetPriority to hand back the priority in force before the change, which is
    // the default.
    EXPECT_EQ(worker.thread.SetPriority(LOW_REALTIME_PRIORITY), KZ_DEFAULT_THREAD_PRIORITY);
    EXPECT_EQ(worker.Resume(), STATUS_SUCCESS);
    EXPECT_EQ(worker.ran.WaitMs(60000), STATUS_SUCCESS);
    // Releases the first pass so the loop calls Run again. The second wait on `ran` therefore
    // proves at least two passes.
    worker.step.Set();
    EXPECT_EQ(worker.ran.WaitMs(60000), STATUS_SUCCESS);
    EXPECT_TRUE(worker.Stop());  // wakeEvent ends the Run in progress
    int runs = worker.runs.load();
    EXPECT_GE(runs, 2);
    EXPECT_TRUE(worker.Stop());  // a second Stop does nothing
    EXPECT_EQ(worker.runs.load(), runs);
    // Stop has freed the events, so Pause now fails. Before Start, by contrast, it succeeds (see
    // PauseAndResumeBeforeStart).
    EXPECT_EQ(worker.Pause(), STATUS_UNSUCCESSFUL);  // no events any more
}

TEST_F(WorkerThreadTest, PauseTwiceThenResumeOnceRunsAgain) {
    StepWorker worker;
    ASSERT_TRUE(worker.Start());
    worker.Resume();
    ASSERT_EQ(worker.ran.WaitMs(60000), STATUS_SUCCESS);
    EXPECT_EQ(worker.Pause(), STATUS_SUCCESS);
    // A second Pause while already paused still succeeds, and the thread reports OnPause only once
    // (checked below).
    EXPECT_EQ(worker.Pause(), STATUS_SUCCESS);
    worker.step.Set();  // the current Run returns; the thread notices the pause
    WaitUntilBlocked(worker.resumeEvent->Object(), 1);
    EXPECT_EQ(worker.pauses.load(), 1);
    int runs = worker.runs.load();
    int resumes = worker.resumes.load();  // the first Resume after Start counts too
    EXPECT_EQ(worker.Resume(), STATUS_SUCCESS);
    ASSERT_EQ(worker.ran.WaitMs(60000), STATUS_SUCCESS);
    EXPECT_EQ(worker.runs.load(), runs + 1);
    EXPECT_EQ(worker.resumes.load(), resumes + 1);
    worker.Stop();
}

TEST_F(WorkerThreadTest, PauseAndResumeBeforeStart) {
    StepWorker worker;
    EXPECT_EQ(worker.Pause(), STATUS_SUCCESS);  // paused since construction
    EXPECT_EQ(worker.Resume(), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(worker.Stop());
}

TEST_F(WorkerThreadTest, AbortEndsTheThreadAndStartMayBeCalledAgain) {
    StepWorker worker;
    ASSERT_TRUE(worker.Start());
    worker.Resume();
    ASSERT_EQ(worker.ran.WaitMs(60000), STATUS_SUCCESS);
    worker.abort = true;
    // With `abort` set, releasing the blocked Run lets the thread leave its loop and end by
    // itself, without Stop, and signal `stoppedEvent`.
    worker.step.Set();
    EXPECT_EQ(worker.thread.WaitMs(60000), STATUS_SUCCESS);
    EXPECT_TRUE(worker.thread.HasEnded());
    EXPECT_TRUE(worker.stoppedEvent->IsSignaled());

    worker.abort = false;
    ASSERT_TRUE(worker.Start());                          // re-creates the events
    ASSERT_EQ(worker.ran.WaitMs(60000), STATUS_SUCCESS);  // no longer paused
    worker.Stop();
}

TEST_F(WorkerThreadTest, StartFailsWithoutMemoryAndStopIsThenANoOp) {
    // Fails the first, second, third and fourth pool allocation in turn. Each failure must make
    // Start return false with no thread, no events and nothing left for Stop to do.
    for (ULONG failing = 1; failing <= 4; ++failing) {
        StepWorker worker;
        KzPoolFailNthAllocation(failing);
        EXPECT_FALSE(worker.Start());
        KzPoolFailNthAllocation(0);
        EXPECT_FALSE(worker.running);
        EXPECT_EQ(worker.resumeEvent, nullptr);
        EXPECT_FALSE(worker.thread.IsStarted());
        EXPECT_TRUE(worker.Stop());
    }
}

TEST_F(WorkerThreadTest, StopRacingStartStopsTheThreadAndNeverLeavesTheStarterWaiting) {
    // Repeats the race so that both orders, and overlaps of Start and Stop, are likely to occur.
    // In every case the thread is never resumed, so Run must not be called.
    for (int round = 0; round < 25; ++round) {
        StepWorker worker;
        KzMachineThread starter([&] { EXPECT_TRUE(worker.Start()); });
        KzMachineThread stopper([&] { EXPECT_TRUE(worker.Stop()); });
        starter.Join();
        stopper.Join();
        worker.Stop();  // when the Stop came first, this one ends the thread
        EXPECT_FALSE(worker.thread.IsStarted());
        EXPECT_EQ(worker.runs.load(), 0);
    }
}

TEST_F(WorkerThreadTest, DestroyingARunningThreadStopsIt) {
    // Allocating from the pool puts the worker under the leak check in TearDown. The delete then
    // runs ~StepWorker on a thread that is in the middle of Run.
    auto* worker = new (NonPagedPool) StepWorker;
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(worker->Start());
    worker->Resume();
    ASSERT_EQ(worker->ran.WaitMs(60000), STATUS_SUCCESS);
    delete worker;
}

TEST_F(WorkerThreadTest, IdleThreadSleepsInsteadOfRunning) {
    StepWorker worker;
    worker.idle = true;
    ASSERT_TRUE(worker.Start());
    worker.Resume();
    LARGE_INTEGER delay;
    // One second of sleep gives the idle thread time to loop several times. Run must not have been
    // called once in that time.
    delay.QuadPart = KzRelativeMs(1000);  // a few idle passes
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    EXPECT_EQ(worker.runs.load(), 0);
    worker.idle = false;
    EXPECT_EQ(worker.ran.WaitMs(60000), STATUS_SUCCESS);
    worker.Stop();
}

struct CallbackProbe {
    std::atomic<int> calls{0};
    KernelEvent called{SynchronizationEvent, FALSE};
    KernelEvent step{SynchronizationEvent, FALSE};
};

// The callback blocks on `step` rather than on `wakeEvent`, so Stop cannot cut it short; it
// returns only when `step` is set or the wait times out.
VOID ProbeCallback(PVOID userData) {
    auto* probe = static_cast<CallbackProbe*>(userData);
    ++probe->calls;
    probe->called.Set();
    probe->step.WaitMs(60000);
}

TEST_F(WorkerThreadTest, CallbackThreadCallsItsCallbackOnceResumed) {
    CallbackProbe probe;
    {
        KzCallbackThread thread;
        thread.callback = ProbeCallback;
        thread.userData = &probe;
        ASSERT_TRUE(thread.Start());
        // A callback thread also starts paused: it waits on `resumeEvent` and calls nothing until
        // Resume.
        WaitUntilBlocked(thread.resumeEvent->Object(), 1);
        EXPECT_EQ(probe.calls.load(), 0);
        thread.Resume();
        ASSERT_EQ(probe.called.WaitMs(60000), STATUS_SUCCESS);
        probe.step.Set();
        ASSERT_EQ(probe.called.WaitMs(60000), STATUS_SUCCESS);
        EXPECT_GE(probe.calls.load(), 2);
        // A callback that does not watch wakeEvent delays Stop until it returns:
        // keep releasing it until Stop is done.
        std::atomic<bool> stopped{false};
        KzMachineThread release([&] {
            for (;;) {
                // Wakes when the callback is waiting on `step` or when Stop has returned, so every
                // callback pass that starts during Stop is let go.
                KzRunUntil([&] { return stopped || KzWaitersOn(probe.step.Object()) > 0; }, 60000);
                if (stopped) {
                    return;
                }
                probe.step.Set();
            }
        });
        thread.Stop();
        // Set only after Stop returns, so the release thread keeps freeing callbacks for as long
        // as Stop is waiting on them.
        stopped = true;
        release.Join();
    }
    // A thread that is started and stopped without a Resume must never call its callback.
    CallbackProbe never;
    KzCallbackThread thread;
    thread.callback = ProbeCallback;
    thread.userData = &never;
    ASSERT_TRUE(thread.Start());
    thread.Stop();
    EXPECT_EQ(never.calls.load(), 0);
}

}  // namespace
