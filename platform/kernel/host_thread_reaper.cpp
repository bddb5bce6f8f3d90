#include "platform/kernel/host_thread_reaper.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

class Reaper {
  public:
    // At exit: the last threads handed over end before the leak check that runs after the exit
    // handlers.
    ~Reaper() { JoinAll(Take()); }

    // Joins the earlier threads outside the lock: each is past its last step of the machine and
    // only returns, so the join is short and needs nothing this thread holds.
    void Add(std::thread thread) {
        std::vector<std::thread> earlier = Take();
        {
            std::lock_guard<std::mutex> guard(lock_);
            ended_.push_back(std::move(thread));
        }
        JoinAll(std::move(earlier));
    }

  private:
    std::vector<std::thread> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(ended_, {});
    }
    static void JoinAll(std::vector<std::thread> threads) {
        for (std::thread& thread : threads) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();  // only at exit, from the thread itself: nothing left to wait for
            } else if (thread.joinable()) {
                thread.join();
            }
        }
    }

    std::mutex lock_;
    std::vector<std::thread> ended_;
};

Reaper& TheReaper() {
    static Reaper reaper;
    return reaper;
}

}  // namespace

void KzReapHostThreadLater(std::thread thread) {
    TheReaper().Add(std::move(thread));
}
