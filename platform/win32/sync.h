// Handles, events, semaphores, critical sections, waits, Sleep and the tick
// count of the Win32 stand-in. Events and the sleeps of every wait are the
// kernel stand-in's dispatcher objects and waits (KeWaitForSingleObject,
// KeDelayExecutionThread), so user threads wait on the one clock as kernel
// threads do. Objects are unnamed: a name answers ERROR_NOT_SUPPORTED.
#pragma once

#include <mutex>

#include "platform/kernel/event.h"
#include "platform/win32/win_types.h"

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Closes a handle of the calling process (event, semaphore, thread, file,
// registry key); FALSE with ERROR_INVALID_HANDLE for one that is not open.
BOOL CloseHandle(HANDLE object);

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCSTR name);
// FALSE with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Events, semaphores and threads: WAIT_OBJECT_0 when signalled (an
// auto-reset event or one semaphore count is taken), WAIT_TIMEOUT when the
// time-out (ms on the clock; INFINITE for none) passed first, WAIT_FAILED for
// a handle that cannot be waited on.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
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
