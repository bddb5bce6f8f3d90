// Mutexes (recursive, owned, abandoned), waits on several objects (any and
// all, time-outs, abandoned mutexes) and MsgWaitForMultipleObjects woken by a
// posted message, all on the machine's clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class WaitsTest : public Win32Fixture {
  protected:
    WaitsTest() : Win32Fixture(64) {}
};

// Waits up to 60 s for the thread to end, reads its exit code and closes the handle, so the caller
// must not use `thread` afterwards. If GetExitCodeThread fails, the result is 0.
DWORD ExitCodeOf(HANDLE thread) {
    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

// Another thread's view of a mutex: whether it may release it (the error it
// gets) and whether it can take it within 50 ms.
struct Outsider {
    HANDLE mutex;
    // ERROR_SUCCESS when the release went through, else the last error the release set.
    DWORD releaseError = 0;
    // The result of a 50 ms wait for the mutex.
    DWORD waitResult = 0;
};

// The release is tried before the wait, so it is judged while this thread owns nothing. A mutex
// the thread does get is released again, so its ending does not leave the mutex abandoned.
DWORD TryTheMutex(LPVOID parameter) {
    auto* outsider = static_cast<Outsider*>(parameter);
    outsider->releaseError = ReleaseMutex(outsider->mutex) ? ERROR_SUCCESS : GetLastError();
    outsider->waitResult = WaitForSingleObject(outsider->mutex, 50);
    if (outsider->waitResult == WAIT_OBJECT_0) {
        ReleaseMutex(outsider->mutex);
    }
    return 0;
}

TEST_F(WaitsTest, AMutexIsOwnedByOneThreadWhichMayTakeItAgain) {
    // Initial ownership gives this thread one hold on the mutex, and the zero-time wait below adds
    // a second. That wait must succeed at once because the owner is the one asking.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, "KzOwned");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // twice now
    Outsider outsider{mutex};
    // The outsider's release fails and its 50 ms wait times out, because this thread still holds
    // the mutex twice.
    ExitCodeOf(CreateThread(nullptr, 0, TryTheMutex, &outsider, 0, nullptr));
    EXPECT_EQ(outsider.releaseError, ERROR_NOT_OWNER);
    EXPECT_EQ(outsider.waitResult, WAIT_TIMEOUT);
    // Asking to own an existing mutex does not take it.
    HANDLE again = CreateMutexA(nullptr, TRUE, "KzOwned");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Both handles count against the same two holds. Two releases, through either handle, bring
    // the count to zero, and the third release fails.
    EXPECT_TRUE(ReleaseMutex(again));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    // The mutex is now unowned, so the outsider takes it and releases it. `outsider` is reused, so
    // both of its fields are overwritten.
    ExitCodeOf(CreateThread(nullptr, 0, TryTheMutex, &outsider, 0, nullptr));
    EXPECT_EQ(outsider.waitResult, WAIT_OBJECT_0);
    CloseHandle(again);
    CloseHandle(mutex);
}

// Runs in another process: opens the mutex by name, takes it, and returns
// 10 ms later without releasing it.
DWORD TakeTheMutexAndEnd(LPVOID) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\KzAbandoned");
    // Exit code 1 means the mutex could not be opened or was not free; the test expects 0.
    if (mutex == nullptr || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) {
        return 1;
    }
    Sleep(10);
    // Closing the handle does not release the mutex. The thread ends still owning it, and that
    // abandons it.
    CloseHandle(mutex);
    return 0;
}

TEST_F(WaitsTest, AMutexWhoseOwnerEndsIsAbandonedToTheThreadWaitingForIt) {
    KzProcess other(u"other32.exe", 32);
    // The mutex is created unowned, so the other process's thread can take it at once.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\KzAbandoned");
    // This manual-reset event is never set. It sits at index 0, so the answer must come from index
    // 1.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    {
        // The thread is started while `other` is in scope, so the owner that ends belongs to the
        // other process, as TakeTheMutexAndEnd's comment says.
        KzProcessScope scope(&other);
        thread = CreateThread(nullptr, 0, TakeTheMutexAndEnd, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    // The wait must begin after the owner has taken the mutex. Otherwise the wait would find a
    // free mutex and answer WAIT_OBJECT_0 + 1.
    Sleep(1);  // the owner has it and sleeps
    const HANDLE both[2] = {never, mutex};
    // The owner ends after 10 ms, well inside the 10 s limit. WAIT_ABANDONED_0 + 1 names index 1
    // and says the waiter now owns an abandoned mutex.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_ABANDONED_0 + 1);
    // The abandoned mutex is the waiter's now, and whole again once released.
    EXPECT_TRUE(ReleaseMutex(mutex));
    // A second take answers WAIT_OBJECT_0, so the abandonment is reported only to the first
    // waiter.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    {
        // The thread handle and the report belong to `other`, so both are read inside its scope
        // again. Exit code 0 means the thread opened and took the mutex.
        KzProcessScope scope(&other);
        EXPECT_EQ(ExitCodeOf(thread), 0u);
        const KzWinProcessReport report = KzWinReportProcess(other);
        EXPECT_TRUE(report.Clean()) << report.Describe();
    }
    CloseHandle(never);
    CloseHandle(mutex);
}

