// The driving thread's waits on the machine.
#include "platform/kernel/machine_wait.h"

#include <algorithm>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/verifier.h"

namespace {

// A condition is checked at least this often (1 ms of simulated time), so one
// that drives the machine itself (feeds it a block of audio per call) keeps it going.
constexpr LONGLONG kPollInterval = 10000;

bool IsVirtual() {
    return KzClockGetMode() == KzClockMode::Virtual;
}

// Blocks until every other participant waits (virtual time), or one polling
// interval (real time).
void Settle(std::unique_lock<std::mutex>& held) {
    const LONGLONG now = KzClockNow();
    if (IsVirtual()) {
        KzSchedulerBlock(held, now, "KzRunUntilIdle", nullptr, true);
    } else {
        KzSchedulerBlock(held, now + kPollInterval, "KzRunUntilIdle");
    }
}

}  // namespace

bool KzRunUntil(const std::function<bool()>& condition, ULONG timeoutMs) {
    KzVerifierCheckCanWait("KzRunUntil");
    const LONGLONG deadline = KzClockDeadlineAfterMs(timeoutMs);
    std::mutex quiet;
    std::unique_lock<std::mutex> held(quiet);
    for (;;) {
        Settle(held);
        if (condition()) {
            return true;
        }
        if (KzClockNow() >= deadline) {
            return false;
        }
        if (IsVirtual()) {
            // Woken at the next step of time, at the latest one interval on.
            KzSchedulerBlock(held, std::min(deadline, KzClockNow() + kPollInterval), "KzRunUntil",
                             nullptr, true);
        }
    }
}

void KzRunUntilIdle() {
    KzVerifierCheckCanWait("KzRunUntilIdle");
    std::mutex quiet;
    std::unique_lock<std::mutex> held(quiet);
    Settle(held);
}

void KzRunForMs(ULONG milliseconds) {
    KzVerifierCheckCanWait("KzRunForMs");
    const LONGLONG deadline = KzClockDeadlineAfterMs(milliseconds);
    std::mutex quiet;
    std::unique_lock<std::mutex> held(quiet);
    while (KzClockNow() < deadline) {
        KzSchedulerBlock(held, deadline, "KzRunForMs");
    }
}
