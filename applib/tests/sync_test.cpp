// The semaphore (unnamed, and named in the global namespace, cut between
// whole characters, and never another program's) and the timer resolution's
// references with the table's end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "applib/support/kz_semaphore.h"
#include "applib/tests/support/program_fixture.h"
#include "applib/threads/kz_thread_manager.h"
#include "applib/threads/kz_timer_resolution.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"

namespace {

class KzSemaphoreTest : public LibraryProgramTest {
  protected:
    void TearDown() override {
        KzWinResetVersion();
        LibraryProgramTest::TearDown();
    }
};

TEST_P(KzSemaphoreTest, CountsUpToItsInitialCount) {
    KzSemaphore semaphore;
    EXPECT_FALSE(semaphore.Release());  // no handle yet
    EXPECT_FALSE(semaphore.Wait(0));
    ASSERT_TRUE(semaphore.Create(2, nullptr));
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_FALSE(semaphore.Wait(10));
    EXPECT_TRUE(semaphore.Release());
    EXPECT_TRUE(semaphore.Release());
    EXPECT_FALSE(semaphore.Release());  // the maximum is the initial count
}

TEST_P(KzSemaphoreTest, ANamedOneLivesInTheGlobalNamespace) {
    KzSemaphore semaphore;
    ASSERT_TRUE(semaphore.Create(1, "X"));
    HANDLE opened = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"Global\\X");
    ASSERT_NE(opened, nullptr);
    EXPECT_FALSE(ReleaseSemaphore(opened, 1, nullptr));  // already at its maximum, 1
    CloseHandle(opened);
}

TEST_P(KzSemaphoreTest, ANameAnotherProgramHoldsIsRefusedNotShared) {
    KzProcess other(u"other.exe", 32);
    HANDLE squatter = nullptr;
    {
        KzProcessScope inOther(&other);
        squatter = CreateSemaphoreW(nullptr, 0, 100, u"Global\\KzSingle");
        ASSERT_NE(squatter, nullptr);
    }
    KzSemaphore semaphore;
    EXPECT_FALSE(semaphore.Create(1, "KzSingle"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(semaphore.Wait(0));  // no handle on the other's object
    {
        KzProcessScope inOther(&other);
        CloseHandle(squatter);
    }
    EXPECT_TRUE(semaphore.Create(1, "KzSingle"));  // free again
}

TEST_P(KzSemaphoreTest, LongNamesAreCutBetweenWholeCharacters) {
    // 247 bytes, then a two-byte character that the 248-byte limit would split.
    char name[260] = {};
    std::memset(name, 'n', 247);
    std::memcpy(name + 247, "\xC3\xA9tail", 7);
    KzSemaphore semaphore;
    ASSERT_TRUE(semaphore.Create(1, name));
    const std::u16string cut = u"Global\\" + std::u16string(247, u'n');
    HANDLE opened = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, cut.c_str());
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);

    // Not NT: no "Global\" and 255 bytes of the name.
    KzWinSetVersion(4, 0);
    KzSemaphore old;
    char oldName[260] = {};
    std::memset(oldName, 'o', 254);
    std::memcpy(oldName + 254, "\xC3\xA9", 2);
    ASSERT_TRUE(old.Create(1, oldName));
    const std::u16string oldCut(254, u'o');
    opened = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, oldCut.c_str());
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
}

KZ_LIBRARY_WORD_SIZES(KzSemaphoreTest);

class KzTimerResolutionTest : public LibraryProgramTest {};

std::size_t OpenPeriods(const KzProcess& process) {
    std::size_t open = 0;
    for (const std::string& item : KzWinReportProcess(process).items) {
        if (item.find("timer period 1 ms begun 1 time(s)") != std::string::npos) {
            ++open;
        }
    }
    return open;
}

KzResult ReturnNine(void*) {
    return 9;
}

TEST_P(KzTimerResolutionTest, TheFirstAcquireAndTheLastReleaseAskTheSystemOnce) {
    KzTimerResolution::Release();  // without a reference: nothing
    EXPECT_EQ(OpenPeriods(process_), 0u);
    KzTimerResolution::Acquire();
    KzTimerResolution::Acquire();
    EXPECT_EQ(OpenPeriods(process_), 1u);  // one begin for both
    std::uint32_t id = 0;
    ASSERT_EQ(KzThreadManager::Instance()->StartFunction(ReturnNine, nullptr, &id), 0u);
    KzTimerResolution::Release();
    EXPECT_EQ(OpenPeriods(process_), 1u);
    KzTimerResolution::Release();  // the last: the table ends, then the end call
    EXPECT_EQ(OpenPeriods(process_), 0u);
    EXPECT_EQ(KzThreadManager::Instance()->Wait(id, 0), KZ_E_THREAD_NOT_FOUND);
}

KZ_LIBRARY_WORD_SIZES(KzTimerResolutionTest);

}  // namespace