// The objects of one case of the table, made in the states it names.
enum class Kind {
    EventSet,       // manual-reset, signalled
    EventClear,     // manual-reset, not signalled
    AutoEventSet,   // auto-reset, signalled
    SemaphoreOne,   // count 1
    SemaphoreNone,  // count 0
    // Owned by a thread that ended without releasing it.
    MutexAbandoned,
    MutexHeld,  // owned by another thread for the whole case
    Again,      // the previous handle once more
    // A handle value that is not open; it is never closed.
    NotAHandle,
};

// Shared with HoldUntilDone: the mutex it holds and the event that tells it to let go.
struct Holder {
    HANDLE mutex;
    HANDLE done;
};

// Takes the free mutex without waiting, ignoring the result, and holds it until `done` is set.
// Then it releases the mutex, so the mutex ends neither held nor abandoned.
DWORD HoldUntilDone(LPVOID parameter) {
    auto* holder = static_cast<Holder*>(parameter);
    WaitForSingleObject(holder->mutex, 0);
    WaitForSingleObject(holder->done, INFINITE);
    ReleaseMutex(holder->mutex);
    return 0;
}

// Takes the free mutex and ends without releasing it, which leaves it abandoned. The exit code is
// the wait's result.
DWORD TakeAndEnd(LPVOID mutex) {
    return WaitForSingleObject(static_cast<HANDLE>(mutex), 0);
}

class CaseObjects {
  public:
    // The objects are made in the order of `kinds`, so handle i answers to kind i.
    explicit CaseObjects(const std::vector<Kind>& kinds) {
        for (Kind kind : kinds) {
            handles_.push_back(Make(kind));
        }
        Sleep(1);  // a holder thread takes its mutex
    }
    // The holder thread is told to let go and is joined before any handle is closed. The holder's
    // mutex is in owned_, so it is closed with the rest.
    ~CaseObjects() {
        if (holder_.done != nullptr) {
            SetEvent(holder_.done);
            ExitCodeOf(holderThread_);
            CloseHandle(holder_.done);
        }
        // Only handles that Keep recorded are closed, so neither Again's repeat nor NotAHandle is
        // closed.
        for (HANDLE handle : owned_) {
            CloseHandle(handle);
        }
    }
    const std::vector<HANDLE>& Handles() const { return handles_; }

  private:
    HANDLE Keep(HANDLE handle) {
        owned_.push_back(handle);
        return handle;
    }
    // A case may hold at most one MutexHeld, because holder_ and holderThread_ have room for one
    // thread and a second would overwrite them.
    HANDLE Make(Kind kind) {
        switch (kind) {
            case Kind::EventSet:
                return Keep(CreateEventA(nullptr, TRUE, TRUE, nullptr));
            case Kind::EventClear:
                return Keep(CreateEventA(nullptr, TRUE, FALSE, nullptr));
            case Kind::AutoEventSet:
                return Keep(CreateEventA(nullptr, FALSE, TRUE, nullptr));
            case Kind::SemaphoreOne:
                return Keep(CreateSemaphoreA(nullptr, 1, 5, nullptr));
            case Kind::SemaphoreNone:
                return Keep(CreateSemaphoreA(nullptr, 0, 5, nullptr));
            case Kind::MutexAbandoned: {
                HANDLE mutex = Keep(CreateMutexA(nullptr, FALSE, nullptr));
                // The thread is joined before the handle is returned, so the mutex is already
                // abandoned when the case waits.
                ExitCodeOf(CreateThread(nullptr, 0, TakeAndEnd, mutex, 0, nullptr));
                return mutex;
            }
            case Kind::MutexHeld:
                holder_ = {Keep(CreateMutexA(nullptr, FALSE, nullptr)),
                           CreateEventA(nullptr, TRUE, FALSE, nullptr)};
                // holder_ is a member, so its address stays valid for the thread until the
                // destructor joins it.
                holderThread_ = CreateThread(nullptr, 0, HoldUntilDone, &holder_, 0, nullptr);
                return holder_.mutex;
            case Kind::Again:
                // Repeats the last handle made. A case must not start with Again, because back()
                // on an empty vector is undefined.
                return handles_.back();
            case Kind::NotAHandle:
                return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FF0));
        }
        // Reached only for a value outside the enumerators.
        return nullptr;
    }

    std::vector<HANDLE> handles_;
    std::vector<HANDLE> owned_;
    Holder holder_{nullptr, nullptr};
    HANDLE holderThread_ = nullptr;
};

