// System threads: real threads that run a start routine at PASSIVE_LEVEL.
// PsTerminateSystemThread ends the calling system thread by unwinding its
// stack back to the thread start (a private unwind, never a kill), so the
// routine's locals are destroyed as on a return. A thread ends with its IRQL
// at PASSIVE_LEVEL and no lock held, else bug check. The thread object is
// signalled when the thread has ended; waiting on it is how an owner joins.
//
// Tests and the simulated machine: KzSystemThreadsAlive() counts the system
// threads that have not ended yet.
#pragma once

#include <cstddef>

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "platform/ob/object.h"

struct _KTHREAD;
typedef struct _KTHREAD* PKTHREAD;
typedef struct _KTHREAD* PRKTHREAD;
typedef struct _KTHREAD* PETHREAD;

struct _OBJECT_ATTRIBUTES;
typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

typedef VOID (*PKSTART_ROUTINE)(PVOID startContext);

inline constexpr ACCESS_MASK THREAD_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;

inline constexpr KPRIORITY LOW_PRIORITY = 0;
inline constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
inline constexpr KPRIORITY HIGH_PRIORITY = 31;
inline constexpr KPRIORITY KZ_DEFAULT_THREAD_PRIORITY = 8;

// The object type of thread objects: ObReferenceObjectByHandle(h, access,
// *PsThreadType, KernelMode, &thread, nullptr).
extern POBJECT_TYPE* PsThreadType;

// Creates a system thread and a kernel handle to it (ZwClose it when done).
// Requires PASSIVE_LEVEL. processHandle and clientId are accepted and unused
// (every system thread belongs to the system process).
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ACCESS_MASK desiredAccess,
                              struct _OBJECT_ATTRIBUTES* objectAttributes, HANDLE processHandle,
                              PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
// Ends the calling system thread; called from any other thread it is a bug check.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);

// The calling thread's object. Threads that the stand-in did not create (a
// test's main thread) get one on first use.
PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
BOOLEAN PsIsSystemThread(PETHREAD thread);
// Answers the previous priority. The priority is recorded; the host
// scheduler is not changed.
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);

std::size_t KzSystemThreadsAlive();
