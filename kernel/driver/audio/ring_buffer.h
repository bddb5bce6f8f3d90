// KzRingBuffer: a byte ring with separate read and write positions under a spin lock, handing out
// one or two contiguous regions split at the wrap. The lock guards only the positions, counts and
// totals: the copying into and out of the regions happens after it is released, so one writer and
// one reader may work at the same time (the writer only gets free space, the reader only readable
// bytes). A side that already runs at DISPATCH_LEVEL sets its DPC flag so that the lock is taken
// without raising.
//
// Positions: R (read) and W (write) with a wrapped flag. Not wrapped: readable bytes are [R, W).
// Wrapped: [R, end) then [base, W); R == W wrapped means full, not wrapped means empty.
//
// A request that does not fit moves nothing but still answers the regions it found: a write the
// free space up to R ([W, end) and [base, R), or [W, R) when wrapped), a wrapped read the readable
// bytes ([R, end) and [base, W)); a read that finds too little before the wrap answers an empty
// first region. Their lengths add up to less than the request, so Write and Read copy that much
// (into free space, or out of readable bytes that stay unread) and answer false. The totals count
// only bytes whose positions moved. The overwriting write (overwrite flag set, used by the stream
// channels) stores the new bytes over the oldest unread ones and answers status 1 with its
// regions; Write answers false for it too (status 1 is not 0), though the bytes are stored.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

// Status of a region request.
inline constexpr std::uint32_t KZ_RING_OK = 0;
inline constexpr std::uint32_t KZ_RING_OVERFLOW = 1;      // not enough room
inline constexpr std::uint32_t KZ_RING_UNDERFLOW = 2;     // not enough data
inline constexpr std::uint32_t KZ_RING_TOO_LARGE = 3;     // request larger than the buffer
inline constexpr std::uint32_t KZ_RING_INCONSISTENT = 4;  // no buffer or positions inconsistent

struct KzRingRegion {
    std::uint8_t* first = nullptr;
    std::uint32_t firstLength = 0;
    std::uint8_t* second = nullptr;
    std::uint32_t secondLength = 0;
    std::uint32_t status = KZ_RING_INCONSISTENT;

    std::uint32_t Total() const { return firstLength + secondLength; }
};

class KzRingBuffer {
  public:
    KzRingBuffer() { KeInitializeSpinLock(&lock_); }
    virtual ~KzRingBuffer();
    KzRingBuffer(const KzRingBuffer&) = delete;
    KzRingBuffer& operator=(const KzRingBuffer&) = delete;

    // Uses the caller's storage (not freed by Release). False when a buffer exists, the storage is
    // null or size is 0. The DPC flags keep their values.
    virtual bool Attach(std::uint8_t* buffer, std::uint64_t size);
    // Allocates size bytes of non-paged pool. False when a buffer exists, size is 0 or there is
    // no memory. Both DPC flags are cleared.
    virtual bool Allocate(std::uint64_t size);
    virtual bool IsReady() const { return base_ != nullptr; }
    // Frees owned storage; no buffer afterwards.
    virtual void Release();
    // Empties the ring and clears the totals (raises to DISPATCH_LEVEL for the lock).
    virtual void Reset();
    virtual void SetDpcFlags(bool readerAtDpc, bool writerAtDpc);
    virtual std::uint64_t TotalRead() const { return totalRead_; }
    virtual std::uint64_t TotalWritten() const { return totalWritten_; }
    // Copies into the regions that WriteRegion(n) answers; true when its status is 0.
    virtual bool Write(const void* data, std::uint32_t n);
    // Copies out of the regions that ReadRegion(n) answers; true when its status is 0.
    virtual bool Read(void* dest, std::uint32_t n);
    virtual bool CanRead(std::uint64_t n) const { return readable_ >= n; }
    virtual bool CanWrite(std::uint64_t n) const { return writable_ >= n; }

    // Claims n bytes of free space (moving W) or n readable bytes (moving R). See the file
    // comment for what a failure hands out.
    KzRingRegion WriteRegion(std::uint32_t n);
    KzRingRegion ReadRegion(std::uint32_t n);

    void SetOverwrite(bool on) { overwrite_ = on ? 1 : 0; }
    bool overwrite() const { return overwrite_ != 0; }
    std::uint64_t size() const { return size_; }
    bool wrapped() const { return wrapped_ != 0; }
    // Offsets of the positions from the base (for tests and diagnostics).
    std::uint64_t readOffset() const { return base_ ? static_cast<std::uint64_t>(r_ - base_) : 0; }
    std::uint64_t writeOffset() const { return base_ ? static_cast<std::uint64_t>(w_ - base_) : 0; }
    std::uint8_t* base() const { return base_; }

  private:
    void SetUp(std::uint8_t* buffer, std::uint64_t size, bool external);
    KIRQL Lock(bool atDpc);
    void Unlock(bool atDpc, KIRQL old);

    std::uint8_t* base_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint8_t* end_ = nullptr;
    std::uint8_t* r_ = nullptr;
    std::uint8_t* w_ = nullptr;
    std::uint8_t wrapped_ = 0;
    std::uint8_t external_ = 0;
    std::uint8_t overwrite_ = 0;
    std::uint64_t readable_ = 0;
    std::uint64_t writable_ = 0;
    KSPIN_LOCK lock_ = 0;
    std::uint64_t totalWritten_ = 0;
    std::uint64_t totalRead_ = 0;
    std::uint8_t readerAtDpc_ = 0;
    std::uint8_t writerAtDpc_ = 0;
};
