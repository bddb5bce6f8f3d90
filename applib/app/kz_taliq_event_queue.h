// KzTaliqEventQueue: the ring of 1024 event records that the application
// object (KzAppTaliq) derives from. Read index equal to write index means
// empty, so the ring holds at most 1023 unread records; a post into a full
// ring is refused (0x80000000) and the unread records stay as they are.
// Every ring operation holds the lock and releases it before Notify.
#pragma once

#include <cstdint>

#include "applib/app/kz_taliq_event.h"
#include "applib/support/kz_locks.h"

inline constexpr std::uint32_t TALIQ_RING_CAPACITY = 1024;
inline constexpr std::uint32_t TALIQ_E_FAIL = 0x80000000;
inline constexpr std::uint32_t TALIQ_E_NOT_IMPLEMENTED = 0x80000005;
inline constexpr std::uint32_t TALIQ_E_NOT_FOUND = 0x80000008;

class KzTaliqEventQueue {
  public:
    KzTaliqEventQueue();
    virtual ~KzTaliqEventQueue();
    KzTaliqEventQueue(const KzTaliqEventQueue&) = delete;
    KzTaliqEventQueue& operator=(const KzTaliqEventQueue&) = delete;

    // Queues a copy with the next stamp, then Notify(record).
    virtual std::uint32_t Post(const KzTaliqEventQItem& record);
    std::uint32_t Post(std::uint32_t code, std::int32_t a, std::int32_t b, std::int32_t c, float x,
                       float y, std::int32_t d, const KzStringEx* text1, const KzStringEx* text2,
                       const KzStringEx* text3, std::int32_t target);
    // Replaces the data of the oldest unread record of the same code and
    // target (a new stamp, no Notify); else Post.
    virtual std::uint32_t PostOrReplace(const KzTaliqEventQItem& record);
    std::uint32_t PostOrReplace(std::uint32_t code, std::int32_t a, std::int32_t b, std::int32_t c,
                                float x, float y, std::int32_t d, const KzStringEx* text1,
                                const KzStringEx* text2, const KzStringEx* text3,
                                std::int32_t target);
    // Hands the record over at once; the base answers 0x80000005.
    virtual std::uint32_t Deliver(const KzTaliqEventQItem& record);
    std::uint32_t Deliver(std::uint32_t code, std::int32_t a, std::int32_t b, std::int32_t c,
                          float x, float y, std::int32_t d, const KzStringEx* text1,
                          const KzStringEx* text2, const KzStringEx* text3, std::int32_t target);
    // The oldest unread record (out starts empty); Pop also frees its slot.
    // False when nothing is unread.
    virtual bool Pop(KzTaliqEventQItem& out);
    virtual bool Peek(KzTaliqEventQItem& out);
    // Empties the unread record with the record's code, target and stamp:
    // the oldest moves the read index on, the newest steps the write index
    // back, one in the middle stays as an empty record. 0x80000008 for none.
    virtual std::uint32_t Remove(const KzTaliqEventQItem& record);
    virtual std::uint32_t Count();
    virtual void Clear();
    virtual void SetFlag(bool flag) { flag_ = flag; }
    // Notify with a wake record (a = 1 when flag is false); nothing queued.
    virtual std::uint32_t PostNotify(bool flag);
    // Called after a record was queued; the base answers 0x80000005.
    virtual std::uint32_t Notify(const KzTaliqEventQItem& record);

  private:
    std::uint32_t CountLocked() const;
    std::uint32_t QueueLocked(const KzTaliqEventQItem& record);

    KzCriticalSection lock_;
    KzTaliqEventQItem* records_ = nullptr;
    std::uint32_t readIndex_ = 0;
    std::uint32_t writeIndex_ = 0;
    std::uint32_t nextStamp_ = 0;
    bool flag_ = false;
};
