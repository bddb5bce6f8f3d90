// The thread table and KzThread: ids, waits and their time-outs, threads that
// do not end in time (reported, kept, never terminated), threads that cannot
// start, and the table's end.
#include <gtest/gtest.h>

#include <atomic>

#include "applib/tests/support/program_fixture.h"
#include "applib/threads/kz_thread.h"
#include "applib/threads/kz_thread_manager.h"
#include "applib/threads/kz_tmsq.h"
#include "platform/win32/sync.h"
#include "platform/win32/threads.h"

namespace {

// A manual event a thread body waits on until the test opens it.
class Gate {
  public:
    Gate() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Gate() { CloseHandle(event_); }
    void Open() { SetEvent(event_); }
    bool WaitOpen() { return WaitForSingleObject(event_, 600000) == WAIT_OBJECT_0; }

  private:
    HANDLE event_;
};

struct Blocked {
    Gate gate;
    std::atomic<int> finished{0};  // the body ran to its end
};

KzResult ReturnUser(void* user) {
    return static_cast<KzResult>(reinterpret_cast<std::uintptr_t>(user));
}

KzResult WaitForGate(void* user) {
    auto* blocked = static_cast<Blocked*>(user);
    const bool opened = blocked->gate.WaitOpen();
    blocked->finished.fetch_add(1);
    return opened ? 5 : 6;
}

void* AsUser(std::uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

// Waits, on the machine's clock, until the process runs no thread of ours.
void WaitForNoLiveThreads(const KzProcess& process) {
    for (int i = 0; i < 600000 && KzWinReportProcess(process).liveThreads != 0; ++i) {
        Sleep(1);
    }
}

class ThreadTableTest : public LibraryProgramTest {};

// The library is linked into this test rather than loaded once per program,
// so its id counter goes on from the test before: ids grow by one from any
// start, and 0 is never one.
TEST_P(ThreadTableTest, IdsGrowByOneAndAWaitCollectsAThreadOnce) {
    KzThreadManager* manager = KzThreadManager::Instance();
    std::uint32_t ids[3] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(manager->StartFunction(ReturnUser, AsUser(40 + i), &ids[i]), 0u);
        EXPECT_NE(ids[i], 0u);
        EXPECT_EQ(ids[i], ids[0] + i);
    }
    // A thread that already returned: a wait of 0 ms gives its result.
    while (manager->IsRunning(ids[0])) {
        KzSleep(1);
    }
    EXPECT_EQ(manager->Wait(ids[0], 0), 40u);
    EXPECT_EQ(manager->Wait(ids[0], 0), KZ_E_THREAD_NOT_FOUND);
    EXPECT_EQ(manager->Wait(ids[1], 10000), 41u);
    EXPECT_EQ(manager->Wait(ids[2], 10000), 42u);
    EXPECT_FALSE(manager->IsRunning(ids[2]));
    EXPECT_FALSE(manager->IsRunning(99));
}

TEST_P(ThreadTableTest, AWaitThatTimesOutKeepsTheEntry) {
    Blocked blocked;
    KzThreadManager* manager = KzThreadManager::Instance();
    std::uint32_t id = 0;
    ASSERT_EQ(manager->StartFunction(WaitForGate, &blocked, &id), 0u);
    EXPECT_EQ(manager->Wait(id, 50), KZ_E_WAIT_TIMEOUT);
    EXPECT_TRUE(manager->IsRunning(id));
    blocked.gate.Open();
    EXPECT_EQ(manager->Wait(id, 10000), 5u);
    EXPECT_EQ(blocked.finished.load(), 1);
}

TEST_P(ThreadTableTest, AStopThatTimesOutReportsItAndKeepsTheThread) {
    Blocked blocked;
    {
        KzThread thread(WaitForGate, &blocked);
        ASSERT_EQ(thread.Start(), 0u);
        const std::uint32_t id = thread.ThreadId();
        EXPECT_EQ(thread.Stop(100), KZ_E_WAIT_TIMEOUT);
        EXPECT_EQ(thread.ThreadId(), id);  // still known: it may be stopped again
        EXPECT_TRUE(thread.IsRunning());
        EXPECT_EQ(thread.Start(), KZ_E_WAIT_TIMEOUT);  // not a second one beside it
        blocked.gate.Open();
        EXPECT_EQ(thread.Stop(), 5u);
        EXPECT_EQ(thread.ThreadId(), 0u);
        EXPECT_EQ(thread.Stop(), 0u);
    }
    EXPECT_EQ(blocked.finished.load(), 1);  // it ran to its end: never terminated
}

TEST_P(ThreadTableTest, KillLeavesAThreadThatDoesNotEndToEndOnItsOwn) {
    Blocked blocked;
    KzThreadManager* manager = KzThreadManager::Instance();
    std::uint32_t id = 0;
    ASSERT_EQ(manager->StartFunction(WaitForGate, &blocked, &id), 0u);
    manager->Kill(id);  // gives it 100 ms, then leaves it
    EXPECT_EQ(manager->Wait(id, 0), KZ_E_THREAD_NOT_FOUND);
    EXPECT_FALSE(manager->IsRunning(id));
    EXPECT_EQ(KzWinReportProcess(process_).liveThreads, 1u);
    blocked.gate.Open();
    WaitForNoLiveThreads(process_);
    EXPECT_EQ(blocked.finished.load(), 1);
}

TEST_P(ThreadTableTest, AThreadObjectGoneWhileItsThreadRunsLeavesIt) {
    Blocked blocked;
    {
        KzThread thread(WaitForGate, &blocked);
        ASSERT_EQ(thread.Start(), 0u);
    }  // stops with 5000 ms, then leaves the thread
    EXPECT_EQ(blocked.finished.load(), 0);
    blocked.gate.Open();
    WaitForNoLiveThreads(process_);
    EXPECT_EQ(blocked.finished.load(), 1);
}

TEST_P(ThreadTableTest, TheTablesEndCollectsEndedThreadsAndLeavesRunningOnes) {
    Blocked blocked;
    KzThreadManager* manager = KzThreadManager::Instance();
    std::uint32_t ended = 0;
    std::uint32_t running = 0;
    ASSERT_EQ(manager->StartFunction(ReturnUser, AsUser(1), &ended), 0u);
    ASSERT_EQ(manager->StartFunction(WaitForGate, &blocked, &running), 0u);
    while (manager->IsRunning(ended)) {
        KzSleep(1);
    }
    KzThreadManager::DestroyAll();
    KzThreadManager* next = KzThreadManager::Instance();
    EXPECT_EQ(next->Wait(running, 0), KZ_E_THREAD_NOT_FOUND);
    std::uint32_t id = 0;
    ASSERT_EQ(next->StartFunction(ReturnUser, AsUser(3), &id), 0u);
    EXPECT_EQ(id, running + 1);  // ids go on for the program's life
    EXPECT_EQ(next->Wait(id, 10000), 3u);
    blocked.gate.Open();
    WaitForNoLiveThreads(process_);
    EXPECT_EQ(blocked.finished.load(), 1);
}

TEST_P(ThreadTableTest, AThreadThatCannotStartAnswersItsFailureAndNothingWaits) {
    KzThreadManager* manager = KzThreadManager::Instance();
    KzWinFailNextThreadStarts(1);
    std::uint32_t id = 77;
    EXPECT_EQ(manager->StartFunction(ReturnUser, AsUser(1), &id), KZ_E_THREAD_CREATE);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(manager->Wait(1, 0), KZ_E_THREAD_NOT_FOUND);  // its id was not kept

    KzThread thread(ReturnUser, AsUser(2));
    KzWinFailNextThreadStarts(1);
    EXPECT_EQ(thread.Start(), KZ_E_THREAD_CREATE);
    EXPECT_EQ(thread.ThreadId(), 0u);
    EXPECT_FALSE(thread.IsRunning());

    KzThreadMsgQueue queue;
    ASSERT_TRUE(queue.Create(nullptr, nullptr));
    KzWinFailNextThreadStarts(1);
    EXPECT_FALSE(queue.Start());  // answers at once instead of waiting for a start
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_FALSE(queue.PostMessage(1, 0, 0));
    EXPECT_TRUE(queue.Start());
    EXPECT_TRUE(queue.Stop(10000));
}

TEST_P(ThreadTableTest, RunningAndResultsAreReadWhileThreadsEnd) {
    KzThreadManager* manager = KzThreadManager::Instance();
    std::uint32_t ids[16] = {};
    for (std::uint32_t i = 0; i < 16; ++i) {
        ASSERT_EQ(manager->StartFunction(ReturnUser, AsUser(i), &ids[i]), 0u);
    }
    for (bool any = true; any; KzSleep(1)) {
        any = false;
        for (std::uint32_t id : ids) {
            any = manager->IsRunning(id) || any;
        }
    }
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(manager->Wait(ids[i], 0), i);
    }
}

KZ_LIBRARY_WORD_SIZES(ThreadTableTest);

}  // namespace