TEST_F(WaitsTest, WaitForMultipleObjectsAnswersAsWindowsDoes) {
    struct Case {
        const char* what;
        std::vector<Kind> kinds;
        BOOL all;
        DWORD milliseconds;
        // The expected return: an index added to WAIT_OBJECT_0 or WAIT_ABANDONED_0, or
        // WAIT_TIMEOUT, or WAIT_FAILED.
        DWORD result;
        DWORD elapsed;      // ms of the clock the wait took
        const char* after;  // a poll of each object afterwards: 1 signalled, 0 not, . unchecked
        DWORD error = 0;    // the last error of WAIT_FAILED
    };
    using K = Kind;
    // For example, in "any: only the answered object is taken" index 0 answers and the auto-reset
    // event resets. The semaphore keeps its count of 1, so the polls read "01". In "any: one
    // object twice" both entries are one semaphore, so the single count taken shows as "00".
    const Case cases[] = {
        {"any: nothing signalled until the time-out",
         {K::EventClear, K::SemaphoreNone},
         FALSE,
         40,
         WAIT_TIMEOUT,
         40,
         "00"},
        {"any: the lowest signalled index",
         {K::EventClear, K::EventSet, K::SemaphoreOne},
         FALSE,
         0,
         WAIT_OBJECT_0 + 1,
         0,
         "011"},
        {"any: only the answered object is taken",
         {K::AutoEventSet, K::SemaphoreOne},
         FALSE,
         0,
         WAIT_OBJECT_0,
         0,
         "01"},
        {"any: an abandoned mutex",
         {K::EventClear, K::MutexAbandoned},
         FALSE,
         0,
         WAIT_ABANDONED_0 + 1,
         0,
         "0."},
        {"any: a mutex held elsewhere is passed over",
         {K::MutexHeld, K::EventSet},
         FALSE,
         0,
         WAIT_OBJECT_0 + 1,
         0,
         "01"},
        {"any: one object twice", {K::SemaphoreOne, K::Again}, FALSE, 0, WAIT_OBJECT_0, 0, "00"},
        {"all: every object taken together",
         {K::AutoEventSet, K::SemaphoreOne, K::EventSet},
         TRUE,
         0,
         WAIT_OBJECT_0,
         0,
         "001"},
        {"all: one missing takes none",
         {K::AutoEventSet, K::SemaphoreNone, K::SemaphoreOne},
         TRUE,
         30,
         WAIT_TIMEOUT,
         30,
         "101"},
        {"all: with an abandoned mutex",
         {K::EventSet, K::MutexAbandoned},
         TRUE,
         0,
         WAIT_ABANDONED_0,
         0,
         "1."},
        {"all: a mutex held elsewhere",
         {K::AutoEventSet, K::MutexHeld},
         TRUE,
         20,
         WAIT_TIMEOUT,
         20,
         "10"},
        {"all: one object twice",
         {K::SemaphoreOne, K::Again},
         TRUE,
         0,
         WAIT_FAILED,
         0,
         "1.",
         ERROR_INVALID_PARAMETER},
        {"a handle that is not open",
         {K::EventSet, K::NotAHandle},
         FALSE,
         0,
         WAIT_FAILED,
         0,
         "1.",
         ERROR_INVALID_HANDLE},
    };
    // Each case gets fresh objects, and they are destroyed at the end of its iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaseObjects objects(c.kinds);
        const std::vector<HANDLE>& handles = objects.Handles();
        // `elapsed` is compared exactly. A zero-time wait must pass no tick, and a time-out must
        // pass exactly its milliseconds.
        const DWORD before = GetTickCount();
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), c.all,
                                         c.milliseconds),
                  c.result);
        if (c.result == WAIT_FAILED) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(GetTickCount() - before, c.elapsed);
        // `after` needs one character per handle. The polls are zero-time waits that take what
        // they find, so '.' skips a repeat, such as Again after a poll that took the count.
        for (std::size_t i = 0; i < handles.size(); ++i) {
            if (c.after[i] != '.') {
                const DWORD expected = c.after[i] == '1' ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
                EXPECT_EQ(WaitForSingleObject(handles[i], 0), expected) << "object " << i;
            }
        }
    }
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // Holds MAXIMUM_WAIT_OBJECTS + 1 copies of one signalled manual-reset event; repeats are
    // allowed in a wait for any.
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE, 0),
              WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Exactly the maximum is accepted and answers index 0.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, tooMany.data(), FALSE, 0),
              WAIT_OBJECT_0);
    // A count of zero fails even with a valid array.
    EXPECT_EQ(WaitForMultipleObjects(0, tooMany.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(event);
}

struct Contenders {
    HANDLE event;
    HANDLE semaphore;
};

// The exit code is the wait's result, WAIT_OBJECT_0 once both are taken together.
DWORD WaitForBoth(LPVOID parameter) {
    const auto* c = static_cast<Contenders*>(parameter);
    const HANDLE both[2] = {c->event, c->semaphore};
    return WaitForMultipleObjects(2, both, TRUE, INFINITE);
}

DWORD WaitForTheSemaphore(LPVOID parameter) {
    return WaitForSingleObject(static_cast<Contenders*>(parameter)->semaphore, INFINITE);
}

// A wait for all takes nothing until it can take everything: the count it
// cannot use yet goes to a thread that waits for the semaphore alone.
TEST_F(WaitsTest, AWaitForAllLeavesACountItCannotUseToAnotherWaiter) {
    // Makes an auto-reset event, not set, and a semaphore with no count and a maximum of 5.
    Contenders c{CreateEventA(nullptr, FALSE, FALSE, nullptr),
                 CreateSemaphoreA(nullptr, 0, 5, nullptr)};
    HANDLE all = CreateThread(nullptr, 0, WaitForBoth, &c, 0, nullptr);
    HANDLE one = CreateThread(nullptr, 0, WaitForTheSemaphore, &c, 0, nullptr);
    // Both threads must be waiting before the count arrives, so the test sees which waiter gets
    // it.
    Sleep(1);  // both wait
    // The wait for all cannot use this count while the event is clear, so `one` gets it.
    ASSERT_TRUE(ReleaseSemaphore(c.semaphore, 1, nullptr));
    EXPECT_EQ(WaitForSingleObject(one, 1000), WAIT_OBJECT_0);
    // A 10 ms wait that times out shows `all` is still blocked.
    EXPECT_EQ(WaitForSingleObject(all, 10), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(c.event));
    // With the event set but the semaphore empty, `all` still waits and leaves the event untaken.
    EXPECT_EQ(WaitForSingleObject(all, 10), WAIT_TIMEOUT);
    // The second count completes the set, and `all` takes both objects at once.
    ASSERT_TRUE(ReleaseSemaphore(c.semaphore, 1, nullptr));
    EXPECT_EQ(ExitCodeOf(all), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCodeOf(one), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(c.event, 0), WAIT_TIMEOUT);  // taken with the count
    CloseHandle(c.event);
    CloseHandle(c.semaphore);
}

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// The exit code is 0 when the post succeeded.
DWORD PostAfter10Ms(LPVOID window) {
    Sleep(10);
    return PostMessageA(static_cast<HWND>(window), WM_APP + 5, 7, 0) ? 0 : 1;
}

TEST_F(WaitsTest, MsgWaitForMultipleObjectsWakesForAPostedMessage) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = "KzMsgWait";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    // The window belongs to this thread, so messages posted to it land in the queue that
    // MsgWaitForMultipleObjects watches.
    HWND window = CreateWindowExA(0, "KzMsgWait", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    // Neither the event nor a message arrives, so the 25 ms wait times out.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 25, QS_ALLINPUT), WAIT_TIMEOUT);
    // Another thread posts to this thread's window 10 ms into a 1000 ms wait.
    HANDLE poster = CreateThread(nullptr, 0, PostAfter10Ms, window, 0, nullptr);
    DWORD before = GetTickCount();
    // WAIT_OBJECT_0 + 1, the object count, means input woke the wait, after the poster's 10 ms.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 1000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(GetTickCount() - before, 10u);
    EXPECT_EQ(ExitCodeOf(poster), 0u);
    // The message waits for GetMessageA; while it does, it still wakes a wait
    // that asks for posted messages, but not one that asks only for sent ones.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLPOSTMESSAGE), WAIT_OBJECT_0);
    before = GetTickCount();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 15, QS_SENDMESSAGE), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount() - before, 15u);
    MSG message{};
    ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, WM_APP + 5);
    EXPECT_EQ(message.wParam, 7u);
    // A signalled object comes before a waiting message.
    ASSERT_TRUE(PostMessageA(window, WM_APP, 0, 0));
    ASSERT_TRUE(SetEvent(event));
    // Both are ready, and the event at index 0 wins over the input at index 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    // A wait for all that also watches input fails at once, even though the event is set.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // Removes the WM_APP message so the queue is empty before the window is destroyed.
    ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), TRUE);

    CloseHandle(event);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassA("KzMsgWait", nullptr));
}

}  // namespace
