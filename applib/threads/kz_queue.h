// KzQueue: a bounded ring of messages under its own lock, held only while a
// message is stored or taken; a ring of n entries holds at most n - 1
// messages. It is the device-manager library's ring (KzDMQueue), which the
// library carries, under the names the library uses: Put, PutOrReplace and
// Take, with a hook called before each take.
#pragma once

#include <cstdint>

#include "devmgr/support/kzdm_queue.h"

// One message of the library's message queues: three 32-bit words.
struct KzTMSQSTRUCT {
    std::uint32_t message = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    bool operator==(const KzTMSQSTRUCT&) const = default;
};

template <typename T>
class KzQueue : public KzDMQueue<T> {
  public:
    // Tells whether a queued message stands for a new one.
    using Compare = typename KzDMQueue<T>::MatchFunction;

    explicit KzQueue(std::uint32_t n) : KzDMQueue<T>(n < 2 ? 0 : n) {}

    // False when the ring is full.
    virtual bool Put(const T& message) { return this->Push(message); }
    // The first queued message that matches (all words equal without a
    // compare function) is overwritten when `replace` is set, and the answer
    // is true without adding; without a match, Put.
    virtual bool PutOrReplace(const T& message, Compare compare, bool replace) {
        return this->PushUnique(message, compare, replace ? 1 : 0);
    }
    // The oldest message; false when the ring is empty.
    bool Take(T* message) { return this->Pop(message); }
};
