// The one place where the Win32 stand-in starts host threads for user code.
#include <system_error>

#include "platform/win32/user_threads.h"

bool KzWinStartHostThread(std::thread& host, std::function<void()> body) {
    try {
        host = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}
