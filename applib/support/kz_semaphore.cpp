/*
 * Implements KzSemaphore over the Win32 semaphore calls, with the handle in a heap cell that the
 * constructor makes and the destructor frees. Create closes any earlier handle, then makes an
 * unnamed semaphore or builds the full name in UTF-8, cuts it, widens it to UTF-16 and creates it.
 * Release and Wait answer false while the cell holds null.
 */
#include "applib/support/kz_semaphore.h"

#include <cstring>
#include <string>

#include "applib/support/kz_utf.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"

namespace {

// The name's byte limits: after "Global\" on NT, alone elsewhere.
constexpr std::uint32_t kNtNameBytes = 248;
constexpr std::uint32_t kOtherNameBytes = 255;

bool IsNtPlatform() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

}  // namespace

KzSemaphore::KzSemaphore() : cell_(new HANDLE(nullptr)) {}

KzSemaphore::~KzSemaphore() {
    if (*cell_ != nullptr) {
        CloseHandle(*cell_);
    }
    delete cell_;
}

bool KzSemaphore::Create(std::uint32_t count, const char* name) {
    if (*cell_ != nullptr) {
        CloseHandle(*cell_);
        *cell_ = nullptr;
    }
    // LONG holds at most 0x7FFFFFFF, so a larger count is clamped: 0x80000000 becomes 0x7FFFFFFF.
    const LONG counts = static_cast<LONG>(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count);
    if (name == nullptr || *name == 0) {
        *cell_ = CreateSemaphoreW(nullptr, counts, counts, nullptr);
        return *cell_ != nullptr;
    }
    const bool nt = IsNtPlatform();
    std::string full = nt ? "Global\\" : "";
    full.append(name, KzUtf8CutBytes(name, nt ? kNtNameBytes : kOtherNameBytes));
    // A UTF-8 sequence never gives more UTF-16 units than it has bytes, so the byte count plus one
    // unit for the terminator is room enough.
    std::u16string wide(full.size() + 1, u'\0');
    KzUtf8ToUtf16(wide.data(), full.c_str(), static_cast<std::uint32_t>(wide.size()));
    HANDLE semaphore = CreateSemaphoreW(nullptr, counts, counts, wide.c_str());
    if (semaphore != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(semaphore);  // another program's: not ours to use
        // Set again so the caller still reads this error after CloseHandle.
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    *cell_ = semaphore;
    return semaphore != nullptr;
}

bool KzSemaphore::Release() {
    return *cell_ != nullptr && ReleaseSemaphore(*cell_, 1, nullptr) != FALSE;
}

bool KzSemaphore::Wait(std::uint32_t ms) {
    return *cell_ != nullptr && WaitForSingleObject(*cell_, ms) == WAIT_OBJECT_0;
}
