/*
 * Allocates delay rings and swaps them into a line. Resize and ResizeUnderEngineLock both end in
 * Exchange, which moves the old ring out and resets the write position. An old ring is freed when
 * the KzDelayMemory holding it is destroyed, so where that destruction happens decides which
 * thread frees it.
 */
#include "kernel/engine/delay_line.h"

#include <utility>

#include "kernel/engine/engine_message.h"

KzDelayMemory KzDelayMemory::Allocate(std::uint32_t length) {
    KzDelayMemory memory;
    // A length above kMaxLength is refused the same way as a failed allocation, so callers only
    // ever see an empty object or a filled one.
    if (length == 0 || length > kMaxLength) {
        return memory;
    }
    memory.samples_ = KzEngineNewArray<float>(length);
    if (memory.samples_ == nullptr) {
        return memory;
    }
    // The length is set only after the array exists, so a failed allocation leaves length_ at 0
    // and Empty() true.
    memory.length_ = length;
    for (std::uint32_t i = 0; i < length; ++i) {
        memory.samples_[i] = KZ_ANTI_DENORMAL;
    }
    return memory;
}

KzDelayLine::KzDelayLine() : KzDelayLine(kDefaultLength) {}

KzDelayLine::KzDelayLine(std::uint32_t length) : memory_(KzDelayMemory::Allocate(length)) {}

void KzDelayLine::Clear() {
    for (std::uint32_t i = 0; i < memory_.length_; ++i) {
        memory_.samples_[i] = KZ_ANTI_DENORMAL;
    }
    position_ = 0;
}

std::uint32_t KzDelayLine::Sanitize() {
    std::uint32_t replaced = 0;
    for (std::uint32_t i = 0; i < memory_.length_; ++i) {
        replaced += KzSanitizeValue(memory_.samples_[i], KZ_ANTI_DENORMAL);
    }
    return replaced;
}

std::uint32_t KzDelayLine::Resize(std::uint32_t n) {
    if (n == 0) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    // Allocate before letting the old ring go, so that a failure loses nothing.
    KzDelayMemory fresh = KzDelayMemory::Allocate(n);
    if (fresh.Empty()) {
        return kResizeNoMemory;
    }
    Exchange(std::move(fresh));
    return KZ_ENGINE_OK;
}

std::uint32_t KzDelayLine::ResizeUnderEngineLock(const KzEngineContext* host, std::uint32_t n) {
    if (host == nullptr) {
        return Resize(n);
    }
    if (n == 0) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    KzDelayMemory fresh = KzDelayMemory::Allocate(n);
    if (fresh.Empty()) {
        return kResizeNoMemory;
    }
    // Declared outside the lock's scope so that its destructor, which frees the old ring, runs
    // after the guard has released the engine lock.
    KzDelayMemory old;
    {
        KzEngineLockGuard lock(*host, 0);
        old = Exchange(std::move(fresh));
    }
    // `old` is freed here, after the lock is released.
    return KZ_ENGINE_OK;
}

KzDelayMemory KzDelayLine::Exchange(KzDelayMemory&& memory) noexcept {
    KzDelayMemory old = std::move(memory_);
    memory_ = std::move(memory);
    // Reset because the old position may lie past the end of the new ring, for example 1500 in a
    // ring of 1000 samples.
    position_ = 0;
    return old;
}
