// The library as a module of two 32-bit programs at once: each program's
// thread table counts its ids from 1, whatever the other program started.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/io/process.h"
#include "platform/module/module.h"
#include "platform/module/tests/support/test_module_path.h"
#include "platform/win32/user_report.h"

namespace {

using StartThread = std::uint32_t (*)(std::uint32_t);
using WaitThread = std::uint32_t (*)(std::uint32_t);
using End = void (*)();

// Holds the handle and the exported entry points of one load of the probe module. A lookup that
// fails leaves its pointer null.
struct LoadedLibrary {
    HMODULE module = nullptr;
    StartThread start = nullptr;
    WaitThread wait = nullptr;
    End end = nullptr;
};

// Loads the probe into whichever program the current KzProcessScope selects. It uses EXPECT rather
// than ASSERT because it returns a value, so callers check start before calling through it.
LoadedLibrary Load() {
    LoadedLibrary library;
    library.module = LoadLibraryA(KzTestModulePath("kzapplibprobe.dll").c_str());
    EXPECT_NE(library.module, nullptr) << GetLastError();
    library.start =
        reinterpret_cast<StartThread>(GetProcAddress(library.module, "TaliqProbeStartThread"));
    library.wait = reinterpret_cast<WaitThread>(GetProcAddress(library.module, "TaliqProbeWait"));
    library.end = reinterpret_cast<End>(GetProcAddress(library.module, "TaliqProbeEnd"));
    return library;
}

// The first program gets ids 1 and 2, and the second, loaded later, still starts at 1. After the
// second program frees its copy, the first goes on at 3.
TEST(LibraryModuleTest, EachProgramCountsItsThreadIdsFromOne) {
    KzProcess first(u"taliqa.exe", 32);
    KzProcess second(u"taliqb.exe", 32);
    LoadedLibrary inFirst;
    LoadedLibrary inSecond;
    {
        KzProcessScope scope(&first);
        inFirst = Load();
        ASSERT_NE(inFirst.start, nullptr);
        EXPECT_EQ(inFirst.start(10), 1u);
        EXPECT_EQ(inFirst.start(11), 2u);
    }
    {
        KzProcessScope scope(&second);
        inSecond = Load();
        ASSERT_NE(inSecond.start, nullptr);
        EXPECT_EQ(inSecond.start(20), 1u);
        // Wait returns the thread's result, which is the value 20 that was passed to start.
        EXPECT_EQ(inSecond.wait(1), 20u);
        // All threads are destroyed before the module is freed. The program's report must then be
        // clean.
        inSecond.end();
        EXPECT_TRUE(FreeLibrary(inSecond.module));
        EXPECT_TRUE(KzWinReportProcess(second).Clean()) << KzWinReportProcess(second).Describe();
    }
    KzProcessScope scope(&first);
    // Each Wait below returns the value its thread was started with.
    EXPECT_EQ(inFirst.start(12), 3u);
    EXPECT_EQ(inFirst.wait(1), 10u);
    EXPECT_EQ(inFirst.wait(2), 11u);
    EXPECT_EQ(inFirst.wait(3), 12u);
    inFirst.end();
    EXPECT_TRUE(FreeLibrary(inFirst.module));
    EXPECT_TRUE(KzWinReportProcess(first).Clean()) << KzWinReportProcess(first).Describe();
}

}  // namespace
