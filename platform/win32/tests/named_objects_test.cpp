// Named events, semaphores and mutexes in the machine's object namespace:
// shared between processes of both word sizes, "Global\" against the
// sessions, ERROR_ALREADY_EXISTS, names taken by another type, and a name
// that goes with the last handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/tests/support/win32_fixture.h"

namespace {

// The fixture's process is 32-bit in session 1; beside it run a 64-bit
// process in the same session and a 32-bit one in session 2.
class NamedObjectsTest : public Win32Fixture {
  protected:
    NamedObjectsTest() : Win32Fixture(32) { sessionTwo_.SetSessionId(2); }
    void TearDown() override {
        Win32Fixture::TearDown();
        for (KzProcess* process : {&other64_, &sessionTwo_}) {
            const KzWinProcessReport report = KzWinReportProcess(*process);
            EXPECT_TRUE(report.Clean()) << report.Describe();
        }
    }

    KzProcess other64_{u"other64.exe", 64};
    KzProcess sessionTwo_{u"session2.exe", 32};
};

bool Below4GiB(HANDLE handle) {
    return reinterpret_cast<ULONG_PTR>(handle) < 0x100000000ull;
}

struct Waker {
    HANDLE ready;      // the 64-bit process's handle on the shared event
    HANDLE semaphore;  // and on the shared semaphore
};

// Runs in the 64-bit process: waits for the event, then releases the
// semaphore by two and answers the count it found.
DWORD ReleaseTwoWhenReady(LPVOID parameter) {
    const auto* waker = static_cast<Waker*>(parameter);
    if (WaitForSingleObject(waker->ready, 10000) != WAIT_OBJECT_0) {
        return 99;
    }
    LONG previous = -1;
    return ReleaseSemaphore(waker->semaphore, 2, &previous) ? static_cast<DWORD>(previous) : 98;
}

TEST_F(NamedObjectsTest, ASemaphoreAndAnEventAreSharedByA32And64BitProcess) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 2, u"Global\\KzShared");
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "KzSharedReady");
    ASSERT_NE(ready, nullptr);
    EXPECT_TRUE(Below4GiB(semaphore) && Below4GiB(ready));

    Waker waker{};
    HANDLE thread = nullptr;
    {
        KzProcessScope as64(&other64_);
        // The existing semaphore, with its own count and maximum: the new
        // values do not apply.
        waker.semaphore = CreateSemaphoreA(nullptr, 5, 5, "Global\\KzShared");
        ASSERT_NE(waker.semaphore, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        waker.ready = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, u"KzSharedReady");
        ASSERT_NE(waker.ready, nullptr);
        thread = CreateThread(nullptr, 0, ReleaseTwoWhenReady, &waker, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    EXPECT_EQ(WaitForSingleObject(semaphore, 20), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(ready));
    EXPECT_EQ(WaitForSingleObject(semaphore, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 3, nullptr));  // the first maximum, 2, holds
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    {
        KzProcessScope as64(&other64_);
        ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        DWORD found = 0;
        ASSERT_TRUE(GetExitCodeThread(thread, &found));
        EXPECT_EQ(found, 0u);
        CloseHandle(thread);
        CloseHandle(waker.semaphore);
        CloseHandle(waker.ready);
    }
    CloseHandle(semaphore);
    CloseHandle(ready);
}

TEST_F(NamedObjectsTest, GlobalNamesAreMachineWideAndOtherNamesBelongToTheSession) {
    struct Case {
        KzProcess* process;
        LPCSTR name;
        DWORD lastError;
    };
    const Case cases[] = {
        {&process_, "Global\\Kz", ERROR_SUCCESS},
        {&sessionTwo_, "Global\\Kz", ERROR_ALREADY_EXISTS},  // another session, one object
        {&sessionTwo_, "global\\Kz", ERROR_ALREADY_EXISTS},  // the prefix without case
        {&process_, "Kz", ERROR_SUCCESS},                    // session 1: not the global one
        {&process_, "Local\\Kz", ERROR_ALREADY_EXISTS},      // the session's own
        {&other64_, "Kz", ERROR_ALREADY_EXISTS},             // another process of session 1
        {&sessionTwo_, "Kz", ERROR_SUCCESS},                 // session 2 has its own
        {&process_, "kz", ERROR_SUCCESS},                    // names keep their case
    };
    std::vector<std::pair<KzProcess*, HANDLE>> opened;
    for (const Case& c : cases) {
        KzProcessScope scope(c.process);
        SetLastError(12345);
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, c.name);
        ASSERT_NE(event, nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.lastError)
            << c.name << " in session " << c.process->SessionId();
        opened.emplace_back(c.process, event);
    }
    // One signal reaches every handle on the global object.
    {
        KzProcessScope scope(&sessionTwo_);
        ASSERT_TRUE(SetEvent(opened[1].second));
    }
    EXPECT_EQ(WaitForSingleObject(opened[0].second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(opened[3].second, 0), WAIT_TIMEOUT);
    for (const auto& [process, event] : opened) {
        KzProcessScope scope(process);
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST_F(NamedObjectsTest, ANameTakenByAnotherTypeOrNotThereFailsAsOnWindows) {
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, "KzTaken");
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "KzTaken"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"KzTaken"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "KzTaken"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenSemaphoreA(SYNCHRONIZE, FALSE, "KzMissing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Kz\\Folder"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    // An empty name is no name: two objects.
    HANDLE first = CreateEventA(nullptr, TRUE, TRUE, "");
    HANDLE second = CreateEventA(nullptr, TRUE, FALSE, "");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    for (HANDLE handle : {semaphore, first, second}) {
        CloseHandle(handle);
    }
}

// The applet's single-instance check: one process holds the machine-wide
// semaphore of one count; another that finds it taken gives up after 100 ms;
// once the holder releases it and closes the last handle, the name is gone
// and the next instance makes it again.
TEST_F(NamedObjectsTest, TheSingleInstanceSemaphoreGoesWithItsLastHandle) {
    const char16_t* name = u"Global\\KzDriverControlPanel";
    HANDLE held = CreateSemaphoreW(nullptr, 1, 1, name);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(WaitForSingleObject(held, 100), WAIT_OBJECT_0);
    {
        KzProcessScope second(&sessionTwo_);
        HANDLE other = CreateSemaphoreW(nullptr, 1, 1, name);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(WaitForSingleObject(other, 100), WAIT_TIMEOUT);
        CloseHandle(other);
    }
    ASSERT_TRUE(ReleaseSemaphore(held, 1, nullptr));
    ASSERT_TRUE(CloseHandle(held));
    {
        KzProcessScope second(&sessionTwo_);
        EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        HANDLE next = CreateSemaphoreW(nullptr, 1, 1, name);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(next, 100), WAIT_OBJECT_0);
        CloseHandle(next);
    }
}

}  // namespace
