// KzSemaphore: a Win32 semaphore whose handle lives in a heap cell, with
// initial and maximum count alike. A named one lives in the global namespace
// on Windows NT ("Global\" and the name cut to 248 bytes; elsewhere the name
// cut to 255), cut between whole UTF-8 sequences. Create refuses a name that
// another program already holds: it answers false with the last error
// ERROR_ALREADY_EXISTS and keeps no handle on the other's object, so nobody
// can take the name first and hand the library a semaphore of their own.
#pragma once

#include <cstdint>

#include "platform/win32/win_types.h"

class KzSemaphore {
  public:
    KzSemaphore();
    // Closes the handle and frees the cell.
    virtual ~KzSemaphore();
    KzSemaphore(const KzSemaphore&) = delete;
    KzSemaphore& operator=(const KzSemaphore&) = delete;

    // Unnamed without a name or with an empty one. True when a handle exists
    // (a second Create replaces the first semaphore).
    bool Create(std::uint32_t count, const char* name);
    // Releases one count; false without a handle or past the maximum.
    bool Release();
    // True only when the wait ended with a count taken.
    bool Wait(std::uint32_t ms);

  private:
    HANDLE* cell_;
};
