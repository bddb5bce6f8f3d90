// The Windows version, the process's module and its word size.
#include "platform/win32/system_info.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/io/unicode_string.h"
#include "platform/kernel/clock.h"
#include "platform/win32/user_process.h"

namespace {

std::atomic<DWORD> g_major{0};  // 0: follow the machine's setting
std::atomic<DWORD> g_minor{0};

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD major = g_major.load();
    DWORD minor = g_minor.load();
    if (major == 0) {
        major = KzWindowsVersion6OrLater() ? 6 : 5;
        minor = 1;
    }
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = major >= 6 ? 7601 : (major == 5 ? 2600 : 2222);
    info->dwPlatformId = major == 4 ? VER_PLATFORM_WIN32_WINDOWS : VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = '\0';
    return TRUE;
}

void KzWinSetVersion(DWORD major, DWORD minor) {
    g_minor.store(minor);
    g_major.store(major);
}

void KzWinResetVersion() {
    g_major.store(0);
    g_minor.store(0);
}

BOOL IsWow64Process(HANDLE process, BOOL* wow64) {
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

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName != nullptr) {
        SetLastError(126);  // ERROR_MOD_NOT_FOUND
        return nullptr;
    }
    const bool is32 = KzWinCurrentProcess()->WordSize() == 32;
    return reinterpret_cast<HMODULE>(is32 ? 0x00400000ull : 0x140000000ull);
}

DWORD GetModuleFileNameA(HMODULE, LPSTR fileName, DWORD size) {
    const std::string path = "C:\\Programs\\" + KzToUtf8(KzWinCurrentProcess()->Name());
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const DWORD copied = static_cast<DWORD>(std::min<std::size_t>(path.size(), size - 1));
    std::memcpy(fileName, path.data(), copied);
    fileName[copied] = '\0';
    if (copied < path.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return copied;
}
