// KzByteFifo: the readers' byte ring (element size 1). One byte always stays
// free, so a ring of capacity c holds c - 1 bytes. A write stores what fits;
// the readers make room first by discarding the oldest bytes, so a full ring
// loses old data, never the newest packet.
//
// The ring takes no lock: its owner guards it (the readers with a spin lock
// that their completion routines take at DISPATCH_LEVEL). Allocate and Free
// run at PASSIVE_LEVEL; everything else at any IRQL up to DISPATCH_LEVEL.
#pragma once

#include "platform/kernel/nt_types.h"

class KzByteFifo {
  public:
    KzByteFifo() = default;
    ~KzByteFifo() { Free(); }
    KzByteFifo(const KzByteFifo&) = delete;
    KzByteFifo& operator=(const KzByteFifo&) = delete;

    // Replaces any earlier storage with an empty ring of `capacity` bytes
    // (non-paged pool). False without memory.
    bool Allocate(ULONG capacity);
    void Free();
    bool Allocated() const { return buffer_ != nullptr; }

    ULONG Used() const;
    ULONG FreeSpace() const { return buffer_ != nullptr ? capacity_ - 1 - Used() : 0; }
    bool Empty() const { return Used() == 0; }
    // Stores min(length, free) bytes; answers how many.
    ULONG Write(const UCHAR* data, ULONG length);
    // Takes up to `length` bytes (out may be null to drop them); answers how many.
    ULONG Read(UCHAR* out, ULONG length);
    void Clear() { readIndex_ = writeIndex_; }

  private:
    UCHAR* buffer_ = nullptr;
    ULONG capacity_ = 0;
    ULONG readIndex_ = 0;
    ULONG writeIndex_ = 0;
};
