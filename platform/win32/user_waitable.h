// Internal to the Win32 stand-in: the kernel objects behind user handles that
// the waits accept (events, semaphores, mutexes, threads). Each names its
// dispatcher object, so every wait is a dispatcher wait and a wait on several
// objects takes them together. An event, semaphore or mutex may carry a name
// in the machine's object namespace (named_objects.h), which it gives up when
// its last reference goes.
#pragma once

#include <string>

#include "platform/io/object_namespace.h"
#include "platform/ob/object.h"
#include "platform/win32/win_types.h"

class KzWinWaitable : public KzKernelObject {
  public:
    explicit KzWinWaitable(POBJECT_TYPE type) : KzKernelObject(type) {}
    ~KzWinWaitable() override {
        if (namespace_ != nullptr) {
            namespace_->RemoveObject(path_, this);
        }
    }
    // The KEVENT, KSEMAPHORE, KMUTANT or thread header that signals the object.
    virtual PVOID DispatcherObject() = 0;
    // Records the name the object holds in `ns`, to be removed with it.
    void HoldName(KzObjectNamespace* ns, std::u16string path) {
        namespace_ = ns;
        path_ = std::move(path);
    }

  private:
    KzObjectNamespace* namespace_ = nullptr;
    std::u16string path_;
};

// The waits' one implementation (WaitForSingleObject, WaitForMultipleObjects,
// MsgWaitForMultipleObjects): the handles' objects and, when `extra` is
// given, that dispatcher object after them, at index `count` (wait any only).
DWORD KzWinWaitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds,
                          PVOID extra);
