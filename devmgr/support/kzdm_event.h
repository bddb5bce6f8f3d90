// KzDMEvent: a Win32 event whose handle lives in a heap cell. Every user in
// the library makes it manual-reset and non-signalled.
#pragma once

#include "platform/win32/win_types.h"

class KzDMEvent {
  public:
    KzDMEvent();
    // Closes the handle and frees the cell.
    ~KzDMEvent();
    KzDMEvent(const KzDMEvent&) = delete;
    KzDMEvent& operator=(const KzDMEvent&) = delete;

    // The second argument is accepted and ignored; autoReset 0 makes a
    // manual-reset event. A second Create replaces the first event.
    bool Create(std::uint8_t initiallySignalled, std::uint32_t ignored, std::uint8_t autoReset);
    bool Set();
    bool Reset();
    // True only when the wait ended with the event signalled (timeout in ms,
    // 0xFFFFFFFF for no limit).
    bool Wait(std::uint32_t timeoutMs);
    HANDLE Handle() const { return *cell_; }

  private:
    HANDLE* cell_;
};
