// The system worker threads behind ExQueueWorkItem: two host threads per
// queue, started on first use and joined when the process ends.
#include "platform/kernel/work_item.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/thread_state.h"
#include "platform/kernel/verifier.h"

namespace {

constexpr int kQueues = 3;
constexpr int kWorkersPerQueue = 2;

class WorkQueues {
  public:
    ~WorkQueues() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        for (auto& queue : queues_) {
            queue.ready.notify_all();
        }
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    void Queue(PWORK_QUEUE_ITEM item, int index) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_) {
            started_ = true;
            for (int q = 0; q < kQueues; ++q) {
                for (int i = 0; i < kWorkersPerQueue; ++i) {
                    workers_.emplace_back(&WorkQueues::Worker, this, q);
                }
            }
        }
        queues_[index].items.push_back(item);
        ++pending_;
        queues_[index].ready.notify_one();
    }

    void Drain() {
        std::unique_lock<std::mutex> guard(lock_);
        drained_.wait(guard, [this] { return pending_ == 0; });
    }

  private:
    struct QueueState {
        std::deque<PWORK_QUEUE_ITEM> items;
        std::condition_variable ready;
    };

    void Worker(int index) {
        KzThreadState* state = KzCurrentThreadState();
        state->isSystemThread = true;
        QueueState& queue = queues_[index];
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            queue.ready.wait(guard, [&] { return stopping_ || !queue.items.empty(); });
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
                drained_.notify_all();
            }
        }
    }

    std::mutex lock_;
    QueueState queues_[kQueues];
    std::condition_variable drained_;
    std::vector<std::thread> workers_;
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
