// Construction of plain C++ objects (the audio helpers' smoothers, converters) in tracked
// non-paged pool, for driver objects that own them. KzPoolNew answers null without memory (the
// constructor is then not run); KzPoolDelete runs the destructor and frees the block.
#pragma once

#include <new>
#include <utility>

#include "platform/kernel/pool.h"

// Tag of the audio objects that the driver's streaming code allocates.
inline constexpr ULONG KZ_AUDIO_POOL_TAG = KzPoolTag("KzAu");

template <typename T, typename... A>
T* KzPoolNew(A&&... args) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(T), KZ_AUDIO_POOL_TAG);
    if (block == nullptr) {
        return nullptr;
    }
    return ::new (block) T(std::forward<A>(args)...);
}

template <typename T>
void KzPoolDelete(T* object) {
    if (object != nullptr) {
        object->~T();
        ExFreePoolWithTag(object, KZ_AUDIO_POOL_TAG);
    }
}
