// The process a Win32 call runs in, and new objects' handles.
#include "platform/win32/user_process.h"

#include <cstdio>
#include <cstdlib>

// Stops the program instead of answering null, so each caller here, and KzWinReferenceHandle, uses
// the result unchecked.
KzProcess* KzWinCurrentProcess() {
    KzProcess* process = KzGetCurrentProcess();
    if (process == nullptr) {
        std::fprintf(stderr,
                     "Win32 stand-in: a user-mode call outside a simulated process (run it under "
                     "KzProcessScope or in a thread that CreateThread started)\n");
        std::abort();
    }
    return process;
}

// The handle takes its reference before the creator's is dropped; dropping first could free the
// object.
HANDLE KzWinOpenNewObject(KzKernelObject* object, ACCESS_MASK access) {
    HANDLE handle = KzWinCurrentProcess()->OpenHandle(object, access);
    KzObDereference(object);
    return handle;
}
