/*
 * Passes every allocation to the failure hook before malloc or calloc, and frees with free. The
 * hook sits in an atomic so it can be replaced while other threads allocate.
 */
#include "applib/support/kz_heap.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<KzHeapFailureHook> g_hook{nullptr};

bool Refused(std::size_t bytes) {
    const KzHeapFailureHook hook = g_hook.load();
    return hook != nullptr && hook(bytes);
}

}  // namespace

void* KzHeapAlloc(std::size_t bytes) {
    return Refused(bytes) ? nullptr : std::malloc(bytes);
}

void* KzHeapAllocZeroed(std::size_t bytes) {
    return Refused(bytes) ? nullptr : std::calloc(bytes, 1);
}

void KzHeapFree(void* block) {
    std::free(block);
}

void KzHeapSetFailureHook(KzHeapFailureHook hook) {
    g_hook.store(hook);
}
