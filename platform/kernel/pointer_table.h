// A table keyed by address, in one array: the pool's records of its live blocks and the
// dispatcher's set of thread objects. Every pool allocation and free, and every wait on an object,
// looks one up; in a node-based hash map each look-up walked a bucket's chain of separately
// allocated nodes (a cache miss a node) after a division by the bucket count, and each entry's
// node was an allocation of its own. Here an entry is found by the address's bits mixed and probed
// in order from there (open addressing, at most half full), and an erased entry's successors move
// back into its place, so that no marker of an erased entry lengthens later searches.
// Not thread-safe: the caller holds whatever lock guards the table. A null key is never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <class Value>
class KzPointerTable {
  public:
    std::size_t Size() const { return count_; }

    // The value stored for `key`, or nullptr. It stays where it is until the table changes.
    Value* Find(const void* key) {
        const std::size_t at = IndexOf(key);
        return at == kNone ? nullptr : &slots_[at].value;
    }

    // Stores `value` for `key`, replacing what was stored for it.
    void Put(const void* key, const Value& value) {
        if ((count_ + 1) * 2 > slots_.size()) {
            Grow();
        }
        std::size_t i = Home(key);
        while (slots_[i].key != nullptr && slots_[i].key != key) {
            i = (i + 1) & mask_;
        }
        if (slots_[i].key == nullptr) {
            ++count_;
        }
        slots_[i] = Slot{key, value};
    }

    // Removes the entry of `key`; false when there is none.
    bool Erase(const void* key) {
        const std::size_t at = IndexOf(key);
        if (at == kNone) {
            return false;
        }
        EraseAt(at);
        return true;
    }

    // visit(key, value) for every entry, in no particular order; the table must not change.
    template <class Visit>
    void ForEach(Visit visit) const {
        for (const Slot& slot : slots_) {
            if (slot.key != nullptr) {
                visit(slot.key, slot.value);
            }
        }
    }

    void Clear() {
        for (Slot& slot : slots_) {
            slot = Slot{};
        }
        count_ = 0;
    }

  private:
    struct Slot {
        const void* key = nullptr;
        Value value{};
    };

    static constexpr std::size_t kFirstSlots = 64;
    static constexpr std::size_t kNone = ~std::size_t{0};

    std::size_t IndexOf(const void* key) const {
        if (count_ == 0) {
            return kNone;
        }
        for (std::size_t i = Home(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) {
                return i;
            }
            if (slots_[i].key == nullptr) {
                return kNone;
            }
        }
    }

    std::size_t Home(const void* key) const {
        // Blocks and objects lie at least 16 bytes apart: the low bits say nothing.
        const std::uint64_t bits =
            (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)) >> 4) *
            0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(bits >> shift_) & mask_;
    }

    void Grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        const std::size_t size = old.empty() ? kFirstSlots : old.size() * 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        shift_ = 64;
        for (std::size_t s = size; s > 1; s >>= 1) {
            --shift_;
        }
        count_ = 0;
        for (const Slot& slot : old) {
            if (slot.key != nullptr) {
                Put(slot.key, slot.value);
            }
        }
    }

    // Empties slot `hole`, moving each later entry of its run back into the hole when the hole
    // lies between that entry's home slot and where it sits.
    void EraseAt(std::size_t hole) {
        for (std::size_t next = (hole + 1) & mask_; slots_[next].key != nullptr;
             next = (next + 1) & mask_) {
            const std::size_t home = Home(slots_[next].key);
            if (((next - home) & mask_) >= ((next - hole) & mask_)) {
                slots_[hole] = slots_[next];
                hole = next;
            }
        }
        slots_[hole] = Slot{};
        --count_;
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
};
