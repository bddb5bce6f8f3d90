/*
 * Keeps up to 1023 unread records in a fixed array of 1024 slots, moving a read index and a write
 * index modulo the capacity. A post copies the caller's record into the write slot with the next
 * stamp, then calls the virtual Notify so that a derived class can wake its reader. Readers take
 * copies out with Peek and Pop. No slot is ever handed to a caller: every way in and out goes
 * through CopyData.
 */
#include "applib/app/kz_taliq_event_queue.h"

#include <new>

// With nothrow, a failed allocation leaves records_ null instead of throwing; Post, Pop, Peek and
// Remove then answer failure or false.
KzTaliqEventQueue::KzTaliqEventQueue()
    : records_(new (std::nothrow) KzTaliqEventQItem[TALIQ_RING_CAPACITY]) {}

KzTaliqEventQueue::~KzTaliqEventQueue() {
    KzLock hold(lock_);
    delete[] records_;
    records_ = nullptr;
}

// Adding the capacity keeps the unsigned difference from wrapping. With write 2 and read 1020, the
// result is (2 + 1024 - 1020) % 1024 = 6.
std::uint32_t KzTaliqEventQueue::CountLocked() const {
    return (writeIndex_ + TALIQ_RING_CAPACITY - readIndex_) % TALIQ_RING_CAPACITY;
}

std::uint32_t KzTaliqEventQueue::QueueLocked(const KzTaliqEventQItem& record) {
    if (CountLocked() == TALIQ_RING_CAPACITY - 1) {
        return TALIQ_E_FAIL;  // full: the unread records stay, the post is refused
    }
    KzTaliqEventQItem& slot = records_[writeIndex_];
    slot.CopyData(record);  // throws before anything moved
    // The stamp grows by one for each queued or replaced record and wraps at 2^32. Remove needs it
    // to tell apart records with the same code and target.
    slot.stamp = nextStamp_++;
    writeIndex_ = (writeIndex_ + 1) % TALIQ_RING_CAPACITY;
    return 0;
}

std::uint32_t KzTaliqEventQueue::Post(const KzTaliqEventQItem& record) {
    {
        KzLock hold(lock_);
        if (records_ == nullptr) {
            return TALIQ_E_FAIL;
        }
        const std::uint32_t rc = QueueLocked(record);
        if (rc != 0) {
            return rc;
        }
    }
    // The record is already queued here. If Notify fails, it still returns that failure while the
    // record waits in the ring.
    return Notify(record);
}

std::uint32_t KzTaliqEventQueue::Post(std::uint32_t code, std::int32_t a, std::int32_t b,
                                      std::int32_t c, float x, float y, std::int32_t d,
                                      const KzStringEx* text1, const KzStringEx* text2,
                                      const KzStringEx* text3, std::int32_t target) {
    return Post(KzTaliqEventQItem(code, a, b, c, x, y, d, text1, text2, text3, target));
}

std::uint32_t KzTaliqEventQueue::PostOrReplace(const KzTaliqEventQItem& record) {
    {
        KzLock hold(lock_);
        if (records_ == nullptr) {
            return TALIQ_E_FAIL;
        }
        // The search runs from oldest to newest. Slots emptied by Remove carry TALIQ_EVENT_EMPTY,
        // so they never match. A match is replaced in place without Notify, because the queued
        // record there already had its own Notify call.
        for (std::uint32_t i = readIndex_; i != writeIndex_; i = (i + 1) % TALIQ_RING_CAPACITY) {
            KzTaliqEventQItem& slot = records_[i];
            if (slot.event.code != TALIQ_EVENT_EMPTY && slot.event.code == record.event.code &&
                slot.event.target == record.event.target) {
                slot.CopyData(record);
                slot.stamp = nextStamp_++;
                return 0;
            }
        }
        const std::uint32_t rc = QueueLocked(record);
        if (rc != 0) {
            return rc;
        }
    }
    return Notify(record);
}

