// A queue of stream SRBs linked through the SRB's own NextSRB field, which the
// stream class leaves to the minidriver while it owns the request. An SRB is
// on at most one such list at a time (the pin's queue or the render FIFO's
// pending list). The list takes no lock: its owner guards it.
//
// The SRB's extension (PerRequestExtensionSize bytes, zero-filled by the
// stream class) carries the per-request numbers the pins and the FIFO keep.
#pragma once

#include <cstdint>

#include "platform/streamclass/stream_class.h"

// What the pins keep in each data SRB's extension.
struct KzSrbExtension {
    std::uint64_t unconvertedBytes;  // render: the bytes the client handed in
    std::uint64_t fifoEndOffset;     // render: the FIFO's write total after its last byte
};
static_assert(sizeof(KzSrbExtension) == 16, "fits the driver's per-request extension");

inline KzSrbExtension* KzSrbExt(PHW_STREAM_REQUEST_BLOCK srb) {
    return srb != nullptr ? static_cast<KzSrbExtension*>(srb->SRBExtension) : nullptr;
}

class KzSrbList {
  public:
    bool Empty() const { return head_ == nullptr; }
    std::uint32_t Count() const { return count_; }
    PHW_STREAM_REQUEST_BLOCK Head() const { return head_; }

    void PushTail(PHW_STREAM_REQUEST_BLOCK srb) {
        srb->NextSRB = nullptr;
        if (tail_ == nullptr) {
            head_ = srb;
        } else {
            tail_->NextSRB = srb;
        }
        tail_ = srb;
        ++count_;
    }

    PHW_STREAM_REQUEST_BLOCK PopHead() {
        PHW_STREAM_REQUEST_BLOCK srb = head_;
        if (srb != nullptr) {
            head_ = srb->NextSRB;
            if (head_ == nullptr) {
                tail_ = nullptr;
            }
            srb->NextSRB = nullptr;
            --count_;
        }
        return srb;
    }

    // Unlinks the SRB; false when it is not on this list.
    bool Remove(PHW_STREAM_REQUEST_BLOCK srb) {
        PHW_STREAM_REQUEST_BLOCK previous = nullptr;
        for (PHW_STREAM_REQUEST_BLOCK at = head_; at != nullptr; at = at->NextSRB) {
            if (at == srb) {
                if (previous == nullptr) {
                    head_ = at->NextSRB;
                } else {
                    previous->NextSRB = at->NextSRB;
                }
                if (tail_ == at) {
                    tail_ = previous;
                }
                at->NextSRB = nullptr;
                --count_;
                return true;
            }
            previous = at;
        }
        return false;
    }

    // Moves every SRB to `other`'s tail, in order; this list becomes empty.
    void MoveAllTo(KzSrbList& other) {
        while (PHW_STREAM_REQUEST_BLOCK srb = PopHead()) {
            other.PushTail(srb);
        }
    }

  private:
    PHW_STREAM_REQUEST_BLOCK head_ = nullptr;
    PHW_STREAM_REQUEST_BLOCK tail_ = nullptr;
    std::uint32_t count_ = 0;
};
