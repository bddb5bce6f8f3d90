// Programs started by path: CreateProcess and ShellExecute find a registered
// program as Windows finds the module to run, start it in a new process of
// its word size, and the caller waits for it and reads its exit code; a path
// the machine does not know is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/io/process.h"
#include "platform/io/unicode_string.h"
#include "platform/module/module.h"
#include "platform/process/create_process.h"
#include "platform/win32/sync.h"
#include "platform/win32/user_report.h"

namespace {

constexpr char16_t kRundll[] = u"C:\\Windows\\System32\\rundll32.exe";
// A path with blanks in it, for the unquoted prefix search.
constexpr char16_t kUpdater[] = u"C:\\Program Files\\Kezmar\\Kezmar Trellup\\Trellup.exe";

// What a started program saw of itself.
struct Seen {
    // The command line exactly as the entry received it.
    std::u16string commandLine;
    unsigned wordSize = 0;
    // What GetModuleFileNameW(nullptr) answered inside the started program.
    std::u16string image;
    bool administrator = false;
};

class CreateProcessTest : public ::testing::Test {
  protected:
    CreateProcessTest() : caller_(u"asiohost.exe", 64), scope_(&caller_) {
        // Made active before any call, because CreateProcess and ShellExecute look up
        // KzProgramTableActive.
        KzProgramTableSetActive(&programs_);
        programs_.Register(
            kRundll, 32, [this](const std::u16string& line) { return Record(&rundll_, line, 7); });
        programs_.Register(kUpdater, 32, [this](const std::u16string& line) {
            return Record(&updater_, line, 0);
        });
    }
    // Joined before the members are destroyed, so no entry writes into rundll_ or updater_ after
    // they are gone. Clearing the active pointer keeps later code from finding this table.
    ~CreateProcessTest() override {
        programs_.WaitForAll();
        KzProgramTableSetActive(nullptr);
    }

    // Runs on the started program's main thread, so KzGetCurrentProcess and GetModuleFileNameW
    // answer for the new process.
    DWORD Record(Seen* seen, const std::u16string& line, DWORD code) {
        seen->commandLine = line;
        seen->wordSize = KzGetCurrentProcess()->WordSize();
        seen->administrator = KzGetCurrentProcess()->IsAdministrator();
        WCHAR image[260];
        // The length GetModuleFileNameW returns limits the string to the characters it wrote.
        seen->image = std::u16string(image, GetModuleFileNameW(nullptr, image, 260));
        return code;
    }

    // Starts the command line and waits for the program's end; its exit code.
    DWORD RunToEnd(const char* commandLine) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        // CreateProcessA takes a writable command line, hence the copy.
        std::string line = commandLine;
        EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &started))
            << GetLastError();
        EXPECT_EQ(WaitForSingleObject(started.hProcess, INFINITE), WAIT_OBJECT_0);
        // A zero timeout: once the process is signalled, its main thread is expected to be
        // signalled already.
        EXPECT_EQ(WaitForSingleObject(started.hThread, 0), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &code));
        EXPECT_TRUE(CloseHandle(started.hThread));
        EXPECT_TRUE(CloseHandle(started.hProcess));
        return code;
    }

    KzProgramTable programs_;
    KzProcess caller_;
    KzProcessScope scope_;
    Seen rundll_;
    Seen updater_;
};

TEST_F(CreateProcessTest, AProgramRunsByItsPathInAProcessOfItsWordSize) {
    caller_.SetAdministrator(true);
    // A mixed-case name with no folder. The caller's image "asiohost.exe" has no folder, so the
    // program is found through the System32 search, matched without case.
    const char* line = "Rundll32.exe shell32.dll,Control_RunDLL KzDriverControlPanel.cpl,0,4001";
    EXPECT_EQ(RunToEnd(line), 7u);
    // The entry gets the command line as the caller wrote it, not rewritten with the found path.
    EXPECT_EQ(rundll_.commandLine, KzToU16(std::string_view(line)));
    EXPECT_EQ(rundll_.wordSize, 32u);
    EXPECT_EQ(rundll_.image, kRundll);
    EXPECT_TRUE(rundll_.administrator);  // it runs as its starter's user

    const auto starts = programs_.Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].imagePath, kRundll);
    EXPECT_EQ(starts[0].commandLine, KzToU16(std::string_view(line)));
    EXPECT_EQ(starts[0].wordSize, 32u);
    EXPECT_EQ(starts[0].parentProcessId, caller_.Id());
    // The child gets an id of its own, distinct from its parent's.
    EXPECT_NE(starts[0].processId, caller_.Id());
    EXPECT_TRUE(KzWinReportProcess(caller_).Clean()) << KzWinReportProcess(caller_).Describe();
}

