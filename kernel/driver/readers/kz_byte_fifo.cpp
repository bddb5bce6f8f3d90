// The readers' byte ring.
#include "kernel/driver/readers/kz_byte_fifo.h"

#include <cstring>

#include "platform/kernel/pool.h"

namespace {

// Pool tag shared by Allocate and Free.
constexpr ULONG kFifoTag = KzPoolTag("KzBf");

}  // namespace

bool KzByteFifo::Allocate(ULONG capacity) {
    // Free runs first, so a failed Allocate leaves no ring at all rather than the old one.
    Free();
    // One byte always stays free, so a capacity of 1 would hold nothing.
    if (capacity < 2) {
        return false;
    }
    buffer_ = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, capacity, kFifoTag));
    if (buffer_ == nullptr) {
        return false;
    }
    capacity_ = capacity;
    readIndex_ = writeIndex_ = 0;
    return true;
}

void KzByteFifo::Free() {
    if (buffer_ != nullptr) {
        ExFreePoolWithTag(buffer_, kFifoTag);
    }
    buffer_ = nullptr;
    capacity_ = 0;
    readIndex_ = writeIndex_ = 0;
}

ULONG KzByteFifo::Used() const {
    if (buffer_ == nullptr) {
        return 0;
    }
    // When the write index has wrapped below the read index, the bytes run to the end and restart
    // at 0. For example, capacity 8, read 6 and write 2 give 4.
    return writeIndex_ >= readIndex_ ? writeIndex_ - readIndex_
                                     : capacity_ - readIndex_ + writeIndex_;
}

ULONG KzByteFifo::Write(const UCHAR* data, ULONG length) {
    const ULONG n = length < FreeSpace() ? length : FreeSpace();
    for (ULONG done = 0; done < n;) {
        // Each run stops at the buffer's end, then the index wraps to 0. A write therefore takes
        // at most two runs.
        const ULONG run = n - done < capacity_ - writeIndex_ ? n - done : capacity_ - writeIndex_;
        std::memcpy(buffer_ + writeIndex_, data + done, run);
        done += run;
        writeIndex_ = (writeIndex_ + run) % capacity_;
    }
    return n;
}

ULONG KzByteFifo::Read(UCHAR* out, ULONG length) {
    const ULONG used = Used();
    const ULONG n = length < used ? length : used;
    for (ULONG done = 0; done < n;) {
        const ULONG run = n - done < capacity_ - readIndex_ ? n - done : capacity_ - readIndex_;
        // A null `out` still advances the read index, which is how the readers discard the oldest
        // bytes.
        if (out != nullptr) {
            std::memcpy(out + done, buffer_ + readIndex_, run);
        }
        done += run;
        readIndex_ = (readIndex_ + run) % capacity_;
    }
    return n;
}
