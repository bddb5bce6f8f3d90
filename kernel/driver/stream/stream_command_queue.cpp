/*
 * Keeps a singly linked FIFO of command records under one spin lock, with a notification event
 * that stays set while any record is pending. Push links records in, and Take hands the head to
 * the command thread. Complete, Drain and GiveUpOn then settle what becomes of a record. A waited,
 * not abandoned record gets its event set and stays with its poster. A prepared record is only
 * marked done. Any other record is deleted after the lock is released. CloseAndDrain makes every
 * later Push fail before it drains.
 */
#include "kernel/driver/stream/stream_command_queue.h"

KzStreamCommandQueue::KzStreamCommandQueue() {
    KeInitializeSpinLock(&lock_);
    // A notification event stays set until pending_ drops to 0, so the thread can wait once and
    // then take records until the queue is empty.
    KeInitializeEvent(&notEmpty_, NotificationEvent, FALSE);
}

KzStreamCommandQueue::~KzStreamCommandQueue() {
    // Leftover records complete with SHUT_DOWN: waiting posters wake and unwaited records are
    // freed.
    Drain(KZ_STREAM_RESULT_SHUT_DOWN);
}

bool KzStreamCommandQueue::Closed() {
    const KIRQL old = Lock();
    const bool closed = closed_;
    Unlock(old);
    return closed;
}

bool KzStreamCommandQueue::Empty() {
    const KIRQL old = Lock();
    const bool empty = head_ == nullptr;
    Unlock(old);
    return empty;
}

bool KzStreamCommandQueue::Push(KzStreamCommand* command, bool atHead) {
    const KIRQL old = Lock();
    if (closed_) {
        Unlock(old);
        return false;
    }
    command->next = nullptr;
    // The state flags are reset so that a reused record, such as the prepared recovery record,
    // starts fresh. `waited` and `prepared` stay as the poster set them.
    command->taken = command->done = command->abandoned = false;
    command->queued = true;
    // On an empty queue atHead makes no difference: head and tail both become the record.
    if (head_ == nullptr) {
        head_ = tail_ = command;
    } else if (atHead) {
        command->next = head_;
        head_ = command;
    } else {
        tail_->next = command;
        tail_ = command;
    }
    ++pending_;
    KeSetEvent(&notEmpty_, 0, FALSE);
    Unlock(old);
    return true;
}

KzStreamCommand* KzStreamCommandQueue::Take() {
    const KIRQL old = Lock();
    KzStreamCommand* command = head_;
    if (command != nullptr) {
        head_ = command->next;
        if (head_ == nullptr) {
            tail_ = nullptr;
        }
        command->next = nullptr;
        command->taken = true;
        command->queued = false;
        --pending_;
    }
    // This is checked even when Take found nothing, which keeps the event in step with pending_.
    if (pending_ == 0) {
        KeClearEvent(&notEmpty_);
    }
    Unlock(old);
    return command;
}

KzStreamCommandQueue::GiveUp KzStreamCommandQueue::GiveUpOn(KzStreamCommand* command) {
    const KIRQL old = Lock();
    GiveUp answer;
    // `done` is tested first, so a record completed just before its poster timed out answers
    // AlreadyDone and the poster can read its result.
    if (command->done) {
        answer = GiveUp::AlreadyDone;
    } else if (!command->taken) {
        // Still queued: unlink it.
        KzStreamCommand** link = &head_;
        KzStreamCommand* previous = nullptr;
        // Walking by link pointer makes unlinking the head the same store as unlinking an inner
        // record. `previous` becomes the new tail when the last record goes, or null when it was
        // the only one.
        while (*link != nullptr && *link != command) {
            previous = *link;
            link = &(*link)->next;
        }
        if (*link == command) {
            *link = command->next;
            if (tail_ == command) {
                tail_ = previous;
            }
            --pending_;
            if (pending_ == 0) {
                KeClearEvent(&notEmpty_);
            }
        }
        command->queued = false;
        answer = GiveUp::Removed;
    } else {
        // Taken but not done means the thread is executing it. The flag makes CompleteLocked chain
        // it for deletion instead of setting its event.
        command->abandoned = true;
        answer = GiveUp::Abandoned;
    }
    Unlock(old);
    return answer;
}

void KzStreamCommandQueue::CompleteLocked(KzStreamCommand* command, std::uint32_t result,
                                          KzStreamCommand** toFree) {
    command->result = result;
    command->done = true;
    command->queued = false;
    // The engine's own record: result and done are set, but it is neither signalled nor freed.
    if (command->prepared) {
        return;
    }
    if (command->waited && !command->abandoned) {
        KeSetEvent(&command->event, 0, FALSE);
    } else {
        // The free chain reuses `next`, which is unused once the record is off the queue.
        command->next = *toFree;
        *toFree = command;
    }
}

void KzStreamCommandQueue::Complete(KzStreamCommand* command, std::uint32_t result) {
    KzStreamCommand* toFree = nullptr;
    const KIRQL old = Lock();
    CompleteLocked(command, result, &toFree);
    Unlock(old);
    // Records are deleted only after the spin lock is released.
    while (toFree != nullptr) {
        KzStreamCommand* next = toFree->next;
        delete toFree;
        toFree = next;
    }
}

void KzStreamCommandQueue::TurnRecoversIntoStops() {
    const KIRQL old = Lock();
    for (KzStreamCommand* c = head_; c != nullptr; c = c->next) {
        if (c->kind == KZ_STREAM_CMD_RECOVER) {
            // Only the kind changes; each record keeps its place and flags.
            c->kind = KZ_STREAM_CMD_STOP;
        }
    }
    Unlock(old);
}

void KzStreamCommandQueue::Drain(std::uint32_t result) {
    KzStreamCommand* toFree = nullptr;
    const KIRQL old = Lock();
    while (head_ != nullptr) {
        KzStreamCommand* c = head_;
        head_ = c->next;
        c->next = nullptr;
        // Drained records are marked taken and done, so a poster's later GiveUpOn answers
        // AlreadyDone.
        c->taken = true;
        CompleteLocked(c, result, &toFree);
    }
    tail_ = nullptr;
    pending_ = 0;
    KeClearEvent(&notEmpty_);
    Unlock(old);
    while (toFree != nullptr) {
        KzStreamCommand* next = toFree->next;
        delete toFree;
        toFree = next;
    }
}

void KzStreamCommandQueue::CloseAndDrain(std::uint32_t result) {
    {
        const KIRQL old = Lock();
        // closed_ is set under the lock before the drain. A racing Push therefore either lands
        // first and is drained, or sees closed_ and fails.
        closed_ = true;
        Unlock(old);
    }
    Drain(result);
}
