// The Windows version, the process's word size and the performance counter.
#include "platform/win32/system_info.h"

#include <atomic>

#include "platform/kernel/clock.h"
#include "platform/win32/user_process.h"

namespace {

// Read together by FillVersion: a nonzero g_major set through KzWinSetVersion replaces the
// machine's answer, and only then is g_minor used.
std::atomic<DWORD> g_major{0};  // 0: follow the machine's setting
std::atomic<DWORD> g_minor{0};

}  // namespace

namespace {

// The numbers both forms of GetVersionEx answer; the service-pack text is empty.
template <typename Info>
BOOL FillVersion(Info* info) {
    // The caller must set dwOSVersionInfoSize to at least the record's size; a null or smaller
    // record is refused before anything is written.
    if (info == nullptr || info->dwOSVersionInfoSize < sizeof(Info)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD major = g_major.load();
    DWORD minor = g_minor.load();
    // Without an override the machine chooses between 6.1 and 5.1; the minor number is 1 in both
    // cases.
    if (major == 0) {
        major = KzWindowsVersion6OrLater() ? 6 : 5;
        minor = 1;
    }
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    // The build follows the major number: 6 or above gives 7601, 5 gives 2600, and anything else,
    // 4 included, gives 2222.
    info->dwBuildNumber = major >= 6 ? 7601 : (major == 5 ? 2600 : 2222);
    // Only major 4 answers the VER_PLATFORM_WIN32_WINDOWS family, so KzWinSetVersion(4, 10)
    // reports platform 1, while 5.1 and 6.1 report 2.
    info->dwPlatformId = major == 4 ? VER_PLATFORM_WIN32_WINDOWS : VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
    return TRUE;
}

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    return FillVersion(info);
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    return FillVersion(info);
}

void KzWinSetVersion(DWORD major, DWORD minor) {
    // Minor is stored before major, so a FillVersion that loads the new nonzero major and then
    // loads minor also sees the new minor.
    g_minor.store(minor);
    g_major.store(major);
}

void KzWinResetVersion() {
    g_major.store(0);
    g_minor.store(0);
}

BOOL IsWow64Process(HANDLE process, BOOL* wow64) {
    // Only the calling process's pseudo handle is answered; any other handle, or a null output
    // pointer, fails with ERROR_INVALID_HANDLE.
    if (process != GetCurrentProcess() || wow64 == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *wow64 = KzWinCurrentProcess()->WordSize() == 32 ? TRUE : FALSE;
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *count = KeQueryPerformanceCounter(nullptr);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = KZ_PERFORMANCE_FREQUENCY;
    return TRUE;
}
