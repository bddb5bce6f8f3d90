// Arrays of driver objects in non-paged pool (KzPoolObject forbids array new): every element is
// constructed in one block (with the same constructor arguments), and destroyed with it.
#pragma once

#include <cstdint>
#include <new>

#include "platform/kernel/pool.h"

inline constexpr ULONG KZ_ASIO_POOL_TAG = KzPoolTag("KzAs");

template <typename T, typename... Args>
T* KzAsioNewArray(std::uint32_t count, const Args&... args) {
    if (count == 0) {
        return nullptr;
    }
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(T) * count, KZ_ASIO_POOL_TAG);
    if (block == nullptr) {
        return nullptr;
    }
    T* items = static_cast<T*>(block);
    for (std::uint32_t i = 0; i < count; ++i) {
        ::new (static_cast<void*>(items + i)) T(args...);
    }
    return items;
}

template <typename T>
void KzAsioDeleteArray(T*& items, std::uint32_t count) {
    if (items == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        items[i].~T();
    }
    ExFreePoolWithTag(items, KZ_ASIO_POOL_TAG);
    items = nullptr;
}
