/*
 * Implements the byte ring in three layers. SetUp puts attached or pool-allocated storage into the
 * empty state. WriteRegion and ReadRegion move W or R under the spin lock and recount the readable
 * and writable bytes from the new positions. Write and Read then copy through the answered regions
 * after the lock is gone. Lock chooses the non-raising acquire when the calling side's DPC flag is
 * set, and Release frees only storage the ring allocated itself.
 */
#include "kernel/driver/audio/ring_buffer.h"

#include <cstring>

namespace {
constexpr ULONG kRingTag = KzPoolTag("KzRg");
}  // namespace

// Called with its class name, so this class's Release runs and frees only owned storage.
KzRingBuffer::~KzRingBuffer() {
    KzRingBuffer::Release();
}

// The spin lock is initialised again here, so this must not run while either side may hold or take
// it. The overwrite and DPC flags are left untouched.
void KzRingBuffer::SetUp(std::uint8_t* buffer, std::uint64_t size, bool external) {
    base_ = buffer;
    size_ = size;
    end_ = buffer + size;
    r_ = buffer;
    w_ = buffer;
    wrapped_ = 0;
    external_ = external ? 1 : 0;
    readable_ = 0;
    writable_ = size;
    totalWritten_ = 0;
    totalRead_ = 0;
    KeInitializeSpinLock(&lock_);
}

bool KzRingBuffer::Attach(std::uint8_t* buffer, std::uint64_t size) {
    // A second buffer is refused; Release must come first.
    if (base_ != nullptr || buffer == nullptr || size == 0) {
        return false;
    }
    SetUp(buffer, size, true);
    return true;
}

bool KzRingBuffer::Allocate(std::uint64_t size) {
    if (base_ != nullptr || size == 0) {
        return false;
    }
    auto* buffer = static_cast<std::uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, size, kRingTag));
    if (buffer == nullptr) {
        return false;
    }
    readerAtDpc_ = 0;
    writerAtDpc_ = 0;
    SetUp(buffer, size, false);
    return true;
}

void KzRingBuffer::Release() {
    // Attached storage belongs to the caller and is never freed. The totals survive; only SetUp
    // and Reset clear them.
    if (base_ != nullptr && external_ == 0) {
        ExFreePoolWithTag(base_, kRingTag);
    }
    base_ = nullptr;
    size_ = 0;
    end_ = nullptr;
    r_ = nullptr;
    w_ = nullptr;
    wrapped_ = 0;
    external_ = 0;
    readable_ = 0;
    writable_ = 0;
}

void KzRingBuffer::Reset() {
    if (base_ == nullptr) {
        return;
    }
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock_);
    r_ = base_;
    w_ = base_;
    wrapped_ = 0;
    readable_ = 0;
    writable_ = size_;
    totalWritten_ = 0;
    totalRead_ = 0;
    KeReleaseSpinLock(&lock_, old);
}

void KzRingBuffer::SetDpcFlags(bool readerAtDpc, bool writerAtDpc) {
    readerAtDpc_ = readerAtDpc ? 1 : 0;
    writerAtDpc_ = writerAtDpc ? 1 : 0;
}

// Already at DISPATCH_LEVEL, DISPATCH_LEVEL is answered only so that Unlock gets a value; Unlock
// ignores it on that path.
KIRQL KzRingBuffer::Lock(bool atDpc) {
    if (atDpc) {
        KeAcquireSpinLockAtDpcLevel(&lock_);
        return DISPATCH_LEVEL;
    }
    return KeAcquireSpinLockRaiseToDpc(&lock_);
}

void KzRingBuffer::Unlock(bool atDpc, KIRQL old) {
    if (atDpc) {
        KeReleaseSpinLockFromDpcLevel(&lock_);
    } else {
        KeReleaseSpinLock(&lock_, old);
    }
}

namespace {

// Readable and writable counts from the positions.
void Recount(const std::uint8_t* r, const std::uint8_t* w, bool wrapped, std::uint64_t size,
             std::uint64_t* readable, std::uint64_t* writable) {
    *readable =
        wrapped ? size - static_cast<std::uint64_t>(r - w) : static_cast<std::uint64_t>(w - r);
    *writable = size - *readable;
}

}  // namespace

