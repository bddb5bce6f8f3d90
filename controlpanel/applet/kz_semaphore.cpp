// The applet's semaphore wrapper.
#include "controlpanel/applet/kz_semaphore.h"

#include <string>

#include "platform/win32/system_info.h"
#include "platform/win32/text_encoding.h"

KzSemaphore::~KzSemaphore() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

bool KzSemaphore::Create(LONG count, const WCHAR* name) {
    std::u16string composed;
    // A null or empty name leaves composed empty, which gives an unnamed semaphore.
    if (name != nullptr && name[0] != 0) {
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        if (GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
            composed = u"Global\\";
        }
        composed += KzWinWideView(name);
        // A composed name of 248 characters or more is refused before any handle is created.
        if (composed.size() >= 248) {
            return false;
        }
    }
    handle_ =
        CreateSemaphoreW(nullptr, count, count, composed.empty() ? nullptr : composed.c_str());
    return handle_ != nullptr;
}

bool KzSemaphore::Release() {
    return handle_ != nullptr && ReleaseSemaphore(handle_, 1, nullptr) != FALSE;
}

bool KzSemaphore::Wait(int timeoutMs) {
    return handle_ != nullptr &&
           WaitForSingleObject(handle_, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
               WAIT_OBJECT_0;
}
