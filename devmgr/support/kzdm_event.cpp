/*
 * Keeps one Win32 event handle in a heap cell that stays null until Create succeeds. While it is
 * null, Set, Reset and Wait answer false without calling the system. The destructor closes
 * whatever handle is there.
 */
#include "devmgr/support/kzdm_event.h"

#include "platform/win32/sync.h"

KzDMEvent::KzDMEvent() : cell_(new HANDLE(nullptr)) {}

KzDMEvent::~KzDMEvent() {
    if (*cell_ != nullptr) {
        CloseHandle(*cell_);
    }
    delete cell_;
}

// A failed CreateEventA leaves any earlier event in place; the old handle is closed and replaced
// only on success.
bool KzDMEvent::Create(std::uint8_t initiallySignalled, std::uint32_t, std::uint8_t autoReset) {
    HANDLE event = CreateEventA(nullptr, autoReset == 0 ? TRUE : FALSE,
                                initiallySignalled != 0 ? TRUE : FALSE, nullptr);
    if (event == nullptr) {
        return false;
    }
    if (*cell_ != nullptr) {
        CloseHandle(*cell_);
    }
    *cell_ = event;
    return true;
}

bool KzDMEvent::Set() {
    return *cell_ != nullptr && SetEvent(*cell_) != FALSE;
}

bool KzDMEvent::Reset() {
    return *cell_ != nullptr && ResetEvent(*cell_) != FALSE;
}

bool KzDMEvent::Wait(std::uint32_t timeoutMs) {
    return *cell_ != nullptr && WaitForSingleObject(*cell_, timeoutMs) == WAIT_OBJECT_0;
}
