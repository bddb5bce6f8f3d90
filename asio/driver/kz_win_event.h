// One Win32 manual-reset event, held and closed by its owner.
#pragma once

#include "platform/win32/sync.h"

class KzWinEvent {
  public:
    KzWinEvent() = default;
    ~KzWinEvent() { Close(); }
    KzWinEvent(const KzWinEvent&) = delete;
    KzWinEvent& operator=(const KzWinEvent&) = delete;

    // Only when no handle is held. A name is made global ("Global\" in front,
    // the rest cut to 248 characters).
    bool Create(bool signalled, const char* name = nullptr);
    bool Set();
    bool Reset();
    void Close();
    HANDLE Get() const { return handle_; }

  private:
    HANDLE handle_ = nullptr;
};
