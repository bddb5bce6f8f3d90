// The support layer's threads and queues: the thread table, KzDMThread's
// stop, and the message queue's bound, order and stop code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devmgr/support/kzdm_thread.h"
#include "devmgr/support/kzdm_thread_msg_queue.h"
#include "devmgr/tests/support/program_fixture.h"
#include "platform/kernel/machine_wait.h"
#include "platform/win32/sync.h"
#include "shared/kz_user_results.h"

namespace {

class SupportThreadsTest : public ProgramTest {
  protected:
    void TearDown() override {
        DestroyThreadManager();
        ProgramTest::TearDown();
    }
};

std::uint32_t ReturnArgument(void* argument) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument));
}

TEST_F(SupportThreadsTest, AThreadIsWaitedForOnceAndKeepsItsExitCodeUntilThen) {
    KzDMThreadManager* manager = GetThreadManager();
    std::uint32_t id = 0;
    ASSERT_EQ(manager->CreateThread(0, reinterpret_cast<void*>(&ReturnArgument),
                                    reinterpret_cast<void*>(std::uintptr_t{77}), &id),
              0u);
    EXPECT_NE(id, 0u);
    EXPECT_NE(manager->GetOSThreadId(id), 0u);
    EXPECT_EQ(manager->WaitThread(id, 10000), 77u);
    EXPECT_EQ(manager->WaitThread(id, 10000), KZ_E_THREAD_NOT_FOUND);
    EXPECT_FALSE(manager->IsRunning(id));
    EXPECT_EQ(manager->GetOSThreadId(id), 0u);
}

struct Gate {
    HANDLE open = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Gate() { CloseHandle(open); }
};

// A thread that outlasts Stop's 5000 ms and the 100 ms after it is left to
// end on its own, never killed: Stop answers the time-out, the process report
// names the thread, the library goes on, and once the thread returns
// everything it used is released.
HANDLE g_release = nullptr;

std::uint32_t IgnoreTheStop(void*) {
    WaitForSingleObject(g_release, INFINITE);
    return 9;
}

TEST_F(SupportThreadsTest, StopLeavesAThreadThatDoesNotEndAndForgetsIt) {
    g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    KzDMThread stubborn(IgnoreTheStop, nullptr);
    ASSERT_EQ(stubborn.Start(), 0u);
    EXPECT_TRUE(stubborn.IsRunning());
    const std::uint32_t id = stubborn.GetId();
    const DWORD before = GetTickCount();
    EXPECT_EQ(stubborn.Stop(), KZ_E_WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount() - before, 5100u);
    EXPECT_EQ(stubborn.GetId(), 0u);
    EXPECT_FALSE(stubborn.IsRunning());
    EXPECT_EQ(GetThreadManager()->WaitThread(id, 0), KZ_E_THREAD_NOT_FOUND);
    const KzWinProcessReport report = KzWinReportProcess(process_);
    EXPECT_EQ(report.liveThreads, 1u);
    EXPECT_NE(report.Describe().find("left running after a time-out in "
                                     "KzDMThreadManager::KillThread"),
              std::string::npos)
        << report.Describe();

    // The library goes on: another thread runs and is waited for.
    KzDMThread quick(ReturnArgument, reinterpret_cast<void*>(std::uintptr_t{3}));
    ASSERT_EQ(quick.Start(), 0u);
    EXPECT_EQ(quick.Wait(10000), 3u);

    SetEvent(g_release);
    EXPECT_TRUE(KzRunUntil([this] { return KzWinReportProcess(process_).liveThreads == 0; }, 1000));
    CloseHandle(g_release);
}

// The handler's record, with a gate that holds the worker in its first call
// and an event set when it has taken a given number of messages.
struct Received {
    std::vector<KzDMTMSQSTRUCT> messages;
    Gate gate;
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::size_t target = 0;
    ~Received() {
        CloseHandle(entered);
        CloseHandle(reached);
    }
    static void Handle(void* context, std::uint32_t code, std::uint32_t a, std::uint32_t b) {
        auto* self = static_cast<Received*>(context);
        self->messages.push_back({code, a, b});
        if (self->messages.size() == 1) {
            SetEvent(self->entered);
            WaitForSingleObject(self->gate.open, INFINITE);
        }
        if (self->messages.size() == self->target) {
            SetEvent(self->reached);
        }
    }
};

TEST_F(SupportThreadsTest, AQueueHoldsOneMessageLessThanItsCapacityAndEndsAfterTheStopCode) {
    Received received;
    KzDMThreadMsgQueue queue;
    EXPECT_FALSE(queue.Post(1, 0, 0));  // no queue yet
    ASSERT_TRUE(queue.Create(Received::Handle, &received));
    EXPECT_FALSE(queue.Post(1, 0, 0));  // no worker yet
    ASSERT_TRUE(queue.Start());
    ASSERT_TRUE(queue.Post(100, 1, 2));
    // The worker holds the first message; the ring fills behind it.
    ASSERT_EQ(WaitForSingleObject(received.entered, 10000), WAIT_OBJECT_0);
    std::uint32_t accepted = 0;
    while (queue.Post(200, accepted, 0)) {
        ++accepted;
    }
    EXPECT_EQ(accepted, KZDM_TMSQ_CAPACITY - 1);
    received.target = accepted + 1;
    SetEvent(received.gate.open);
    ASSERT_EQ(WaitForSingleObject(received.reached, 10000), WAIT_OBJECT_0);
    // The stop code ends the worker once its handler has run for it.
    ResetEvent(received.reached);
    received.target = accepted + 2;
    ASSERT_TRUE(queue.Post(KZDM_TMSQ_STOP_CODE, 0, 0));
    ASSERT_EQ(WaitForSingleObject(received.reached, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(queue.Stop(10000));
    ASSERT_EQ(received.messages.size(), KZDM_TMSQ_CAPACITY + 1);
    for (std::uint32_t i = 0; i < accepted; ++i) {
        EXPECT_EQ(received.messages[i + 1].a, i);
    }
    EXPECT_EQ(received.messages.back().code, KZDM_TMSQ_STOP_CODE);
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_FALSE(queue.Post(1, 0, 0));
}

}  // namespace