std::uint32_t KzTaliqEventQueue::PostOrReplace(std::uint32_t code, std::int32_t a, std::int32_t b,
                                               std::int32_t c, float x, float y, std::int32_t d,
                                               const KzStringEx* text1, const KzStringEx* text2,
                                               const KzStringEx* text3, std::int32_t target) {
    return PostOrReplace(KzTaliqEventQItem(code, a, b, c, x, y, d, text1, text2, text3, target));
}

std::uint32_t KzTaliqEventQueue::Deliver(const KzTaliqEventQItem& /*record*/) {
    return TALIQ_E_NOT_IMPLEMENTED;
}

std::uint32_t KzTaliqEventQueue::Deliver(std::uint32_t code, std::int32_t a, std::int32_t b,
                                         std::int32_t c, float x, float y, std::int32_t d,
                                         const KzStringEx* text1, const KzStringEx* text2,
                                         const KzStringEx* text3, std::int32_t target) {
    return Deliver(KzTaliqEventQItem(code, a, b, c, x, y, d, text1, text2, text3, target));
}

bool KzTaliqEventQueue::Pop(KzTaliqEventQItem& out) {
    // Emptying out before taking the lock frees its old texts outside the lock and gives an empty
    // record when false is returned.
    out.Empty();
    KzLock hold(lock_);
    if (records_ == nullptr || readIndex_ == writeIndex_) {
        return false;
    }
    KzTaliqEventQItem& slot = records_[readIndex_];
    // If CopyData throws, the slot and the read index stay untouched, so the record remains for a
    // later read. The stamp is copied on its own line because CopyData keeps it.
    out.CopyData(slot);
    out.stamp = slot.stamp;
    slot.Empty();
    readIndex_ = (readIndex_ + 1) % TALIQ_RING_CAPACITY;
    return true;
}

bool KzTaliqEventQueue::Peek(KzTaliqEventQItem& out) {
    out.Empty();
    KzLock hold(lock_);
    if (records_ == nullptr || readIndex_ == writeIndex_) {
        return false;
    }
    out.CopyData(records_[readIndex_]);
    out.stamp = records_[readIndex_].stamp;
    return true;
}

std::uint32_t KzTaliqEventQueue::Remove(const KzTaliqEventQItem& record) {
    KzLock hold(lock_);
    if (records_ == nullptr) {
        return TALIQ_E_FAIL;
    }
    for (std::uint32_t i = readIndex_; i != writeIndex_; i = (i + 1) % TALIQ_RING_CAPACITY) {
        KzTaliqEventQItem& slot = records_[i];
        if (slot.event.code != record.event.code || slot.event.target != record.event.target ||
            slot.stamp != record.stamp) {
            continue;
        }
        // A record in the middle stays as an empty slot inside the unread range. With read 3 and
        // write 7, removing the record at 4 leaves Count at 4, while removing the one at 6 moves
        // write back to 6.
        slot.Empty();
        const std::uint32_t newest = (writeIndex_ + TALIQ_RING_CAPACITY - 1) % TALIQ_RING_CAPACITY;
        if (i == readIndex_) {
            readIndex_ = (readIndex_ + 1) % TALIQ_RING_CAPACITY;
        } else if (i == newest) {
            writeIndex_ = newest;
        }
        return 0;
    }
    return TALIQ_E_NOT_FOUND;
}

std::uint32_t KzTaliqEventQueue::Count() {
    KzLock hold(lock_);
    return CountLocked();
}

void KzTaliqEventQueue::Clear() {
    KzLock hold(lock_);
    // Only the indices are reset. Old slots keep their texts until a later QueueLocked overwrites
    // them through CopyData, and nextStamp_ keeps counting.
    readIndex_ = 0;
    writeIndex_ = 0;
}

std::uint32_t KzTaliqEventQueue::PostNotify(bool flag) {
    // The wake record goes straight to Notify and is never queued, so a reader woken this way
    // drains only what was already posted.
    return Notify(KzTaliqEventQItem(TALIQ_EVENT_WAKE, flag ? 0 : 1, 0, 0, 0, 0, 0, nullptr, nullptr,
                                    nullptr, -1));
}

std::uint32_t KzTaliqEventQueue::Notify(const KzTaliqEventQItem& /*record*/) {
    return TALIQ_E_NOT_IMPLEMENTED;
}
