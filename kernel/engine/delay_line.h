// KzDelayLine: the circular float buffer of every delay-based block, with one write position and
// three combined write-and-read taps (full length, integer delay, interpolated fractional delay).
// It lives in the engine, beside the block base and the smoothers, because the engine's chain
// builder creates the shared lines that a chain's blocks write and read; the block library's line
// forms (read-write, allpass) build on it.
//
// Memory and threads:
//  - The ring is allocated only when a line is built or resized, never by a tap.
//  - A resize frees the old ring, so it must not run while the line may be processed on another
//    processor. Three ways to keep them apart, from the simplest:
//      * Resize(n): allocates and frees in the caller's thread; only while no processing can
//        reach the line (the owner's construction, or before the owner is installed).
//      * ResizeUnderEngineLock(host, n): allocates outside the lock, swaps the new ring in under
//        the engine lock (flag 0: the callback raises the level), frees the old ring after the
//        lock is released. For owners that change a length from the message thread.
//      * KzDelayMemory::Allocate(n) in the message thread, then Exchange(memory) on the
//        processing side (constant time, neither allocates nor frees), handing the returned old
//        ring back to a thread that may free it.
//  - Taps never read outside the ring: delays at or beyond the length read the oldest sample,
//    and a line without memory (empty, or whose first allocation failed) answers 1e-15.
#pragma once

#include <cstdint>
#include <utility>

#include "kernel/engine/block.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/memory/engine_array.h"

// An owned ring of samples, filled with 1e-15 when allocated. Moves only.
class KzDelayMemory {
  public:
    KzDelayMemory() = default;
    // A moved-from object is empty.
    KzDelayMemory(KzDelayMemory&& other) noexcept
        : samples_(std::exchange(other.samples_, nullptr)),
          length_(std::exchange(other.length_, 0)) {}
    KzDelayMemory& operator=(KzDelayMemory&& other) noexcept {
        if (this != &other) {
            KzEngineDeleteArray(samples_, length_);
            samples_ = std::exchange(other.samples_, nullptr);
            length_ = std::exchange(other.length_, 0);
        }
        return *this;
    }
    ~KzDelayMemory() { KzEngineDeleteArray(samples_, length_); }

    // Most samples one ring may hold (64 MiB, 349 s at 48 kHz): what non-paged pool can be
    // asked for in one piece. A longer ring is refused as memory that cannot be had.
    static constexpr std::uint32_t kMaxLength = 1u << 24;

    // Memory for `length` samples, each 1e-15; an empty object when length is 0 or above
    // kMaxLength, or when the allocation fails.
    static KzDelayMemory Allocate(std::uint32_t length);

    bool Empty() const { return length_ == 0; }
    std::uint32_t Length() const { return length_; }

  private:
    friend class KzDelayLine;

    float* samples_ = nullptr;  // length_ samples in engine memory, owned
    std::uint32_t length_ = 0;
};

// A ring length from a number of samples worked out as a float, truncated: NaN and values below
// 1 give 0 (a length Resize refuses), values beyond any ring give one above kMaxLength (one it
// cannot have), so that no value is converted outside the integer's range.
inline std::uint32_t KzDelayLengthFromSamples(float samples) {
    if (!(samples >= 1.0f)) {
        return 0;
    }
    if (!(samples < static_cast<float>(KzDelayMemory::kMaxLength))) {
        return KzDelayMemory::kMaxLength + 1;
    }
    return static_cast<std::uint32_t>(samples);
}

class KzDelayLine {
  public:
    // Default length of a line built without one.
    static constexpr std::uint32_t kDefaultLength = 1830;
    // Resize answers: 0 done; 1 no memory (the line keeps its old ring); 2 a length of 0.
    static constexpr std::uint32_t kResizeNoMemory = 1;

    // A line of kDefaultLength samples of 1e-15.
    KzDelayLine();
    // A line of `length` samples of 1e-15; length 0 gives an empty line (a chain's shared line
    // before its writer sizes it, or a block's line before its own Resize).
    explicit KzDelayLine(std::uint32_t length);
    virtual ~KzDelayLine() = default;

    KzDelayLine(const KzDelayLine&) = delete;
    KzDelayLine& operator=(const KzDelayLine&) = delete;

    // Every sample becomes 1e-15 and the write position 0.
    virtual void Clear();
    // Replaces every NaN, infinite or denormal sample by 1e-15; answers how many.
    virtual std::uint32_t Sanitize();

