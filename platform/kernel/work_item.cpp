// The system worker threads behind ExQueueWorkItem: two machine threads per
// queue, started on first use and joined when the process ends (or when the
// clock leaves virtual time, see the constructor). An idle
// worker and a drain wait in the stand-in (they take part in virtual time).
#include "platform/kernel/work_item.h"

#include <climits>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/machine_condition.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread_state.h"
#include "platform/kernel/verifier.h"

namespace {

class WorkQueues;
WorkQueues& Queues();

constexpr int kQueues = 3;
constexpr int kWorkersPerQueue = 2;

class WorkQueues {
  public:
    WorkQueues() {
        // Idle workers that run as fibers end before the clock leaves virtual time, and start
        // again (as host threads then) on the next item.
        KzSchedulerAddStopIdleHook([] { Queues().StopWorkers(); });
    }
    ~WorkQueues() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
            for (auto& queue : queues_) {
                queue.ready.NotifyAll();
            }
        }
        for (KzMachineThread& worker : workers_) {
            worker.Join();
        }
    }

    void Queue(PWORK_QUEUE_ITEM item, int index) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_) {
            started_ = true;
            for (int q = 0; q < kQueues; ++q) {
                for (int i = 0; i < kWorkersPerQueue; ++i) {
                    workers_.emplace_back(
                        "work-queue worker " + std::to_string(q) + "." + std::to_string(i),
                        [this, q] { Worker(q); });
                }
            }
        }
        queues_[index].items.push_back(item);
        ++pending_;
        queues_[index].ready.NotifyAll();
    }

    void StopWorkers() {
        std::vector<KzMachineThread> workers;
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
            for (auto& queue : queues_) {
                queue.ready.NotifyAll();
            }
            workers = std::move(workers_);
            workers_.clear();
        }
        for (KzMachineThread& worker : workers) {
            worker.Join();  // a wait of the stand-in: the workers run their items to the end
        }
        std::lock_guard<std::mutex> guard(lock_);
        started_ = false;
        stopping_ = false;
    }

    void Drain() {
        std::unique_lock<std::mutex> guard(lock_);
        drained_.WaitUntil(guard, LLONG_MAX, "KzWorkQueuesDrain", [this] { return pending_ == 0; });
    }

  private:
    struct QueueState {
        std::deque<PWORK_QUEUE_ITEM> items;
        KzMachineCondition ready;
    };

    void Worker(int index) {
        KzThreadState* state = KzCurrentThreadState();
        state->isSystemThread = true;
        QueueState& queue = queues_[index];
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            queue.ready.WaitUntil(guard, LLONG_MAX, "a work-queue worker waiting for items",
                                  [&] { return stopping_ || !queue.items.empty(); });
            if (queue.items.empty()) {
                return;  // stopping
            }
            PWORK_QUEUE_ITEM item = queue.items.front();
            queue.items.pop_front();
            guard.unlock();
            PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
            routine(item->Parameter);  // the item may be freed by now
            if (state->irql != PASSIVE_LEVEL || KzVerifierLocksHeld() != 0) {
                KzBugCheck(
                    WORKER_THREAD_RETURNED_AT_BAD_IRQL, "work item routine %p returned with %s",
                    reinterpret_cast<void*>(routine), KzVerifierDescribeThreadState().c_str());
            }
            guard.lock();
            if (--pending_ == 0) {
                drained_.NotifyAll();
            }
        }
    }

    std::mutex lock_;
    QueueState queues_[kQueues];
    KzMachineCondition drained_;
    std::vector<KzMachineThread> workers_;
    std::size_t pending_ = 0;
    bool started_ = false;
    bool stopping_ = false;
};

WorkQueues& Queues() {
    static WorkQueues queues;
    return queues;
}

}  // namespace

VOID ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE queueType) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "ExQueueWorkItem");
    if (item == nullptr || item->WorkerRoutine == nullptr) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "ExQueueWorkItem of an item without a routine");
    }
    int index = static_cast<int>(queueType);
    if (index < 0 || index >= kQueues) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "ExQueueWorkItem to queue %d", index);
    }
    Queues().Queue(item, index);
}

void KzWorkQueuesDrain() {
    Queues().Drain();
}