KzRingRegion KzRingBuffer::WriteRegion(std::uint32_t n) {
    KzRingRegion region;
    if (base_ == nullptr) {
        region.status = KZ_RING_INCONSISTENT;
        return region;
    }
    // A request larger than the whole ring can never fit, so it is refused before the lock is
    // taken.
    if (n > size_) {
        region.status = KZ_RING_TOO_LARGE;
        return region;
    }
    const bool atDpc = writerAtDpc_ != 0;
    bool moved = true;
    const KIRQL old = Lock(atDpc);
    // Not wrapped: the free space is [W, end) followed by [base, R).
    if (wrapped_ == 0) {
        if (w_ < r_) {
            region.status = KZ_RING_INCONSISTENT;
        } else {
            const auto toEnd = static_cast<std::uint64_t>(end_ - w_);
            if (n <= toEnd) {
                region = {w_, n, nullptr, 0, KZ_RING_OK};
                w_ += n;
                // A write ending exactly at end moves W to base and sets wrapped. For size 8 with
                // R at 0, this makes W equal R, so readable = 8 - 0 = 8, which means full.
                if (w_ == end_) {
                    w_ = base_;
                    wrapped_ = 1;
                }
                Recount(r_, w_, wrapped_ != 0, size_, &readable_, &writable_);
            } else {
                const auto m = static_cast<std::uint32_t>(n - toEnd);
                // The remainder must fit before R. For size 8, R 3, W 6 and n 4: toEnd is 2 and m
                // is 2, which fits in 3. The regions are [6, 8) and [0, 2), W becomes 2, and
                // readable = 8 - (3 - 2) = 7, which is the earlier 3 plus the 4 written.
                if (m <= static_cast<std::uint64_t>(r_ - base_)) {
                    region = {w_, static_cast<std::uint32_t>(toEnd), base_, m, KZ_RING_OK};
                    w_ = base_ + m;
                    wrapped_ = 1;
                    Recount(r_, w_, true, size_, &readable_, &writable_);
                } else if (overwrite_ != 0) {
                    // The oldest unread bytes make room; the ring ends full.
                    region = {w_, static_cast<std::uint32_t>(toEnd), base_, m, KZ_RING_OVERFLOW};
                    w_ = base_ + m;
                    // R jumps to the end of the new bytes, so the oldest unread bytes are dropped
                    // and R equals W while wrapped.
                    r_ = w_;
                    wrapped_ = 1;
                    readable_ = size_;
                    writable_ = 0;
                } else {
                    // Only the free space is handed out and nothing moves, so the two lengths add
                    // up to less than n.
                    region = {w_, static_cast<std::uint32_t>(toEnd), base_,
                              static_cast<std::uint32_t>(r_ - base_), KZ_RING_OVERFLOW};
                    moved = false;
                }
            }
        }
    } else {
        // Wrapped: the only free space is the single stretch [W, R).
        if (r_ < w_) {
            region.status = KZ_RING_INCONSISTENT;
        } else if (n <= static_cast<std::uint64_t>(r_ - w_)) {
            region = {w_, n, nullptr, 0, KZ_RING_OK};
            w_ += n;
            Recount(r_, w_, true, size_, &readable_, &writable_);
        } else if (overwrite_ != 0) {
            // Here the write may run past R and across the wrap. Either way R follows W, and the
            // ring stays wrapped and full.
            const auto toEnd = static_cast<std::uint64_t>(end_ - w_);
            if (n <= toEnd) {
                region = {w_, n, nullptr, 0, KZ_RING_OVERFLOW};
                w_ += n;
            } else {
                const auto m = static_cast<std::uint32_t>(n - toEnd);
                region = {w_, static_cast<std::uint32_t>(toEnd), base_, m, KZ_RING_OVERFLOW};
                w_ = base_ + m;
            }
            if (w_ == end_) {
                w_ = base_;
            }
            r_ = w_;
            readable_ = size_;
            writable_ = 0;
        } else {
            region = {w_, static_cast<std::uint32_t>(r_ - w_), nullptr, 0, KZ_RING_OVERFLOW};
            moved = false;
        }
    }
    // Both full writes and overwriting writes count; a refused request counts nothing.
    if (moved) {
        totalWritten_ += region.Total();
    }
    Unlock(atDpc, old);
    return region;
}