    // New ring of n samples of 1e-15, position 0. n = 0 answers 2 and changes nothing; when the
    // memory cannot be allocated the answer is kResizeNoMemory and the old ring stays. Allocates
    // and frees: only while no processing can use the line (see the header comment).
    std::uint32_t Resize(std::uint32_t n);
    // Resize that allocates and frees outside the engine lock and swaps under it. The caller must
    // not hold the engine lock. A null host does a plain Resize.
    std::uint32_t ResizeUnderEngineLock(const KzEngineContext* host, std::uint32_t n);
    // Takes `memory` as the ring (position 0; its samples are used as they are) and answers the
    // previous ring. Constant time; neither allocates nor frees, so the processing side may call
    // it. Exchanging with empty memory leaves the line without a ring.
    KzDelayMemory Exchange(KzDelayMemory&& memory) noexcept;

    // Number of samples in the ring (0 without one): the longest delay.
    std::uint32_t Length() const { return memory_.length_; }
    bool HasStorage() const { return memory_.length_ != 0; }
    std::uint32_t Position() const { return position_; }
    // The ring itself (null without one), for frame loops that carry the write position in a
    // local over a block and store it back once with SetPosition (0 <= p < Length()).
    float* Ring() { return memory_.samples_; }
    const float* Ring() const { return memory_.samples_; }
    void SetPosition(std::uint32_t p) { position_ = p; }

    // IndexBack and ReadFractional on a ring of `length` samples (at least 1) written up to
    // `position`, for frame loops that hold the ring and its position in locals.
    static std::uint32_t IndexBackIn(std::uint32_t length, std::uint32_t position,
                                     std::uint32_t d) {
        if (d >= length) {
            return position;
        }
        return position >= d ? position - d : position + length - d;
    }
    static float ReadFractionalIn(const float* ring, std::uint32_t length, std::uint32_t position,
                                  float delay) {
        if (!(delay >= 1.0f)) {
            delay = 1.0f;
        }
        // Compared as float first so that no out-of-range value is converted to an integer.
        if (!(delay < static_cast<float>(length))) {
            return ring[position];
        }
        const auto d = static_cast<std::uint32_t>(delay);
        if (d >= length) {
            return ring[position];
        }
        const float frac = delay - static_cast<float>(d);
        const std::uint32_t i = IndexBackIn(length, position, d);
        const std::uint32_t j = i == 0 ? length - 1 : i - 1;
        const float y0 = ring[i];
        const float y1 = ring[j];
        return (y1 - y0) * frac + y0;
    }

    // Reads the sample written Length() steps ago, writes x in its place, advances.
    float TapFull(float x) {
        if (!HasStorage()) {
            return KZ_ANTI_DENORMAL;
        }
        return WriteAndAdvance(x, memory_.samples_[position_]);
    }

    // Reads the sample written d steps ago (1 <= d < Length()); d = 0 and d >= Length() read the
    // oldest sample. Then writes x and advances.
    float TapInteger(float x, std::uint32_t d) {
        if (!HasStorage()) {
            return KZ_ANTI_DENORMAL;
        }
        return WriteAndAdvance(x, memory_.samples_[IndexBack(d)]);
    }

    // Reads at a fractional delay (see ReadFractional), then writes x and advances.
    float TapLinear(float x, float delay) {
        if (!HasStorage()) {
            return KZ_ANTI_DENORMAL;
        }
        return WriteAndAdvance(x, ReadFractional(delay));
    }

  protected:
    // Index of the sample written d steps ago; d = 0 and d >= length give the write position.
    std::uint32_t IndexBack(std::uint32_t d) const {
        return IndexBackIn(memory_.length_, position_, d);
    }

    // Linear interpolation between the samples written d and d + 1 steps ago, d the integer part
    // of the delay; delays below 1 (and NaN) read as 1, delays of Length() or more read the
    // oldest sample. Requires storage.
    float ReadFractional(float delay) const {
        return ReadFractionalIn(memory_.samples_, memory_.length_, position_, delay);
    }

    // Writes x at the write position, advances it, answers `read`. Requires storage.
    float WriteAndAdvance(float x, float read) {
        memory_.samples_[position_] = x;
        if (++position_ == memory_.length_) {
            position_ = 0;
        }
        return read;
    }

    float& SampleAtPosition() { return memory_.samples_[position_]; }

  private:
    KzDelayMemory memory_;
    std::uint32_t position_ = 0;
};
