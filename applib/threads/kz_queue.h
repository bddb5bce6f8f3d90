// KzQueue: a bounded ring of messages under its own lock, held only while a
// message is stored or taken. A ring of n entries holds at most n - 1
// messages; the read index is -1 while it is empty.
#pragma once

#include <cstdint>

#include "applib/support/kz_alloc_failure.h"
#include "applib/support/kz_heap.h"
#include "applib/support/kz_locks.h"

// One message of the library's message queues: three 32-bit words.
struct KzTMSQSTRUCT {
    std::uint32_t message = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    bool operator==(const KzTMSQSTRUCT&) const = default;
};

template <typename T>
class KzQueue {
  public:
    // Tells whether a queued message stands for a new one.
    using Compare = bool (*)(const T& queued, const T& message);

    // An allocation that fails throws the integer -1.
    explicit KzQueue(std::uint32_t n) : n_(n) {
        items_ = static_cast<T*>(KzHeapAlloc(sizeof(T) * (n == 0 ? 1 : n)));
        if (items_ == nullptr) {
            KzThrowAllocFailure();
        }
        for (std::uint32_t i = 0; i < n_; ++i) {
            new (&items_[i]) T();
        }
    }
    virtual ~KzQueue() {
        for (std::uint32_t i = 0; i < n_; ++i) {
            items_[i].~T();
        }
        KzHeapFree(items_);
    }
    KzQueue(const KzQueue&) = delete;
    KzQueue& operator=(const KzQueue&) = delete;

    // False when the ring is full.
    virtual bool Put(const T& message) {
        KzLock hold(lock_);
        return PutLocked(message);
    }
    // The first queued message that matches (all words equal without a
    // compare function) is overwritten when `replace` is set, and the answer
    // is true without adding; without a match, Put.
    virtual bool PutOrReplace(const T& message, Compare compare, bool replace) {
        KzLock hold(lock_);
        if (read_ >= 0) {
            auto i = static_cast<std::uint32_t>(read_);
            do {
                if (compare != nullptr ? compare(items_[i], message) : items_[i] == message) {
                    if (replace) {
                        items_[i] = message;
                    }
                    return true;
                }
                i = (i + 1) % n_;
            } while (i != write_);
        }
        return PutLocked(message);
    }
    // Called under the lock before each take; does nothing here.
    virtual void OnTake(T* items, std::uint32_t n, std::int32_t read, std::uint32_t write) {
        (void)items;
        (void)n;
        (void)read;
        (void)write;
    }
    // The oldest message; false when the ring is empty.
    bool Take(T* message) {
        KzLock hold(lock_);
        if (read_ < 0) {
            return false;
        }
        OnTake(items_, n_, read_, write_);
        *message = items_[read_];
        read_ = static_cast<std::int32_t>((static_cast<std::uint32_t>(read_) + 1) % n_);
        if (static_cast<std::uint32_t>(read_) == write_) {
            read_ = -1;
        }
        return true;
    }

  private:
    bool PutLocked(const T& message) {
        if (n_ < 2 || (write_ + 1) % n_ == static_cast<std::uint32_t>(read_)) {
            return false;
        }
        if (read_ < 0) {
            read_ = static_cast<std::int32_t>(write_);
        }
        items_[write_] = message;
        write_ = (write_ + 1) % n_;
        return true;
    }

    T* items_;
    std::uint32_t n_;
    std::int32_t read_ = -1;
    std::uint32_t write_ = 0;
    KzCriticalSection lock_;
};
