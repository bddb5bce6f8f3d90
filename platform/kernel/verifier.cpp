// Bug checks and the verifier's state checks.
#include "platform/kernel/verifier.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/irql.h"
#include "platform/kernel/thread_state.h"

// Maps a bug-check code to the name printed on the STOP line; any code not listed here, such as
// one a caller passes straight to KeBugCheckEx, prints as BUG_CHECK.
const char* KzBugCheckName(ULONG code) {
    switch (code) {
        case IRQL_NOT_GREATER_OR_EQUAL:
            return "IRQL_NOT_GREATER_OR_EQUAL";
        case IRQL_NOT_LESS_OR_EQUAL:
            return "IRQL_NOT_LESS_OR_EQUAL";
        case SPIN_LOCK_ALREADY_OWNED:
            return "SPIN_LOCK_ALREADY_OWNED";
        case SPIN_LOCK_NOT_OWNED:
            return "SPIN_LOCK_NOT_OWNED";
        case THREAD_NOT_MUTEX_OWNER:
            return "THREAD_NOT_MUTEX_OWNER";
        case INVALID_DATA_ACCESS_TRAP:
            return "INVALID_DATA_ACCESS_TRAP";
        case MUTEX_ALREADY_OWNED:
            return "MUTEX_ALREADY_OWNED";
        case THREAD_TERMINATE_HELD_MUTEX:
            return "THREAD_TERMINATE_HELD_MUTEX";
        case INVALID_PROCESS_ATTACH_ATTEMPT:
            return "INVALID_PROCESS_ATTACH_ATTEMPT";
        case ATTEMPTED_SWITCH_FROM_DPC:
            return "ATTEMPTED_SWITCH_FROM_DPC";
        case BAD_POOL_CALLER:
            return "BAD_POOL_CALLER";
        case DRIVER_VERIFIER_DETECTED_VIOLATION:
            return "DRIVER_VERIFIER_DETECTED_VIOLATION";
        case IRQL_GT_ZERO_AT_SYSTEM_SERVICE:
            return "IRQL_GT_ZERO_AT_SYSTEM_SERVICE";
        case WORKER_THREAD_RETURNED_AT_BAD_IRQL:
            return "WORKER_THREAD_RETURNED_AT_BAD_IRQL";
        case INVALID_KERNEL_HANDLE:
            return "INVALID_KERNEL_HANDLE";
        case PROCESS_HAS_LOCKED_PAGES:
            return "PROCESS_HAS_LOCKED_PAGES";
        default:
            return "BUG_CHECK";
    }
}

// Shared end of every bug check. The line goes to stderr as "*** STOP 0x0000000A
// IRQL_NOT_LESS_OR_EQUAL: reason" and is flushed first because abort does not flush streams, so an
// EXPECT_DEATH matcher still sees the text.
static void StopMachine(ULONG code, const char* reason) {
    std::fprintf(stderr, "*** STOP 0x%08X %s: %s\n", code, KzBugCheckName(code), reason);
    std::fflush(stderr);
    std::abort();
}

VOID KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
    char reason[160];
    // Each parameter is widened to unsigned long long so %llx matches on both 32- and 64-bit
    // ULONG_PTR. Four 16-digit values plus the text come to 86 characters, well inside the
    // 160-byte buffer.
    std::snprintf(reason, sizeof reason, "parameters 0x%llx 0x%llx 0x%llx 0x%llx",
                  static_cast<unsigned long long>(p1), static_cast<unsigned long long>(p2),
                  static_cast<unsigned long long>(p3), static_cast<unsigned long long>(p4));
    StopMachine(code, reason);
    // StopMachine is not declared [[noreturn]], so this abort keeps the [[noreturn]] declaration
    // of the caller true for the compiler.
    std::abort();
}

void KzBugCheck(ULONG code, const char* format, ...) {
    char reason[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a reason longer than 511 characters; a longer report goes through
    // KzBugCheckText instead.
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    StopMachine(code, reason);
    std::abort();
}

void KzBugCheckText(ULONG code, const std::string& reason) {
    // No fixed buffer here, so a reason of any length reaches stderr whole.
    StopMachine(code, reason.c_str());
    std::abort();
}

void KzVerifierCheckCanWait(const char* what) {
    KzVerifierCheckCanWaitAt(KeGetCurrentIrql(), what);
}

void KzVerifierCheckCanWaitAt(KIRQL irql, const char* what) {
    // The check fails at DISPATCH_LEVEL or above. For example, IRQL 2 with what "a synchronous
    // IoCallDriver" stops with "a synchronous IoCallDriver at IRQL 2: waiting needs IRQL below
    // DISPATCH_LEVEL".
    if (irql >= DISPATCH_LEVEL) {
        KzBugCheck(IRQL_NOT_LESS_OR_EQUAL, "%s at IRQL %u: waiting needs IRQL below DISPATCH_LEVEL",
                   what, irql);
    }
}

void KzVerifierCheckIrqlAtMost(KIRQL maxIrql, const char* what) {
    KzVerifierCheckIrqlOfAtMost(KeGetCurrentIrql(), maxIrql, what);
}

void KzVerifierCheckIrqlOfAtMost(KIRQL irql, KIRQL maxIrql, const char* what) {
    // The bound is inclusive: irql equal to maxIrql passes.
    if (irql > maxIrql) {
        KzBugCheck(IRQL_NOT_LESS_OR_EQUAL, "%s at IRQL %u: allowed up to IRQL %u", what, irql,
                   maxIrql);
    }
}

ULONG KzVerifierLocksHeld() {
    KzThreadState* state = KzCurrentThreadState();
    // Sums the calling thread's three counters, so any nonzero result means at least one lock of
    // some kind is held.
    return state->spinLocksHeld + state->fastMutexesHeld + state->mutexesHeld;
}

bool KzVerifierIsPassiveAndUnlocked() {
    return KeGetCurrentIrql() == PASSIVE_LEVEL && KzVerifierLocksHeld() == 0;
}

std::string KzVerifierDescribeThreadState() {
    KzThreadState* state = KzCurrentThreadState();
    char text[160];
    std::snprintf(text, sizeof text,
                  "IRQL %u, %u spin lock(s), %u fast mutex(es), %u kernel mutex(es) held",
                  state->irql, state->spinLocksHeld, state->fastMutexesHeld, state->mutexesHeld);
    // The std::string copies the stack buffer, so the text outlives this function.
    return text;
}

void KzVerifierAssertPassiveAndUnlocked(const char* where) {
    if (!KzVerifierIsPassiveAndUnlocked()) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "%s: expected PASSIVE_LEVEL and no lock, found %s", where,
                   KzVerifierDescribeThreadState().c_str());
    }
}
