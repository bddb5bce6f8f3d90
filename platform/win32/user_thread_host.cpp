// The one place where the Win32 stand-in starts host threads for user code.
// Each takes part in the machine's time (platform/kernel/scheduler.h): it is
// counted as running from its start, and every wait it makes is a wait of
// the stand-in.
#include <system_error>

#include "platform/kernel/scheduler.h"
#include "platform/win32/user_threads.h"

bool KzWinStartHostThread(std::thread& host, std::string name, std::function<void()> body) {
    KzParticipant* participant = KzSchedulerAddParticipant(std::move(name));
    try {
        host = std::thread([participant, body = std::move(body)] {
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
