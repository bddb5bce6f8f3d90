// The C heap as the library's strings and arrays use it, with failure
// injection by a test's own rule: the hook is asked first for every
// allocation, from any thread, with its size, and answering true fails it
// (as the kernel pool's hook does, platform/kernel/pool_failure_hook.h).
#pragma once

#include <cstddef>

// Null when the heap or the hook refuses.
void* KzHeapAlloc(std::size_t bytes);
void* KzHeapAllocZeroed(std::size_t bytes);
void KzHeapFree(void* block);

// Frees what KzHeapAlloc gave, for std::unique_ptr.
struct KzHeapDeleter {
    void operator()(void* block) const { KzHeapFree(block); }
};

using KzHeapFailureHook = bool (*)(std::size_t bytes);
// Null removes the hook.
void KzHeapSetFailureHook(KzHeapFailureHook hook);
