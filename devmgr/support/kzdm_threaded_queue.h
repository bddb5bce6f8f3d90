// KzDMThreadedQueue: a KzDMQueue with a worker thread that takes the messages
// one by one and hands each to Process. A blocking queue makes a producer
// that finds the ring full wait until the worker takes a message; otherwise a
// full ring refuses the message at once. The worker ends when the stop flag
// is set (Stop, or a subclass's Process).
#pragma once

#include <atomic>
#include <cstdint>

#include "devmgr/support/kzdm_event.h"
#include "devmgr/support/kzdm_queue.h"
#include "devmgr/support/kzdm_thread_manager.h"
#include "shared/kz_user_results.h"

template <typename T>
class KzDMThreadedQueue : public KzDMThreadManager::IThreadEntry, public KzDMQueue<T> {
  public:
    KzDMThreadedQueue(std::uint32_t capacity, std::uint8_t blocking)
        : KzDMQueue<T>(capacity), blocking_(blocking) {
        taken_.Create(0, 0, 0);
        wake_.Create(0, 0, 0);
        started_.Create(0, 0, 0);
    }
    // Stops a running worker without a time limit.
    ~KzDMThreadedQueue() override {
        if (workerId_ != 0) {
            Stop(INFINITE);
        }
    }

    std::uint32_t Run(void*) override {
        started_.Set();
        for (;;) {
            if (stop_.load() != 0) {
                return 0;
            }
            // Reset before draining: a message pushed during the drain is
            // either taken in it or wakes the next wait.
            wake_.Reset();
            T message;
            while (this->Pop(&message)) {
                taken_.Set();
                if (stop_.load() != 0) {
                    return 0;
                }
                Process(message);
            }
            if (stop_.load() == 0 && !wake_.Wait(INFINITE)) {
                return KZ_E_FAIL;
            }
        }
    }

    virtual bool IsRunning() { return workerId_ != 0 && GetThreadManager()->IsRunning(workerId_); }

    virtual std::uint32_t Start() {
        if (workerId_ != 0) {
            const std::uint32_t stopped = Stop(INFINITE);
            if (KzFailed(stopped)) {
                return stopped;
            }
        }
        const std::uint32_t created = GetThreadManager()->CreateThread(
            1, static_cast<KzDMThreadManager::IThreadEntry*>(this), nullptr, &workerId_);
        if (KzFailed(created)) {
            workerId_ = 0;
            return created;
        }
        return started_.Wait(INFINITE) ? created : KZ_E_FAIL;
    }

    // 0 without a worker; else the worker's exit code once it has ended, or
    // the wait's failure (the stop flag then stays set and the worker known).
    virtual std::uint32_t Stop(std::uint32_t timeoutMs) {
        if (workerId_ == 0) {
            return 0;
        }
        stop_.store(1);
        wake_.Set();
        const std::uint32_t result = GetThreadManager()->WaitThread(workerId_, timeoutMs);
        if (KzFailed(result)) {
            return result;
        }
        workerId_ = 0;
        stop_.store(0);
        started_.Reset();
        wake_.Reset();
        return result;
    }

    virtual void WaitForRoom() {
        wake_.Set();
        taken_.Wait(INFINITE);
        taken_.Reset();
    }

    virtual void Process(const T& message) = 0;

    bool Push(const T& message) override {
        return Retry([&] { return KzDMQueue<T>::Push(message); });
    }
    bool PushUnique(const T& message, typename KzDMQueue<T>::MatchFunction match,
                    std::uint8_t replace) override {
        return Retry([&] { return KzDMQueue<T>::PushUnique(message, match, replace); });
    }

  protected:
    void RequestStop() { stop_.store(1); }

  private:
    template <typename Attempt>
    bool Retry(Attempt attempt) {
        bool pushed = attempt();
        while (!pushed && blocking_ != 0) {
            WaitForRoom();
            pushed = attempt();
        }
        if (pushed) {
            wake_.Set();
        }
        return pushed;
    }

    std::uint8_t blocking_;
    KzDMEvent taken_;
    KzDMEvent wake_;
    KzDMEvent started_;
    std::atomic<std::uint8_t> stop_{0};
    std::uint32_t workerId_ = 0;
};
