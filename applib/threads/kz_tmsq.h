// KzTMSQ: a threaded queue of {message, a, b} whose consumer calls a handler
// function for each; the stop message ends the consumer after its handler
// ran. KzThreadMsgQueue owns one and is what the library creates, posts to
// and stops its message thread through; its stop message is 18.
#pragma once

#include <cstdint>

#include "applib/threads/kz_threaded_queue.h"

using KzTMSQHandler = void (*)(void* user, std::uint32_t message, std::uint32_t a, std::uint32_t b);

inline constexpr std::uint32_t KZ_TMSQ_ENTRIES = 1024;
inline constexpr std::uint32_t TALIQ_MSG_QUIT = 18;

class KzTMSQ : public KzThreadedQueue<KzTMSQSTRUCT> {
  public:
    KzTMSQ(std::uint32_t n, bool blocking, KzTMSQHandler handler, void* user,
           std::uint32_t stopMessage)
        : KzThreadedQueue(n, blocking), handler_(handler), user_(user), stopMessage_(stopMessage) {}
    // The consumer ends before the handler's queue goes (it may be in Handle).
    ~KzTMSQ() override { Stop(INFINITE); }
    void Handle(const KzTMSQSTRUCT& message) override;

  private:
    KzTMSQHandler handler_;
    void* user_;
    std::uint32_t stopMessage_;
};

class KzThreadMsgQueue {
  public:
    KzThreadMsgQueue() = default;
    // Stops a running consumer without a time limit and deletes the queue.
    virtual ~KzThreadMsgQueue();
    KzThreadMsgQueue(const KzThreadMsgQueue&) = delete;
    KzThreadMsgQueue& operator=(const KzThreadMsgQueue&) = delete;

    // Replaces any queue (stopping its consumer first) with one of 1024
    // entries, not blocking.
    bool Create(KzTMSQHandler handler, void* user);
    bool Start();
    // False without a queue, without a running consumer, or with a full ring.
    bool PostMessage(std::uint32_t message, std::uint32_t a, std::uint32_t b);
    // True when no consumer runs, else whether it ended within `ms`.
    bool Stop(std::uint32_t ms);
    bool IsRunning() const { return queue_ != nullptr && queue_->IsRunning(); }

  private:
    KzTMSQ* queue_ = nullptr;
    std::uint32_t stopMessage_ = TALIQ_MSG_QUIT;
};
