// Checks like the Driver Verifier's. A violation is a "bug check": the reason
// is printed to stderr as
//   *** STOP 0x0000000A IRQL_NOT_LESS_OR_EQUAL: <what happened>
// and the process aborts, so tests catch it with EXPECT_DEATH. The kernel
// calls of the stand-in check themselves; the I/O side calls
// KzVerifierCheckCanWait before a synchronous request.
#pragma once

#include <string>

#include "platform/kernel/nt_types.h"

// Bug-check codes (the Windows values).
inline constexpr ULONG IRQL_NOT_GREATER_OR_EQUAL = 0x00000009;
inline constexpr ULONG IRQL_NOT_LESS_OR_EQUAL = 0x0000000A;
inline constexpr ULONG SPIN_LOCK_ALREADY_OWNED = 0x0000000F;
inline constexpr ULONG SPIN_LOCK_NOT_OWNED = 0x00000010;
inline constexpr ULONG THREAD_NOT_MUTEX_OWNER = 0x00000011;
inline constexpr ULONG INVALID_DATA_ACCESS_TRAP = 0x00000004;
inline constexpr ULONG MUTEX_ALREADY_OWNED = 0x000000BF;
inline constexpr ULONG THREAD_TERMINATE_HELD_MUTEX = 0x0000004B;
inline constexpr ULONG INVALID_PROCESS_ATTACH_ATTEMPT = 0x00000005;
inline constexpr ULONG ATTEMPTED_SWITCH_FROM_DPC = 0x000000B8;
inline constexpr ULONG BAD_POOL_CALLER = 0x000000C2;
inline constexpr ULONG DRIVER_VERIFIER_DETECTED_VIOLATION = 0x000000C4;
inline constexpr ULONG IRQL_GT_ZERO_AT_SYSTEM_SERVICE = 0x0000004A;
inline constexpr ULONG WORKER_THREAD_RETURNED_AT_BAD_IRQL = 0x000000E1;
inline constexpr ULONG INVALID_KERNEL_HANDLE = 0x00000093;
inline constexpr ULONG PROCESS_HAS_LOCKED_PAGES = 0x00000076;

[[noreturn]] VOID KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);
// Stops the machine with a code and a readable reason (printf-style).
[[noreturn]] void KzBugCheck(ULONG code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same with a reason of any length (a report over several lines).
[[noreturn]] void KzBugCheckText(ULONG code, const std::string& reason);
const char* KzBugCheckName(ULONG code);

// Bug check unless the caller may block: IRQL below DISPATCH_LEVEL. `what`
// names the blocking operation ("a synchronous IoCallDriver").
void KzVerifierCheckCanWait(const char* what);
// Bug check unless IRQL <= maxIrql.
void KzVerifierCheckIrqlAtMost(KIRQL maxIrql, const char* what);
// The same two checks of an IRQL the caller has read already (the stand-in's own calls that go on
// to use the thread's state).
void KzVerifierCheckCanWaitAt(KIRQL irql, const char* what);
void KzVerifierCheckIrqlOfAtMost(KIRQL irql, KIRQL maxIrql, const char* what);

// The calling thread's locks: spin locks, fast mutexes and kernel mutexes held.
ULONG KzVerifierLocksHeld();
// True when the calling thread runs at PASSIVE_LEVEL and holds no lock.
bool KzVerifierIsPassiveAndUnlocked();
// "IRQL 2, 1 spin lock held" style description of the calling thread's state.
std::string KzVerifierDescribeThreadState();
// Bug check unless the calling thread is at PASSIVE_LEVEL with no lock held
// (tests call it at their end; `where` names the place).
void KzVerifierAssertPassiveAndUnlocked(const char* where);
