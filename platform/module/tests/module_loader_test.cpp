// The module loader with a real module (tests/modules/probe_module.cpp, built
// for each word size): its statics belong to each process that loads it,
// DllMain runs in each process in order, handles are tokens of the process,
// and the loader refuses what is no module of the process's word size.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/io/process.h"
#include "platform/io/unicode_string.h"
#include "platform/module/module.h"
#include "platform/module/tests/support/test_module_path.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/user_report.h"

namespace {

using ProbeBump = int (*)();
using ProbeCounters = void (*)(int*, int*, int*);
using ProbeHandle = HMODULE (*)();

// What the modules' DllMain told the debugger, in order.
class DebuggerJournal {
  public:
    // Collects debugger output for the fixture's lifetime. The destructor clears the sink so that
    // no later output reaches a destroyed journal.
    DebuggerJournal() {
        KzWinSetDebuggerSink([this](const std::string& text, bool) {
            std::lock_guard<std::mutex> hold(lock_);
            // Appends under the lock; Lines() returns a copy taken under the same lock.
            lines_.push_back(text);
        });
    }
    ~DebuggerJournal() { KzWinSetDebuggerSink(nullptr); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Builds an expected journal line: Line("attach", 5, "call") gives "attach 5 call".
std::string Line(const char* what, ULONG processId, const char* how) {
    return std::string(what) + " " + std::to_string(processId) + " " + how;
}

template <typename T>
T Export(HMODULE module, const char* name) {
    // A missing export gives a null pointer, so each test asserts the load succeeded before
    // calling through one.
    return reinterpret_cast<T>(GetProcAddress(module, name));
}

// Every test runs once per word size, 32 and 64 (see INSTANTIATE below), each with a fresh
// journal_.
class ModuleLoader : public ::testing::TestWithParam<unsigned> {
  protected:
    unsigned Bits() const { return GetParam(); }
    std::string ProbePath() const {
        // For example "kzprobe64.dll", the probe built for the parameter's word size.
        return KzTestModulePath("kzprobe" + std::to_string(Bits()) + ".dll");
    }
    std::unique_ptr<KzProcess> NewProcess(const char16_t* name) {
        return std::make_unique<KzProcess>(name, Bits());
    }
    DebuggerJournal journal_;
};

TEST_P(ModuleLoader, EachProcessHasTheModulesStaticsAndDllMainRunsInItInOrder) {
    auto first = NewProcess(u"first.exe");
    auto second = NewProcess(u"second.exe");
    const std::string path = ProbePath();
    HMODULE inFirst = nullptr;
    HMODULE inSecond = nullptr;
    {
        // While the scope is open, the loader's calls use this process's module table.
        KzProcessScope scope(first.get());
        inFirst = LoadLibraryA(path.c_str());
        ASSERT_NE(inFirst, nullptr) << GetLastError();
        for (int i = 0; i < 3; ++i) {
            Export<ProbeBump>(inFirst, "ProbeBump")();
        }
        // A second load counts; the module is attached once.
        EXPECT_EQ(LoadLibraryA(path.c_str()), inFirst);
    }
    {
        KzProcessScope scope(second.get());
        inSecond = LoadLibraryA(path.c_str());
        ASSERT_NE(inSecond, nullptr) << GetLastError();
        // In the second process the counter starts fresh: its first bump returns 1, not 4, so the
        // three bumps in the first process did not reach this copy.
        EXPECT_EQ(Export<ProbeBump>(inSecond, "ProbeBump")(), 1);
        int inlineCount = 0, templateCount = 0, started = 0;
        Export<ProbeCounters>(inSecond, "ProbeCounters")(&inlineCount, &templateCount, &started);
        EXPECT_EQ(inlineCount, 1);
        EXPECT_EQ(templateCount, 1);
        EXPECT_EQ(started, 101);  // its static object was constructed in this copy
    }
    {
        KzProcessScope scope(first.get());
        // Three earlier bumps plus this one give 4, untouched by the bump in the second process.
        EXPECT_EQ(Export<ProbeBump>(inFirst, "ProbeBump")(), 4);
        int inlineCount = 0, templateCount = 0, started = 0;
        Export<ProbeCounters>(inFirst, "ProbeCounters")(&inlineCount, &templateCount, &started);
        EXPECT_EQ(inlineCount, 4);
        EXPECT_EQ(templateCount, 4);
        // started moves with the bump count: 101 after one bump in the second process, 104 after
        // four here.
        EXPECT_EQ(started, 104);
        EXPECT_TRUE(FreeLibrary(inFirst));  // one load left: still attached
        EXPECT_EQ(Export<ProbeBump>(inFirst, "ProbeBump")(), 5);
        EXPECT_TRUE(FreeLibrary(inFirst));  // the last: detached and unloaded
        // Once unloaded, the token names nothing: lookups fail with ERROR_MOD_NOT_FOUND and
        // another FreeLibrary returns false.
        EXPECT_EQ(GetProcAddress(inFirst, "ProbeBump"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
        EXPECT_FALSE(FreeLibrary(inFirst));
    }
    // The id is read before reset, because the process object is gone afterwards.
    const ULONG ended = second->Id();
    second.reset();  // its exit detaches the module still loaded
    // Both attaches come first, then the first process's detach from FreeLibrary ("call"), then
    // the second's at its exit ("exit").
    EXPECT_EQ(journal_.Lines(),
              (std::vector<std::string>{
                  Line("attach", first->Id(), "call"), Line("attach", ended, "call"),
                  Line("detach", first->Id(), "call"), Line("detach", ended, "exit")}));
    KzProcessScope scope(first.get());
    EXPECT_TRUE(KzWinReportProcess(*first).Clean());
}

TEST_P(ModuleLoader, HandlesAreTokensOfTheProcessThatNameTheModuleBothWays) {
    auto process = NewProcess(u"tokens.exe");
    KzProcessScope scope(process.get());
    const std::string path = ProbePath();
    const std::u16string widePath = KzUtf8ToU16(path);
    HMODULE module = LoadLibraryW(widePath.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    const auto token = reinterpret_cast<ULONG_PTR>(module);
    // Only 32-bit processes have a bound: their tokens run from 0x10000000 and stop below
    // 0x7FF00000.
    if (Bits() == 32) {
        EXPECT_LT(token, 0x80000000ull);  // below 2 GiB, where a 32-bit program's DLLs lie
    }
    EXPECT_NE(token, reinterpret_cast<ULONG_PTR>(GetModuleHandleA(nullptr)));
    // DllMain was given the token, and the module sees the program's image.
    EXPECT_EQ(Export<ProbeHandle>(module, "ProbeInstance")(), module);
    EXPECT_EQ(Export<ProbeHandle>(module, "ProbeImage")(), GetModuleHandleW(nullptr));
    // The image's token is fixed per word size.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(GetModuleHandleW(nullptr)),
              Bits() == 32 ? 0x00400000ull : 0x140000000ull);

    // By path, by file name without case, by name without extension; W and A alike.
    const std::string file = "KZPROBE" + std::to_string(Bits());
    EXPECT_EQ(GetModuleHandleA(path.c_str()), module);
    EXPECT_EQ(GetModuleHandleA((file + ".DLL").c_str()), module);
    EXPECT_EQ(GetModuleHandleA(file.c_str()), module);
    EXPECT_EQ(GetModuleHandleW(KzUtf8ToU16(file).c_str()), module);
    // A name with an extension that matches no module is compared with the image's file name.
    EXPECT_EQ(GetModuleHandleA("tokens.exe"), GetModuleHandleA(nullptr));
    // An unknown name fails and sets the last error.
    EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    char narrow[512];
    WCHAR wide[512];
    // When the path fits, the result is its length without the terminating NUL.
    ASSERT_EQ(GetModuleFileNameA(module, narrow, sizeof narrow), path.size());
    EXPECT_EQ(std::string(narrow), path);
    ASSERT_EQ(GetModuleFileNameW(module, wide, 512), widePath.size());
    EXPECT_EQ(std::u16string(wide), widePath);
    char small[8];
    // An 8-character buffer gets 7 characters and a NUL. A result equal to the buffer size,
    // together with ERROR_INSUFFICIENT_BUFFER, signals the truncation.
    EXPECT_EQ(GetModuleFileNameA(module, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), path.substr(0, 7));
    const std::string image = "C:\\Programs\\tokens.exe";
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, sizeof narrow), image.size());
    EXPECT_EQ(std::string(narrow), image);

    // Only the module's own exports, by name.
    EXPECT_NE(GetProcAddress(module, "ProbeBump"), nullptr);
    // Each name must fail with ERROR_PROC_NOT_FOUND, including LoadLibraryA, which the host
    // defines and dlsym could reach outside the copy.
    for (const char* name : {"Missing", "LoadLibraryA", "kzModuleMark"}) {
        EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    }
    // 1 is below 0x10000, so it is read as an ordinal and refused.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_P(ModuleLoader, RefusesWhatIsNoModuleOfTheProcess) {
    const std::string otherSize =
        KzTestModulePath("kzprobe" + std::to_string(Bits() == 32 ? 64 : 32) + ".dll");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {KzTestModulePath("missing.dll"), ERROR_MOD_NOT_FOUND},
        {"uxtheme.dll", ERROR_MOD_NOT_FOUND},  // a bare name the machine has no file for
        {otherSize, ERROR_BAD_EXE_FORMAT},
        {self, ERROR_BAD_EXE_FORMAT},  // a shared object without the module mark
    };
    auto process = NewProcess(u"loader.exe");
    KzProcessScope scope(process.get());
    for (const auto& c : cases) {
        // The error is reset so that a value left by an earlier case cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // An empty name is refused before any lookup.
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // No refused load ran a DllMain.
    EXPECT_TRUE(journal_.Lines().empty());
}

TEST_P(ModuleLoader, AnAttachThatFailsIsDetachedAndUnloaded) {
    auto process = NewProcess(u"refuses.exe");
    KzProcessScope scope(process.get());
    EXPECT_EQ(LoadLibraryA(ProbePath().c_str()), nullptr);
    // The probe's attach fails in this process, so the load returns null with
    // ERROR_DLL_INIT_FAILED.
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
    const std::string file = "kzprobe" + std::to_string(Bits()) + ".dll";
    // After the failed attach the entry is removed, so even a lookup by name finds nothing.
    EXPECT_EQ(GetModuleHandleA(file.c_str()), nullptr);
    // The detach follows the failed attach, and both are "call" rather than "exit".
    EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{Line("attach", process->Id(), "call"),
                                                          Line("detach", process->Id(), "call")}));
}

TEST_P(ModuleLoader, ASimulatedPathReachesItsFileThroughTheResolver) {
    const std::string host = ProbePath();
    // The resolver maps exactly one simulated path to the probe file and gives an empty string for
    // any other.
    KzModuleSetFileResolver([&](std::u16string_view path) {
        return path == u"C:\\Program Files\\Kezmar\\KzProbe.dll" ? host : std::string();
    });
    auto process = NewProcess(u"resolved.exe");
    {
        KzProcessScope scope(process.get());
        HMODULE module = LoadLibraryA("C:\\Program Files\\Kezmar\\KzProbe.dll");
        ASSERT_NE(module, nullptr) << GetLastError();
        char path[260];
        GetModuleFileNameA(module, path, sizeof path);
        // The file name is the path as the program gave it, not the host file behind it.
        EXPECT_STREQ(path, "C:\\Program Files\\Kezmar\\KzProbe.dll");
        // A bare name without an extension gets ".dll" and is compared, without case, with the
        // file-name part of the simulated path.
        EXPECT_EQ(GetModuleHandleA("kzprobe"), module);
        // The host path is no name of the machine's once a resolver speaks for it.
        EXPECT_EQ(LoadLibraryA(host.c_str()), nullptr);
        EXPECT_TRUE(FreeLibrary(module));
    }
    // Resets the resolver so that later tests load by host paths again.
    KzModuleSetFileResolver(nullptr);
}

// Test names end in "Bits32" or "Bits64".
INSTANTIATE_TEST_SUITE_P(WordSizes, ModuleLoader, ::testing::Values(32u, 64u),
                         [](const auto& info) { return "Bits" + std::to_string(info.param); });

}  // namespace
