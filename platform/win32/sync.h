// Handles, events, semaphores, mutexes, critical sections, waits, Sleep and
// the tick count of the Win32 stand-in. Events, semaphores and mutexes are
// the kernel stand-in's dispatcher objects (KEVENT, KSEMAPHORE, KMUTANT) and
// every wait is a dispatcher wait (KeWaitForMultipleObjects), so user threads
// wait on the one clock as kernel threads do, and a wait on several objects
// takes them together.
//
// Named objects live in the machine's object namespace (named_objects.h):
// "Global\Name" machine-wide, other names in the calling process's session.
// A create that finds its name taken answers the existing object with the
// last error ERROR_ALREADY_EXISTS; the object goes when its last handle
// closes, whichever process held it.
#pragma once

#include <mutex>

#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/win32/win_types.h"

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Closes a handle of the calling process (event, semaphore, thread, file,
// registry key); FALSE with ERROR_INVALID_HANDLE for one that is not open.
BOOL CloseHandle(HANDLE object);

// Access rights of the open calls (recorded with the handle).
inline constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
inline constexpr ACCESS_MASK EVENT_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;
inline constexpr ACCESS_MASK SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr ACCESS_MASK SEMAPHORE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;
inline constexpr ACCESS_MASK MUTEX_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1;

// The A forms take the name in the narrow encoding and call the W forms.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Null with ERROR_INVALID_PARAMETER unless 0 <= initial <= maximum and
// maximum > 0.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCWSTR name);
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCSTR name);
HANDLE OpenSemaphoreW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
HANDLE OpenSemaphoreA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// Adds releaseCount and answers the count before it in *previousCount (when
// given). FALSE with ERROR_TOO_MANY_POSTS when the count would pass the
// maximum, ERROR_INVALID_PARAMETER for a count that is not above zero.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// A mutex is owned by one thread at a time, which may take it again
// (recursively) and releases it as often. When the owner ends without
// releasing it, the mutex is abandoned: the next wait that takes it answers
// WAIT_ABANDONED_0 (+ its index). With initialOwner a newly created mutex is
// owned by the caller (not one that already existed).
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);

// Events, semaphores, mutexes and threads: WAIT_OBJECT_0 when signalled (an
// auto-reset event, one semaphore count or the mutex is taken),
// WAIT_ABANDONED_0 for an abandoned mutex (now the caller's), WAIT_TIMEOUT
// when the time-out (ms on the clock; INFINITE for none) passed first,
// WAIT_FAILED with ERROR_INVALID_HANDLE for a handle that cannot be waited on.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Up to MAXIMUM_WAIT_OBJECTS (64) handles. Wait any: WAIT_OBJECT_0 + i (or
// WAIT_ABANDONED_0 + i) for the lowest-indexed signalled object, which alone
// is taken. Wait all: once every object is signalled at one moment, all are
// taken together, answering WAIT_OBJECT_0 (WAIT_ABANDONED_0 when one was an
// abandoned mutex). WAIT_FAILED with ERROR_INVALID_PARAMETER for no handles,
// too many, or one object twice in a wait all.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
void Sleep(DWORD milliseconds);
// Milliseconds of simulated time, wrapping at 2^32.
DWORD GetTickCount();

// A critical section: owned by one thread at a time, re-entered by its owner.
// A thread that finds it owned sleeps on a synchronization event (a dispatcher
// object); the small host mutex only guards the fields, never across a wait.
// Leaving one the thread does not own stops the program with a message.
typedef struct _RTL_CRITICAL_SECTION {
    KEVENT LockSemaphore;
    std::mutex Guard;
    LONG RecursionCount = 0;
    LONG Waiters = 0;
    DWORD OwningThread = 0;  // thread id, 0 while free
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
