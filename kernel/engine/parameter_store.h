// Lock-free parameter stores. Messages and configuration change the engine's parameters in the
// caller's thread while processing may run on another processor (the USB frame thread); the
// processing picks a change up at its next block. A parameter that processing reads is therefore
// stored and loaded as an atomic of its own size: on x86 the same plain aligned move as before,
// but one the compiler may not split, repeat or drop, and one ThreadSanitizer sees.
//  - KzStoreParameter / KzLoadParameter (relaxed): a value that means only itself (a gain
//    target, a mono switch); processing takes the old value or the new one.
//  - KzPublishSwitch / KzReadSwitch (release / acquire): a switch that lets processing start on
//    state the configuring thread wrote before it (a slot enabled after its block was reset, a
//    variant run after its graph was built and set): whoever reads the switch on sees that state.
// A value of several fields that must change together is one trivially copyable unit of at most
// 8 bytes (KzGlideAim), stored and loaded whole.
#pragma once

#include <atomic>

template <typename T>
inline void KzStoreParameter(T& field, T value) {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

template <typename T>
inline T KzLoadParameter(const T& field) {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    // atomic_ref takes a non-const reference; a load does not write through it.
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
inline void KzPublishSwitch(T& field, T value) {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

template <typename T>
inline T KzReadSwitch(const T& field) {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}

// A smoother's aim: its target and the per-sample increment that target implies
// ((1 - coefficient) x target). Set together and read together, so that processing never sees a
// new target with the old increment or the reverse.
struct alignas(8) KzGlideAim {
    float target = 0.0f;
    float increment = 0.0f;
};
