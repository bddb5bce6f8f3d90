// KzDMTMSQ: a threaded queue of 1024 messages {code, a, b}, not blocking,
// whose worker calls a handler for each; the stop code ends the worker after
// its handler ran. KzDMThreadMsgQueue is the front end the command clients
// embed, with the stop code 18.
#pragma once

#include <cstdint>

#include "devmgr/support/kzdm_threaded_queue.h"

using KzDMMessageHandler = void (*)(void* context, std::uint32_t code, std::uint32_t a,
                                    std::uint32_t b);

inline constexpr std::uint32_t KZDM_TMSQ_CAPACITY = 1024;
inline constexpr std::uint32_t KZDM_TMSQ_STOP_CODE = 18;

class KzDMTMSQ : public KzDMThreadedQueue<KzDMTMSQSTRUCT> {
  public:
    KzDMTMSQ(KzDMMessageHandler handler, void* context, std::uint32_t stopCode)
        : KzDMThreadedQueue(KZDM_TMSQ_CAPACITY, 0),
          handler_(handler),
          context_(context),
          stopCode_(stopCode) {}
    // The worker stops before the handler's queue goes (it may be in Process).
    ~KzDMTMSQ() override { Stop(INFINITE); }
    void Process(const KzDMTMSQSTRUCT& message) override;

  private:
    KzDMMessageHandler handler_;
    void* context_;
    std::uint32_t stopCode_;
};

class KzDMThreadMsgQueue {
  public:
    KzDMThreadMsgQueue() = default;
    // Stops a running worker without a time limit and deletes the queue.
    virtual ~KzDMThreadMsgQueue();
    KzDMThreadMsgQueue(const KzDMThreadMsgQueue&) = delete;
    KzDMThreadMsgQueue& operator=(const KzDMThreadMsgQueue&) = delete;

    // False without a queue, without a running worker, or with a full ring.
    virtual bool Post(std::uint32_t code, std::uint32_t a, std::uint32_t b);
    // Replaces any queue this front end had (stopping its worker first).
    bool Create(KzDMMessageHandler handler, void* context);
    bool Start();
    bool Stop(std::uint32_t timeoutMs);
    bool IsRunning();

  private:
    KzDMTMSQ* queue_ = nullptr;
    std::uint32_t stopCode_ = KZDM_TMSQ_STOP_CODE;
};
