// Host threads that take part in the machine's time.
#include "platform/kernel/machine_thread.h"

#include <climits>
#include <utility>

#include "platform/kernel/machine_condition.h"

// The running body holds a copy of shared_, so ended and its condition outlive a moved-from or
// destroyed KzMachineThread.
struct KzMachineThread::Shared {
    std::mutex lock;
    KzMachineCondition endedCondition;
    bool ended = false;
};

KzMachineThread::KzMachineThread(std::string name, std::function<void()> body)
    : shared_(std::make_shared<Shared>()) {
    KzParticipant* participant = KzSchedulerAddParticipant(name);
    // If Start throws, the participant is retired so that the scheduler is not left waiting on a
    // thread that never runs.
    try {
        thread_.Start(participant, [participant, shared = shared_, body = std::move(body)] {
            KzSchedulerAdopt(participant);
            body();
            {
                // Ended is marked and joiners are notified before Retire, while this thread is
                // still a participant of the machine.
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->ended = true;
                shared->endedCondition.NotifyAll();
            }
            KzSchedulerRetire(participant);
        });
    } catch (...) {
        KzSchedulerRetire(participant);
        throw;
    }
}

KzMachineThread& KzMachineThread::operator=(KzMachineThread&& other) noexcept {
    if (this != &other) {
        // Joins the current thread first, so that it is not dropped while still running.
        Join();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void KzMachineThread::Join() {
    if (!thread_.Joinable()) {
        return;
    }
    // A participant joiner waits in machine time until the body returns, which keeps the scheduler
    // from counting it as running. A non-participant goes straight to the host join.
    if (!thread_.IsCurrent() && KzSchedulerIsParticipant()) {
        // A wait of the stand-in: the machine moves on until the body has returned.
        std::unique_lock<std::mutex> guard(shared_->lock);
        shared_->endedCondition.WaitUntil(guard, LLONG_MAX, "joining a machine thread",
                                          [this] { return shared_->ended; });
    }
    if (thread_.IsCurrent()) {
        // A thread cannot join itself, so it is handed to the reaper.
        thread_.ReapLater();  // the body dropped its own thread record
    } else {
        thread_.Join();
    }
}
