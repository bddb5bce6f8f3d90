// A request or reply buffer of exactly the length an input gives, taken from one block that a
// target keeps for the whole run instead of a fresh heap block for each request.
//
// The command road's buffers run up to a quarter of a megabyte (the engine capture's block): the
// sanitizer's allocator maps each such block on its own, the zeroing faults its pages in, and
// the unmap when it leaves the quarantine flushes the mappings again, for every request of every
// input. The kept block is faulted in once. What an exact heap block catches is still caught:
// Take(size) hands out the block's first `size` bytes, zeroed, with every byte behind them
// poisoned for AddressSanitizer (a read or write past the end is reported), the heap block's own
// redzone lies before them (one before the start is reported), and Release() poisons the whole
// block again, so a touch after the request has been answered is reported too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <sanitizer/asan_interface.h>

class KzFuzzBuffer {
  public:
    explicit KzFuzzBuffer(std::size_t capacity)
        : capacity_(capacity),
          block_(std::make_unique<std::uint8_t[]>(capacity == 0 ? 1 : capacity)) {
        Release();
    }
    ~KzFuzzBuffer() { ASAN_UNPOISON_MEMORY_REGION(block_.get(), capacity_); }
    KzFuzzBuffer(const KzFuzzBuffer&) = delete;
    KzFuzzBuffer& operator=(const KzFuzzBuffer&) = delete;

    // The first `size` bytes (at most the capacity), zeroed; the rest stays poisoned. nullptr for
    // an empty buffer, as a request without one passes.
    std::uint8_t* Take(std::size_t size) {
        if (size == 0) {
            return nullptr;
        }
        if (size > capacity_) {
            size = capacity_;
        }
        ASAN_UNPOISON_MEMORY_REGION(block_.get(), size);
        std::memset(block_.get(), 0, size);
        return block_.get();
    }
    // The request is over: every byte of the block is poisoned until the next Take.
    void Release() { ASAN_POISON_MEMORY_REGION(block_.get(), capacity_); }

  private:
    std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> block_;
};
