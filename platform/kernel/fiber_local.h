// A value per simulated thread: per fiber when the thread runs as a fiber
// (fiber.h), per host thread otherwise. Use it for state that belongs to a
// thread of the simulated machine (its IRQL, its last error, the process it
// runs in), where thread_local would be shared by every fiber of a host
// thread. The value is made (value-initialised) on first use in each thread
// and destroyed when the fiber or the host thread ends.
//
// Code of a module that simulated programs load (each load is a copy of the
// library, with statics of its own) names its values: every copy then shares
// the one slot of that name instead of taking a new one per load, and the
// value (trivially destructible) is freed without calling into a copy that may
// be unloaded by then.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "platform/kernel/fiber.h"

template <typename T>
class KzFiberLocal {
  public:
    // Constant-initialised, so a value may be used from any static
    // initialiser, whatever the order of the files.
    constexpr KzFiberLocal() = default;
    constexpr explicit KzFiberLocal(const char* name) : name_(name) {
        static_assert(std::is_trivially_destructible_v<T>, "a named value is freed as raw memory");
    }
    KzFiberLocal(const KzFiberLocal&) = delete;
    KzFiberLocal& operator=(const KzFiberLocal&) = delete;

    T& Get() {
        const int slot = Slot();
        void*& value = KzFiberLocalValue(slot);
        if (value == nullptr) {
            if constexpr (kKeepsStorage) {
                void* storage = KzFiberLocalTakeStorage(slot);
                value = new (storage != nullptr ? storage : ::operator new(sizeof(T))) T();
            } else {
                value = new T();
            }
        }
        return *static_cast<T*>(value);
    }
    T* operator->() { return &Get(); }
    T& operator*() { return Get(); }

  private:
    // A value made in storage of its own (::operator new) whose construction cannot fail, so
    // that the storage can outlive it, for a later value of the slot (KzFiberLocalNewSlot).
    static constexpr bool kKeepsStorage = std::is_nothrow_default_constructible_v<T> &&
                                          alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;

    static void Destroy(void* value) {
        if constexpr (kKeepsStorage) {
            Finalize(value);
            ::operator delete(value);
        } else {
            delete static_cast<T*>(value);
        }
    }
    static void Finalize(void* value) { static_cast<T*>(value)->~T(); }

    int Slot() {
        int slot = slot_.load(std::memory_order_acquire);
        if (slot < 0) {
            int fresh = name_ != nullptr
                            ? KzFiberLocalNamedSlot(name_)
                            : KzFiberLocalNewSlot(&Destroy, kKeepsStorage ? &Finalize : nullptr);
            if (slot_.compare_exchange_strong(slot, fresh, std::memory_order_acq_rel)) {
                slot = fresh;  // a slot lost to a racing first use stays unused
            }
        }
        return slot;
    }

    const char* name_ = nullptr;
    std::atomic<int> slot_{-1};
};
