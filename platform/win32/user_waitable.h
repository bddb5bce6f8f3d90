// Internal to the Win32 stand-in: the kernel objects behind user handles that
// WaitForSingleObject accepts. Each names the dispatcher object its waits
// sleep on; a semaphore also takes its count after the wake-up.
#pragma once

#include "platform/ob/object.h"

class KzWinWaitable : public KzKernelObject {
  public:
    explicit KzWinWaitable(POBJECT_TYPE type) : KzKernelObject(type) {}
    // The KEVENT (or other dispatcher object) that signals the object.
    virtual PVOID DispatcherObject() = 0;
    // Called after the dispatcher object satisfied a wait: false when another
    // waiter took the signal first, so the caller waits again.
    virtual bool TakeSignal() { return true; }
};
