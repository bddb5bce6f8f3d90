// The one place where the Win32 stand-in starts host threads for user code.
// Each takes part in the machine's time (platform/kernel/scheduler.h): it is
// counted as running from its start, and every wait it makes is a wait of
// the stand-in.
#include <atomic>
#include <system_error>

#include "platform/kernel/scheduler.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_threads.h"

namespace {

std::atomic<unsigned> g_startsToFail{0};

// Takes one of the starts a test asked to fail, when any is left.
bool TakeInjectedFailure() {
    unsigned left = g_startsToFail.load();
    while (left != 0 && !g_startsToFail.compare_exchange_weak(left, left - 1)) {
    }
    return left != 0;
}

}  // namespace

void KzWinFailNextThreadStarts(unsigned count) {
    g_startsToFail.store(count);
}

bool KzWinStartHostThread(KzParticipantThread& host, std::string name, std::function<void()> body) {
    if (TakeInjectedFailure()) {
        return false;
    }
    KzParticipant* participant = KzSchedulerAddParticipant(name);
    try {
        host.Start(participant, [participant, body = std::move(body)] {
            KzSchedulerAdopt(participant);
            body();
            KzSchedulerRetire(participant);
        });
    } catch (const std::system_error&) {
        KzSchedulerRetire(participant);
        return false;
    }
    return true;
}
