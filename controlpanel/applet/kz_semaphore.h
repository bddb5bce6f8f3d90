// KzSemaphore: one semaphore handle, named in the global namespace on the
// NT platform. Wait answers true only when the count was taken.
#pragma once

#include "platform/win32/sync.h"

class KzSemaphore {
  public:
    KzSemaphore() = default;
    ~KzSemaphore();
    KzSemaphore(const KzSemaphore&) = delete;
    KzSemaphore& operator=(const KzSemaphore&) = delete;

    // Created (or opened) with initial and maximum count `count`; a non-empty
    // name gets "Global\" on the NT platform. Answers whether a handle resulted.
    bool Create(LONG count, const WCHAR* name);
    bool Release();
    // A negative time-out waits without limit.
    bool Wait(int timeoutMs);
    HANDLE Handle() const { return handle_; }

  private:
    HANDLE handle_ = nullptr;
};
