// KzArray: the library's growable array. The elements in use are
// items[start] .. items[end - 1] of a block on the C heap that starts with
// room for 8 and grows by 8. When the end reaches the room and elements
// were taken off the front, they move down one place instead of the block
// growing. An allocation that fails, and At beyond the elements in use,
// throw the integer -1 (applib/support/kz_alloc_failure.h).
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "applib/support/kz_alloc_failure.h"
#include "applib/support/kz_heap.h"

template <typename T>
class KzArray {
  public:
    static constexpr std::uint32_t kGrowStep = 8;

    KzArray() : items_(AllocateItems(kGrowStep)), capacity_(kGrowStep) {}
    virtual ~KzArray() {
        Clear();
        KzHeapFree(items_);
    }
    KzArray(const KzArray&) = delete;
    KzArray& operator=(const KzArray&) = delete;

    void Add(const T& element) {
        if (items_ == nullptr) {
            return;
        }
        T copy(element);  // the element may be one of this array's own
        if (end_ == capacity_) {
            if (start_ > 0) {
                MoveDown();
            } else {
                Grow();
            }
        }
        new (&items_[end_]) T(std::move(copy));
        ++end_;
    }
    T& At(std::uint32_t i) {
        if (items_ == nullptr || i >= end_ - start_) {
            KzThrowAllocFailure();
        }
        return items_[start_ + i];
    }
    const T& At(std::uint32_t i) const { return const_cast<KzArray*>(this)->At(i); }
    std::uint32_t Count() const { return end_ - start_; }
    std::uint32_t Capacity() const { return capacity_; }
    // Destroys the elements in use; the room stays.
    void Clear() {
        for (std::uint32_t i = start_; i < end_; ++i) {
            items_[i].~T();
        }
        start_ = end_ = 0;
    }

  protected:
    static T* AllocateItems(std::uint64_t count) {
        void* block = count * sizeof(T) <= 0xFFFFFFFFu ? KzHeapAlloc(count * sizeof(T)) : nullptr;
        if (block == nullptr) {
            KzThrowAllocFailure();
        }
        return static_cast<T*>(block);
    }
    void MoveDown() {
        for (std::uint32_t i = start_; i < end_; ++i) {
            new (&items_[i - 1]) T(std::move(items_[i]));
            items_[i].~T();
        }
        --start_;
        --end_;
    }
    void Grow() {
        T* grown = AllocateItems(std::uint64_t{capacity_} + growStep_);
        for (std::uint32_t i = start_; i < end_; ++i) {
            new (&grown[i]) T(std::move(items_[i]));
            items_[i].~T();
        }
        KzHeapFree(items_);
        items_ = grown;
        capacity_ += growStep_;
    }

    std::uint32_t growStep_ = kGrowStep;
    T* items_;
    std::uint32_t capacity_;
    std::uint32_t start_ = 0;
    std::uint32_t end_ = 0;
};
