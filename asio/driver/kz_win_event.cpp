/*
 * Holds one Win32 manual-reset event. Create makes it only while no handle is held, optionally
 * under a name in the global namespace. Set and Reset report false when there is no handle, and
 * Close releases the handle so it can be made again.
 */
#include "asio/driver/kz_win_event.h"

#include <string>

#include "platform/win32/sync.h"

namespace {
constexpr char kGlobalPrefix[] = "Global\\";
constexpr std::size_t kNameRoom = 248;
}  // namespace

bool KzWinEvent::Create(bool signalled, const char* name) {
    if (handle_ != nullptr) {
        return false;
    }
    std::string global;
    if (name != nullptr) {
        // The prefix adds 7 characters, so the full name is at most 255 characters, e.g. a
        // 300-character name keeps its first 248.
        global = std::string(kGlobalPrefix) + std::string(name).substr(0, kNameRoom);
    }
    handle_ = CreateEventA(nullptr, TRUE, signalled ? TRUE : FALSE,
                           name != nullptr ? global.c_str() : nullptr);
    return handle_ != nullptr;
}

bool KzWinEvent::Set() {
    return handle_ != nullptr && SetEvent(handle_) != FALSE;
}

bool KzWinEvent::Reset() {
    return handle_ != nullptr && ResetEvent(handle_) != FALSE;
}

void KzWinEvent::Close() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}
