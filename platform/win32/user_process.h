// Internal to the Win32 stand-in: the simulated process a call runs in, and
// its handle table as the Win32 calls use it.
#pragma once

#include <memory>

#include "platform/io/process.h"
#include "platform/ob/object.h"
#include "platform/win32/win_types.h"

// The calling thread's process. A Win32 call outside any simulated process is
// a mistake of the test or program that made it: it stops with a message.
KzProcess* KzWinCurrentProcess();

// Drops a kernel object's reference when it goes out of scope.
struct KzObReleaser {
    void operator()(KzKernelObject* object) const { KzObDereference(object); }
};
template <typename T>
using KzObRef = std::unique_ptr<T, KzObReleaser>;

// The object behind a handle of the calling process, referenced, when it is
// of the type `type` (any type when null); else null with the last error
// ERROR_INVALID_HANDLE.
template <typename T>
KzObRef<T> KzWinReferenceHandle(HANDLE handle, POBJECT_TYPE type) {
    KzKernelObject* object = KzWinCurrentProcess()->ReferenceHandle(handle);
    if (object != nullptr && type != nullptr && object->ObjectType() != type) {
        KzObDereference(object);
        object = nullptr;
    }
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return KzObRef<T>(static_cast<T*>(object));
}

// Opens a handle in the calling process on a new object and drops the
// creator's reference, so the handle holds the only one.
HANDLE KzWinOpenNewObject(KzKernelObject* object, ACCESS_MASK access);
