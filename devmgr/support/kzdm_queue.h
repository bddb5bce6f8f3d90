// KzDMQueue: a bounded ring of messages under its own lock. A ring of
// capacity N holds at most N - 1 messages. The read index is -1 while the
// ring is empty.
#pragma once

#include <cstdint>

#include "devmgr/support/kzdm_critical_section.h"

// One queued message of the library's message queues.
struct KzDMTMSQSTRUCT {
    std::uint32_t code = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    bool operator==(const KzDMTMSQSTRUCT&) const = default;
};

template <typename T>
class KzDMQueue {
  public:
    // A match function tells whether a queued message stands for a new one.
    using MatchFunction = bool (*)(const T& queued, const T& message);

    explicit KzDMQueue(std::uint32_t capacity) : entries_(new T[capacity]), capacity_(capacity) {}
    virtual ~KzDMQueue() { delete[] entries_; }
    KzDMQueue(const KzDMQueue&) = delete;
    KzDMQueue& operator=(const KzDMQueue&) = delete;

    // False when the ring is full.
    virtual bool Push(const T& message) {
        KzDMLock hold(lock_);
        return PushLocked(message);
    }
    // The first queued message that matches (all fields equal without a match
    // function) is overwritten when `replace` is set, and the answer is true;
    // without a match the message is pushed.
    virtual bool PushUnique(const T& message, MatchFunction match, std::uint8_t replace) {
        KzDMLock hold(lock_);
        if (read_ >= 0) {
            std::uint32_t i = static_cast<std::uint32_t>(read_);
            do {
                if (match != nullptr ? match(entries_[i], message) : entries_[i] == message) {
                    if (replace != 0) {
                        entries_[i] = message;
                    }
                    return true;
                }
                i = (i + 1) % capacity_;
            } while (i != write_);
        }
        return PushLocked(message);
    }
    // Called by every pop, under the lock, before the message is taken.
    virtual void OnPop(T* entries, std::uint32_t capacity, std::int32_t read, std::uint32_t write) {
        (void)entries;
        (void)capacity;
        (void)read;
        (void)write;
    }

  protected:
    bool Pop(T* message) {
        KzDMLock hold(lock_);
        if (read_ < 0) {
            return false;
        }
        OnPop(entries_, capacity_, read_, write_);
        *message = entries_[read_];
        read_ = static_cast<std::int32_t>((static_cast<std::uint32_t>(read_) + 1) % capacity_);
        if (static_cast<std::uint32_t>(read_) == write_) {
            read_ = -1;
        }
        return true;
    }

  private:
    bool PushLocked(const T& message) {
        if (capacity_ == 0 || static_cast<std::int32_t>((write_ + 1) % capacity_) == read_) {
            return false;
        }
        if (read_ < 0) {
            read_ = static_cast<std::int32_t>(write_);
        }
        entries_[write_] = message;
        write_ = (write_ + 1) % capacity_;
        return true;
    }

    T* entries_;
    std::uint32_t capacity_;
    std::int32_t read_ = -1;
    std::uint32_t write_ = 0;
    KzDMCriticalSection lock_;
};
