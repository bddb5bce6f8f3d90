// User threads, events, semaphores, critical sections and waits.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class ThreadsTest : public Win32Fixture {
  protected:
    // The fixture's process is 32-bit, which is why thread handles must fit below 4 GiB.
    ThreadsTest() : Win32Fixture(32) {}
};

struct Observed {
    KzProcess* process = nullptr;
    DWORD threadId = 0;
    HANDLE go = nullptr;
};

// Records which process and thread it runs in, then blocks on go. It returns 42 if go was
// signalled and 1 if the wait failed.
DWORD ObserveAndWait(LPVOID parameter) {
    auto* seen = static_cast<Observed*>(parameter);
    seen->process = KzGetCurrentProcess();
    seen->threadId = GetCurrentThreadId();
    return WaitForSingleObject(seen->go, INFINITE) == WAIT_OBJECT_0 ? 42 : 1;
}

TEST_F(ThreadsTest, ThreadRunsInItsCreatorsProcessAndReportsItsExitCode) {
    Observed seen;
    seen.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ObserveAndWait, &seen, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_LT(reinterpret_cast<ULONG_PTR>(thread), 0x100000000ull);  // a 32-bit program's handle
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // Before go is set the thread is still running, so GetExitCodeThread reports STILL_ACTIVE and
    // a zero wait times out.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(seen.go));
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(seen.process, &process_);
    EXPECT_EQ(seen.threadId, id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(CloseHandle(seen.go));
    // The handle is already closed, so a second close fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(seen.go));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Its exit code is the argument plus one: 6 gives 7.
unsigned CrtRoutine(void* argument) {
    return *static_cast<unsigned*>(argument) + 1;
}

TEST_F(ThreadsTest, CrtThreadStartAnswersANumberHandle) {
    unsigned value = 6;
    unsigned id = 0;
    // _beginthreadex answers the thread handle as an integer; cast back to HANDLE, it works with
    // the wait and exit-code calls.
    const std::uintptr_t handle = _beginthreadex(nullptr, 0, CrtRoutine, &value, 0, &id);
    ASSERT_NE(handle, 0u);
    EXPECT_NE(id, 0u);
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(thread));
}

unsigned ReturnSeven(void*) {
    return 7;
}

TEST_F(ThreadsTest, AnInjectedStartFailureFailsOnlyTheStartsAskedFor) {
    // The two failures are counted across both start functions. CreateThread fails first with
    // ERROR_NOT_ENOUGH_MEMORY, then _beginthreadex returns 0, and the third start succeeds.
    KzWinFailNextThreadStarts(2);
    SetLastError(0);
    // The start fails, so ObserveAndWait never runs with its null parameter.
    EXPECT_EQ(CreateThread(nullptr, 0, ObserveAndWait, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(_beginthreadex(nullptr, 0, ReturnSeven, nullptr, 0, nullptr), 0u);
    const std::uintptr_t started = _beginthreadex(nullptr, 0, ReturnSeven, nullptr, 0, nullptr);
    ASSERT_NE(started, 0u);
    HANDLE thread = reinterpret_cast<HANDLE>(started);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST_F(ThreadsTest, AutoResetEventReleasesOneWaitManualResetStaysSignalled) {
    HANDLE autoReset = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // An auto-reset event is consumed by the one wait it satisfies; a manual-reset event stays
    // signalled until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    // A time-out runs on the clock.
    const DWORD before = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(manual, 30), WAIT_TIMEOUT);
    // At least 30 ms: the time-out runs the clock forward by no less than its length.
    EXPECT_GE(GetTickCount() - before, 30u);
    CloseHandle(autoReset);
    CloseHandle(manual);
}

TEST_F(ThreadsTest, SemaphoreCountsAndRefusesToPassItsMaximum) {
    // It starts at count 1 with maximum 2. Releasing 1 reports previous 1 and reaches 2, and a
    // further release would pass the maximum. Two waits then bring the count to 0.
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    // A release of 0 is refused, as is an initial count above the maximum.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(semaphore);
}

struct Counter {
    CRITICAL_SECTION lock;
    long value = 0;
    // inside counts the threads between the enters and the leaves. Any value other than 1 there
    // sets overlapped.
    long inside = 0;
    bool overlapped = false;
};

DWORD CountUnderLock(LPVOID parameter) {
    auto* counter = static_cast<Counter*>(parameter);
    // Four threads each do 2000 rounds, for 8000 in all. Each round enters twice and leaves twice,
    // so another thread may enter only after both leaves.
    for (int i = 0; i < 2000; ++i) {
        EnterCriticalSection(&counter->lock);
        EnterCriticalSection(&counter->lock);  // the owner re-enters
        if (++counter->inside != 1) {
            counter->overlapped = true;
        }
        ++counter->value;
        --counter->inside;
        LeaveCriticalSection(&counter->lock);
        LeaveCriticalSection(&counter->lock);
    }
    return 0;
}

TEST_F(ThreadsTest, CriticalSectionLetsOneThreadInAtATime) {
    Counter counter;
    InitializeCriticalSection(&counter.lock);
    HANDLE threads[4];
    for (HANDLE& t : threads) {
        t = CreateThread(nullptr, 0, CountUnderLock, &counter, 0, nullptr);
        ASSERT_NE(t, nullptr);
    }
    for (HANDLE t : threads) {
        EXPECT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
        CloseHandle(t);
    }
    EXPECT_EQ(counter.value, 8000);
    EXPECT_FALSE(counter.overlapped);
    DeleteCriticalSection(&counter.lock);
}

DWORD TryFromOtherThread(LPVOID parameter) {
    // Answers 1 if it got the section and 0 if not. Here the test thread holds it, so 0 is
    // expected.
    return TryEnterCriticalSection(static_cast<CRITICAL_SECTION*>(parameter)) ? 1 : 0;
}

TEST_F(ThreadsTest, TryEnterFailsWhileAnotherThreadOwnsTheSection) {
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    EnterCriticalSection(&lock);
    HANDLE thread = CreateThread(nullptr, 0, TryFromOtherThread, &lock, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 9;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
    // The owning thread may enter again, which is why the section is left twice.
    EXPECT_TRUE(TryEnterCriticalSection(&lock));
    LeaveCriticalSection(&lock);
    LeaveCriticalSection(&lock);
    DeleteCriticalSection(&lock);
}

}  // namespace
