/*
 * Implements the message-queue front end, which owns at most one KzDMTMSQ. That queue's worker
 * passes each message to the handler and stops itself after the stop code. The front end creates,
 * starts, posts to and stops the queue, and treats a missing or stopped worker as nothing to do.
 */
#include "devmgr/support/kzdm_thread_msg_queue.h"

void KzDMTMSQ::Process(const KzDMTMSQSTRUCT& message) {
    if (handler_ != nullptr) {
        handler_(context_, message.code, message.a, message.b);
    }
    // This check comes after the handler, so the stop message is handled too. RequestStop only
    // sets the flag, and the worker returns at its next check of it.
    if (message.code == stopCode_) {
        RequestStop();
    }
}

KzDMThreadMsgQueue::~KzDMThreadMsgQueue() {
    if (queue_ != nullptr && queue_->IsRunning()) {
        queue_->Stop(INFINITE);
    }
    delete queue_;
}

// A post to a queue whose worker has ended is refused rather than left unread.
bool KzDMThreadMsgQueue::Post(std::uint32_t code, std::uint32_t a, std::uint32_t b) {
    if (queue_ == nullptr || !queue_->IsRunning()) {
        return false;
    }
    return queue_->Push(KzDMTMSQSTRUCT{code, a, b});
}

bool KzDMThreadMsgQueue::Create(KzDMMessageHandler handler, void* context) {
    if (queue_ != nullptr) {
        if (queue_->IsRunning()) {
            queue_->Stop(INFINITE);
        }
        delete queue_;
    }
    queue_ = new KzDMTMSQ(handler, context, stopCode_);
    return queue_ != nullptr;
}

bool KzDMThreadMsgQueue::Start() {
    return queue_ != nullptr && !KzFailed(queue_->Start());
}

bool KzDMThreadMsgQueue::Stop(std::uint32_t timeoutMs) {
    if (queue_ == nullptr || !queue_->IsRunning()) {
        return true;
    }
    return !KzFailed(queue_->Stop(timeoutMs));
}

bool KzDMThreadMsgQueue::IsRunning() {
    return queue_ != nullptr && queue_->IsRunning();
}
