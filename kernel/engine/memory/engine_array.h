// Arrays of the engine's state in engine memory (engine_memory.h), the engine's new T[n] and
// delete[]: rings, tables, slot lists. The free needs the array's length, which every owner keeps
// anyway, so the arrays carry no header and their owners keep their layout. Elements are
// default-initialised as new T[n] leaves them (values of arithmetic types unset); only types with
// nothing to destroy are held.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

#include "kernel/engine/memory/engine_memory.h"

template <class T>
constexpr std::size_t KzEngineArrayAlignment() {
    return alignof(T) > KZ_ENGINE_NEW_ALIGNMENT ? alignof(T) : KZ_ENGINE_NEW_ALIGNMENT;
}

// `count` elements, default-initialised; null without memory (or when the bytes would not fit a
// size).
template <class T>
T* KzEngineNewArray(std::size_t count) noexcept {
    static_assert(std::is_trivially_destructible_v<T>, "engine arrays destroy nothing");
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
        return nullptr;
    }
    void* memory = KzEngineAllocate(count * sizeof(T), KzEngineArrayAlignment<T>());
    if (memory == nullptr) {
        return nullptr;
    }
    T* values = static_cast<T*>(memory);
    // Default-initialising a trivial type does nothing (its objects begin with the memory's
    // lifetime): a loop for them would only walk a ring's or a table's length doing nothing,
    // which an instrumented build still pays element by element.
    if constexpr (!std::is_trivially_default_constructible_v<T>) {
        for (std::size_t i = 0; i < count; ++i) {
            ::new (static_cast<void*>(values + i)) T;
        }
    }
    return values;
}

// Gives back an array of KzEngineNewArray with its count; null is ignored.
template <class T>
void KzEngineDeleteArray(T* values, std::size_t count) noexcept {
    KzEngineFree(values, count * sizeof(T), KzEngineArrayAlignment<T>());
}

// An owned array of a length fixed at compile time, in place of std::unique_ptr<T[]>: the same
// size (the length is in the type), moves only.
template <class T, std::size_t Count>
class KzEngineFixedArray {
  public:
    KzEngineFixedArray() = default;
    KzEngineFixedArray(KzEngineFixedArray&& other) noexcept : values_(other.values_) {
        other.values_ = nullptr;
    }
    KzEngineFixedArray& operator=(KzEngineFixedArray&& other) noexcept {
        if (this != &other) {
            KzEngineDeleteArray(values_, Count);
            values_ = other.values_;
            other.values_ = nullptr;
        }
        return *this;
    }
    ~KzEngineFixedArray() { KzEngineDeleteArray(values_, Count); }

    // Memory for the Count elements (default-initialised) in place of the old; false, and empty,
    // without memory.
    bool Allocate() {
        KzEngineDeleteArray(values_, Count);
        values_ = KzEngineNewArray<T>(Count);
        return values_ != nullptr;
    }
    T* get() const { return values_; }
    T& operator[](std::size_t i) const { return values_[i]; }
    explicit operator bool() const { return values_ != nullptr; }

  private:
    T* values_ = nullptr;
};

// An owned array of a length chosen at run time, in place of std::unique_ptr<T[]> where the
// owner keeps no length of its own: the pointer and the count. Moves only.
template <class T>
class KzEngineArray {
  public:
    KzEngineArray() = default;
    // `count` elements, default-initialised; empty without memory or for 0.
    explicit KzEngineArray(std::size_t count)
        : values_(count != 0 ? KzEngineNewArray<T>(count) : nullptr),
          count_(values_ != nullptr ? count : 0) {}
    KzEngineArray(KzEngineArray&& other) noexcept : values_(other.values_), count_(other.count_) {
        other.values_ = nullptr;
        other.count_ = 0;
    }
    KzEngineArray& operator=(KzEngineArray&& other) noexcept {
        if (this != &other) {
            KzEngineDeleteArray(values_, count_);
            values_ = other.values_;
            count_ = other.count_;
            other.values_ = nullptr;
            other.count_ = 0;
        }
        return *this;
    }
    ~KzEngineArray() { KzEngineDeleteArray(values_, count_); }

    T* get() const { return values_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) const { return values_[i]; }
    explicit operator bool() const { return values_ != nullptr; }

  private:
    T* values_ = nullptr;
    std::size_t count_ = 0;
};
