// Threads of the Win32 stand-in: user threads of a simulated process, with
// handles, ids, exit codes and priorities. A thread runs in its creator's
// process; its handle is signalled when the routine has returned. There is no
// way to kill one: a program asks its threads to stop and waits for them, and
// where it would terminate a thread that did not stop in time it leaves it
// instead (KzWinWaitOrLeaveThread).
#pragma once

#include <cstdint>

#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Starts a thread in the calling process. Suspended creation is not offered
// (ERROR_NOT_SUPPORTED); the stack size is accepted and unused.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);
// The C run-time's thread start: the same, answering the handle as a number
// (0 on failure).
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void* argument),
                              void* argument, unsigned initFlag, unsigned* threadId);

// Failure injection for tests: the next `count` thread starts, in any
// process, fail as when the system has no room for another thread
// (CreateThread answers null with ERROR_NOT_ENOUGH_MEMORY, _beginthreadex 0).
void KzWinFailNextThreadStarts(unsigned count);

// STILL_ACTIVE while the thread runs, then the routine's result.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// The safe form of "wait for the thread, and terminate it when it has not
// ended in time", for every caller that would terminate one: waits up to
// `milliseconds` and answers WAIT_OBJECT_0 when the thread ended. Otherwise it
// answers WAIT_TIMEOUT and leaves the thread to end on its own, never
// terminated (that would leave its locks held and its data half written) and
// never waited on for ever: a message names it and `caller`, the process
// report lists it until it returns, and the process's end waits up to
// KZ_WIN_PROCESS_END_GRACE_MS for it, then stops the program with a message
// naming it (a process cannot end under a running thread). The thread keeps
// what it runs on until it returns, so the caller may close its handle.
// WAIT_FAILED with ERROR_INVALID_HANDLE for a handle that is not a thread.
DWORD KzWinWaitOrLeaveThread(HANDLE thread, DWORD milliseconds, const char* caller);
inline constexpr DWORD KZ_WIN_PROCESS_END_GRACE_MS = 10000;
// The priority is recorded; the host scheduler is not changed.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
