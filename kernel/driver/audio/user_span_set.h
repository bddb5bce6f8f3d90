// KzUserSpanSet: one input buffer and twelve output buffers of non-paged pool, each described by
// a memory descriptor and mapped into the user process that asked for them, for an engine
// session's own audio (the session fills span 0 with input, the engine writes spans 1 to 12).
//
// Spans are whole pages of pool (the process sees nothing but its own buffer), mapped into the
// process that was current at allocation. Their views are removed in that process: a release from
// anywhere else (another process, a system thread) attaches to the owner to remove them, so the
// buffer is never freed while a view of it remains.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_types.h"
#include "platform/io/mdl.h"
#include "platform/io/process.h"

inline constexpr std::uint32_t KZ_USER_SPANS = 13;
// Spans are at most this large (a descriptor's length is 32 bits).
inline constexpr std::uint64_t KZ_USER_SPAN_MAX_BYTES = 0xFFFFFFFFull;
// Fill of span j on allocation: 0xA5 + j.
inline constexpr std::uint8_t KZ_USER_SPAN_FILL = 0xA5;

class KzUserSpan {
  public:
    KzUserSpan() = default;
    ~KzUserSpan() { Free(); }
    KzUserSpan(const KzUserSpan&) = delete;
    KzUserSpan& operator=(const KzUserSpan&) = delete;

    // size 0: true, nothing allocated. Otherwise frees an existing buffer, allocates `size`
    // bytes (whole pages) and a descriptor; with map set, shows the buffer to the current process
    // (a failed mapping leaves userAddress() null). True when the kernel buffer exists; false for
    // a size over KZ_USER_SPAN_MAX_BYTES or without memory (nothing then kept).
    bool Allocate(bool map, std::uint64_t size);
    // Removes the view (in the owning process), frees the descriptor and the buffer.
    void Free();

    std::uint64_t size() const { return size_; }
    std::uint8_t* buffer() const { return buffer_; }
    void* userAddress() const { return userAddress_; }
    PEPROCESS owner() const { return owner_; }
    bool mapped() const { return map_ != 0; }

  private:
    std::uint64_t size_ = 0;
    std::uint8_t* buffer_ = nullptr;
    std::uint8_t map_ = 0;
    PMDL mdl_ = nullptr;
    void* userAddress_ = nullptr;
    PEPROCESS owner_ = nullptr;
};

// The kernel addresses of the thirteen spans, span 0 first.
struct KzUserSpanAddresses {
    std::uint8_t* span[KZ_USER_SPANS] = {};
};

class KzUserSpanSet {
  public:
    KzUserSpanSet() = default;
    ~KzUserSpanSet() { Free(); }
    KzUserSpanSet(const KzUserSpanSet&) = delete;
    KzUserSpanSet& operator=(const KzUserSpanSet&) = delete;

    // Frees an existing set; stores the formats and frames; span 0 holds frames input frames,
    // spans 1 to 12 frames output frames each, all mapped into the current process and filled
    // with 0xA5 + span number. True when all thirteen buffers exist; otherwise (a frame count of
    // 0, sizes over the limit, no memory, no formats) nothing is kept and the answer is false.
    bool Allocate(const KzEngineFormat* inFormat, const KzEngineFormat* outFormat,
                  std::uint32_t frames);
    // Frees every span, its record and the address table.
    void Free();

    bool allocated() const { return addresses_ != nullptr; }
    std::uint32_t frames() const { return frames_; }
    const KzEngineFormat& inputFormat() const { return inFormat_; }
    const KzEngineFormat& outputFormat() const { return outFormat_; }
    // Span by number, or null.
    const KzUserSpan* span(std::uint32_t index) const {
        return index < KZ_USER_SPANS ? spans_[index] : nullptr;
    }
    const KzUserSpanAddresses* addresses() const { return addresses_; }

  private:
    KzEngineFormat inFormat_{};
    KzEngineFormat outFormat_{};
    std::uint32_t frames_ = 0;
    KzUserSpan* spans_[KZ_USER_SPANS] = {};
    KzUserSpanAddresses* addresses_ = nullptr;
};