TEST_F(CreateProcessTest, ThePathIsFoundAsWindowsFindsIt) {
    // Unquoted with blanks: the shortest prefix that names a program; quoted;
    // without extension; by the application name.
    EXPECT_EQ(RunToEnd("C:\\Program Files\\Kezmar\\Kezmar Trellup\\Trellup.exe -app=7D010009"), 0u);
    EXPECT_EQ(updater_.commandLine,
              u"C:\\Program Files\\Kezmar\\Kezmar Trellup\\Trellup.exe -app=7D010009");
    // Lower-case folders and an upper-case name without extension: the quoted text gains ".exe"
    // and matches kUpdater without case.
    EXPECT_EQ(RunToEnd("\"c:\\program files\\kezmar\\kezmar trellup\\TRELLUP\" -delay=5"), 0u);
    // The leading blanks are skipped, and "rundll32" becomes "rundll32.exe", found under System32.
    EXPECT_EQ(RunToEnd("  rundll32"), 7u);
    PROCESS_INFORMATION started{};
    std::u16string line = u"anything at all";
    // With an application name, this command line is passed on unchanged even though it names no
    // program.
    ASSERT_TRUE(CreateProcessW(kUpdater, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               nullptr, &started));
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    EXPECT_EQ(updater_.commandLine, u"anything at all");
    // Four starts: the two updater runs, rundll32, and the updater by application name.
    EXPECT_EQ(programs_.Starts().size(), 4u);
}

TEST_F(CreateProcessTest, AnUnknownPathIsRefusedAsWindowsRefusesIt) {
    // Each is refused for its own reason. control.exe is in no searched folder, Other.exe is not
    // registered, Trellup.exe is in the wrong folder, and rundll32.dll keeps its extension so no
    // ".exe" is added.
    const char* unknown[] = {"control.exe /name Microsoft.AudioDevicesAndSoundThemes",
                             "C:\\Program Files\\Kezmar\\Other.exe",
                             "\"C:\\Program Files\\Kezmar\\Trellup.exe\" -app=1", "rundll32.dll"};
    for (const char* text : unknown) {
        std::string line = text;
        PROCESS_INFORMATION started{};
        SetLastError(0);
        EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    nullptr, nullptr, &started))
            << text;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << text;
        EXPECT_EQ(started.hProcess, nullptr);
    }
    std::string line = "rundll32.exe";
    // A null PROCESS_INFORMATION is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    PROCESS_INFORMATION started{};
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE,
                                0x4 /* CREATE_SUSPENDED */, nullptr, nullptr, nullptr, &started));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // No refused call recorded a start.
    EXPECT_TRUE(programs_.Starts().empty());
}

TEST_F(CreateProcessTest, ShellExecuteRunsAProgramWithItsParameters) {
    const auto answer = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, u"open", kUpdater, u"-delay=30", nullptr, SW_SHOWNORMAL));
    EXPECT_GT(answer, 32);
    // ShellExecute closed its handles, so WaitForAll is the only way to wait before reading
    // updater_.
    programs_.WaitForAll();
    EXPECT_EQ(updater_.commandLine, std::u16string(u"\"") + kUpdater + u"\" -delay=30");
    // A null operation and a name without extension, found as rundll32.exe through the system
    // folder search.
    EXPECT_GT(reinterpret_cast<INT_PTR>(
                  ShellExecuteA(nullptr, nullptr, "rundll32", nullptr, nullptr, SW_SHOWNORMAL)),
              32);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "C:\\Missing.exe", nullptr,
                                                      nullptr, SW_SHOWNORMAL)),
              SE_ERR_FNF);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(
                  ShellExecuteA(nullptr, "print", "rundll32", nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_NOASSOC);
    // Only the updater and rundll32 started; the missing file and "print" made no start.
    EXPECT_EQ(programs_.Starts().size(), 2u);
    EXPECT_TRUE(KzWinReportProcess(caller_).Clean());
}

TEST_F(CreateProcessTest, AProgramStillRunningIsWaitedForWithATimeOut) {
    std::atomic<bool> release{false};
    // Keeps running until the test sets release, so the process can be seen still active.
    programs_.Register(u"C:\\Tools\\waiter.exe", 64, [&](const std::u16string&) -> DWORD {
        while (!release.load()) {
            Sleep(10);  // on the machine's clock
        }
        return 3;
    });
    std::u16string line = u"C:\\Tools\\waiter.exe";
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               nullptr, &started));
    // The 250 ms wait ends while the entry is still polling.
    EXPECT_EQ(WaitForSingleObject(started.hProcess, 250), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &code));
    // Before the end, the exit code reads STILL_ACTIVE.
    EXPECT_EQ(code, STILL_ACTIVE);
    release.store(true);
    EXPECT_EQ(WaitForSingleObject(started.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &code));
    EXPECT_EQ(code, 3u);
    // A thread handle is refused here with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(GetExitCodeProcess(started.hThread, &code));  // a thread is no process
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

}  // namespace
