// KzThreadedQueue: a KzQueue drained by one consumer thread, which hands
// each message to Handle without holding the ring's lock; producers post from
// any thread. A blocking queue makes a producer that finds the ring full wait
// for the consumer to take a message (OnFull); otherwise a full ring refuses
// the post at once.
//
// The consumer delivers every message it takes: the stop flag, set by Stop or
// by a subclass's Handle, is looked at after a message was handled, so the
// message in hand is never dropped, and later ones stay in the ring.
#pragma once

#include <atomic>
#include <cstdint>

#include "applib/support/kz_locks.h"
#include "applib/threads/kz_queue.h"
#include "applib/threads/kz_thread_manager.h"
#include "platform/win32/win_types.h"

template <typename T>
class KzThreadedQueue : public KzThreadManager::IThreadEntry, public KzQueue<T> {
  public:
    KzThreadedQueue(std::uint32_t n, bool blocking) : KzQueue<T>(n), blocking_(blocking) {
        notFull_.Create(0, 0, 0);
        notEmpty_.Create(0, 0, 0);
        started_.Create(0, 0, 0);
    }

    // The consumer thread.
    KzResult Run(void*) override {
        started_.Set();
        while (stop_.load() == 0) {
            // Reset before draining: a message posted during the drain is
            // either taken in it or wakes the wait below.
            notEmpty_.Reset();
            T message;
            while (this->Take(&message)) {
                notFull_.Set();
                Handle(message);
                if (stop_.load() != 0) {
                    return 0;
                }
            }
            if (stop_.load() == 0 && !notEmpty_.Wait(INFINITE)) {
                return KZ_E_FAIL;
            }
        }
        return 0;
    }

    virtual bool IsRunning() {
        const std::uint32_t id = threadId_.load();
        return id != 0 && KzThreadManager::Instance()->IsRunning(id);
    }

    // Stops a running consumer first (without a time limit; its failure is
    // answered), then starts one and waits until it runs. A consumer that
    // cannot start answers KZ_E_THREAD_CREATE at once.
    virtual KzResult Start() {
        if (threadId_.load() != 0) {
            const KzResult stopped = Stop(INFINITE);
            if (KzFailed(stopped)) {
                return stopped;
            }
        }
        std::uint32_t id = 0;
        const KzResult started = KzThreadManager::Instance()->StartEntry(this, nullptr, &id);
        if (KzFailed(started)) {
            return started;
        }
        threadId_.store(id);
        return started_.Wait(INFINITE) ? 0 : KZ_E_FAIL;
    }

    // 0 without a consumer; else the consumer's result once it ended within
    // `ms`, or KZ_E_WAIT_TIMEOUT: the consumer then keeps running, keeps its
    // entry and its id, and the stop flag stays set.
    virtual KzResult Stop(std::uint32_t ms) {
        const std::uint32_t id = threadId_.load();
        if (id == 0) {
            return 0;
        }
        stop_.store(1);
        notEmpty_.Set();
        const KzResult result = KzThreadManager::Instance()->Wait(id, ms);
        if (!KzFailed(result)) {
            threadId_.store(0);
            stop_.store(0);
            started_.Reset();
            notEmpty_.Reset();
        }
        return result;
    }

    // Wakes the consumer and waits for it to take a message.
    virtual void OnFull() {
        notEmpty_.Set();
        notFull_.Wait(INFINITE);
        notFull_.Reset();
    }

    virtual void Handle(const T& message) = 0;

    virtual bool Post(const T& message) {
        return Retry([&] { return this->Put(message); });
    }
    virtual bool PostOrReplace(const T& message, typename KzQueue<T>::Compare compare,
                               bool replace) {
        notFull_.Reset();
        return Retry([&] { return this->PutOrReplace(message, compare, replace); });
    }

    std::uint32_t ConsumerId() const { return threadId_.load(); }

  protected:
    void RequestStop() { stop_.store(1); }

  private:
    template <typename Attempt>
    bool Retry(Attempt attempt) {
        bool stored = attempt();
        while (!stored && blocking_) {
            OnFull();
            stored = attempt();
        }
        if (stored) {
            notEmpty_.Set();
        }
        return stored;
    }

    bool blocking_;
    KzEvent notFull_;
    KzEvent notEmpty_;
    KzEvent started_;
    std::atomic<std::uint8_t> stop_{0};
    std::atomic<std::uint32_t> threadId_{0};
};