KzRingRegion KzRingBuffer::ReadRegion(std::uint32_t n) {
    KzRingRegion region;
    if (base_ == nullptr) {
        region.status = KZ_RING_INCONSISTENT;
        return region;
    }
    if (n > size_) {
        region.status = KZ_RING_TOO_LARGE;
        return region;
    }
    const bool atDpc = readerAtDpc_ != 0;
    bool moved = true;
    const KIRQL old = Lock(atDpc);
    // Not wrapped, the readable bytes are [R, W). Too little data answers underflow with both
    // lengths 0.
    if (wrapped_ == 0) {
        if (w_ < r_) {
            region.status = KZ_RING_INCONSISTENT;
        } else if (n <= static_cast<std::uint64_t>(w_ - r_)) {
            region = {r_, n, nullptr, 0, KZ_RING_OK};
            r_ += n;
            Recount(r_, w_, false, size_, &readable_, &writable_);
        } else {
            region.status = KZ_RING_UNDERFLOW;
        }
    } else {
        if (r_ < w_) {
            region.status = KZ_RING_INCONSISTENT;
        } else {
            const auto toEnd = static_cast<std::uint64_t>(end_ - r_);
            if (n <= toEnd) {
                region = {r_, n, nullptr, 0, KZ_RING_OK};
                r_ += n;
                // R reaching end goes back to base and clears wrapped, so R equal to W then means
                // empty.
                if (r_ == end_) {
                    r_ = base_;
                    wrapped_ = 0;
                }
                Recount(r_, w_, wrapped_ != 0, size_, &readable_, &writable_);
            } else {
                const auto m = static_cast<std::uint32_t>(n - toEnd);
                // For size 8, R 6, W 2 wrapped and n 3: toEnd is 2 and m is 1, which fits in 2.
                // The regions are [6, 8) and [0, 1), R becomes 1, and readable = 2 - 1 = 1.
                if (m <= static_cast<std::uint64_t>(w_ - base_)) {
                    region = {r_, static_cast<std::uint32_t>(toEnd), base_, m, KZ_RING_OK};
                    r_ = base_ + m;
                    wrapped_ = 0;
                    Recount(r_, w_, false, size_, &readable_, &writable_);
                } else {
                    // All readable bytes are handed out but R stays put, so they remain unread.
                    region = {r_, static_cast<std::uint32_t>(toEnd), base_,
                              static_cast<std::uint32_t>(w_ - base_), KZ_RING_UNDERFLOW};
                    moved = false;
                }
            }
        }
    }
    if (moved) {
        totalRead_ += region.Total();
    }
    Unlock(atDpc, old);
    return region;
}

bool KzRingBuffer::Write(const void* data, std::uint32_t n) {
    // A null source is allowed only for n equal to 0, which claims nothing.
    if (base_ == nullptr || (data == nullptr && n != 0)) {
        return false;
    }
    const KzRingRegion region = WriteRegion(n);
    const auto* source = static_cast<const std::uint8_t*>(data);
    // The second region continues the source just after the bytes of the first, whatever the
    // status.
    if (region.firstLength != 0) {
        std::memcpy(region.first, source, region.firstLength);
    }
    if (region.secondLength != 0) {
        std::memcpy(region.second, source + region.firstLength, region.secondLength);
    }
    return region.status == KZ_RING_OK;
}

bool KzRingBuffer::Read(void* dest, std::uint32_t n) {
    if (base_ == nullptr || (dest == nullptr && n != 0)) {
        return false;
    }
    // The bytes are copied after ReadRegion has released the lock; the writer only receives free
    // space, so it cannot overwrite them in the meantime unless overwrite is set.
    const KzRingRegion region = ReadRegion(n);
    auto* target = static_cast<std::uint8_t*>(dest);
    if (region.firstLength != 0) {
        std::memcpy(target, region.first, region.firstLength);
    }
    if (region.secondLength != 0) {
        std::memcpy(target + region.firstLength, region.second, region.secondLength);
    }
    return region.status == KZ_RING_OK;
}
