#include "applib/threads/kz_tmsq.h"

#include <new>

void KzTMSQ::Handle(const KzTMSQSTRUCT& message) {
    if (handler_ != nullptr) {
        handler_(user_, message.message, message.a, message.b);
    }
    if (message.message == stopMessage_) {
        RequestStop();
    }
}

KzThreadMsgQueue::~KzThreadMsgQueue() {
    delete queue_;  // stops a running consumer first
}

bool KzThreadMsgQueue::Create(KzTMSQHandler handler, void* user) {
    delete queue_;
    queue_ = nullptr;
    try {
        queue_ = new KzTMSQ(KZ_TMSQ_ENTRIES, false, handler, user, stopMessage_);
    } catch (int) {
        return false;  // its ring could not be allocated
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool KzThreadMsgQueue::Start() {
    return queue_ != nullptr && !KzFailed(queue_->Start());
}

bool KzThreadMsgQueue::PostMessage(std::uint32_t message, std::uint32_t a, std::uint32_t b) {
    if (queue_ == nullptr || !queue_->IsRunning()) {
        return false;
    }
    return queue_->Post(KzTMSQSTRUCT{message, a, b});
}

bool KzThreadMsgQueue::Stop(std::uint32_t ms) {
    // A consumer that ended on the stop message is collected here too.
    return queue_ == nullptr || !KzFailed(queue_->Stop(ms));
}
