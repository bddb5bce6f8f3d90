// KzReadWriteDelayLine: a KzDelayLine whose read and write are separate steps, for blocks whose
// written value depends on what they read (feedback delays) or that read after writing (taps
// measured from the sample just written). Same ring, same bounds rules as the combined taps.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/engine/delay_line.h"

class KzReadWriteDelayLine : public KzDelayLine {
  public:
    using KzDelayLine::KzDelayLine;

    // Interpolated read at a fractional delay (as TapLinear, without writing): delays below 1
    // read as 1, delays of Length() or more read the oldest sample. 1e-15 without a ring.
    float Read(float delay) const {
        return HasStorage() ? ReadFractional(delay) : KZ_ANTI_DENORMAL;
    }

    // The sample written d steps ago (d = 1: the most recent write); d = 0 and d >= Length()
    // read the oldest sample. 1e-15 without a ring.
    float ReadBack(std::uint32_t d) const {
        if (!HasStorage()) {
            return KZ_ANTI_DENORMAL;
        }
        const std::uint32_t length = Length();
        // Whole delays below 2^24 are exact as floats; the read then takes y0 alone.
        const float delay =
            (d == 0 || d >= length) ? static_cast<float>(length) : static_cast<float>(d);
        return ReadFractional(delay);
    }

    // Stores x at the write position and advances it.
    void Write(float x) {
        if (HasStorage()) {
            WriteAndAdvance(x, 0.0f);
        }
    }
};

// A read-write line's ring and write position held in locals over a block of frames: Read and
// Write as the line's own, the position stored back once by Store. As members they would go
// through memory every frame, since an output bus could alias them as far as the compiler knows.
class KzDelayLineCursor {
  public:
    explicit KzDelayLineCursor(KzReadWriteDelayLine& line)
        : line_(line), ring_(line.Ring()), length_(line.Length()), position_(line.Position()) {}

    float Read(float delay) const {
        return length_ != 0 ? KzDelayLine::ReadFractionalIn(ring_, length_, position_, delay)
                            : KZ_ANTI_DENORMAL;
    }
    void Write(float x) {
        if (length_ != 0) {
            ring_[position_] = x;
            if (++position_ == length_) {
                position_ = 0;
            }
        }
    }
    void Store() const {
        if (length_ != 0) {
            line_.SetPosition(position_);
        }
    }

  private:
    KzReadWriteDelayLine& line_;
    float* ring_;
    std::uint32_t length_;
    std::uint32_t position_;
};

// Four read-write lines' rings and write positions held in lanes over a block of frames: Read and
// Write give each line what its own KzDelayLineCursor would, bit for bit, with the clamping,
// index, fraction and blend worked out for the four lines at once and only the loads and stores
// made line by line. For lines of at most 2^24 samples (exact as floats). A line without a ring
// reads 1e-15 and what is written to it goes to `discard`. The lanes stay in registers only
// while the object's address is not taken: keep it a local and call it directly.
class KzDelayLineLanes {
  public:
    // lines[0] to lines[3].
    KzDelayLineLanes(KzReadWriteDelayLine* lines, float& discard)
        : lines_(lines),
          read0_(ReadRing(lines[0])),
          read1_(ReadRing(lines[1])),
          read2_(ReadRing(lines[2])),
          read3_(ReadRing(lines[3])),
          write0_(WriteRing(lines[0], discard)),
          write1_(WriteRing(lines[1], discard)),
          write2_(WriteRing(lines[2], discard)),
          write3_(WriteRing(lines[3], discard)) {
        for (std::uint32_t l = 0; l < 4; ++l) {
            length_[l] = static_cast<std::int32_t>(lines[l].Length());
            lengthF_[l] = static_cast<float>(lines[l].Length());
            position_[l] = static_cast<std::int32_t>(lines[l].Position());
        }
    }

    // A delay per lane split into what a read needs of it: which sample back (the line's
    // length for the oldest), the fraction, and whether it blends (-1) or takes the oldest (0).
    struct Delay {
        KzInt4 back;
        KzFloat4 frac;
        KzInt4 inRange;
    };

    // As KzDelayLine::ReadFractionalIn: delays below 1 (and NaN) read as 1, delays of the line's
    // length or more read its oldest sample. Depends on the lengths only, so a delay that holds
    // over a block is split once.
    Delay Split(KzFloat4 delay) const {
        const KzFloat4 one = KzSplat<KzFloat4>(1.0f);
        delay = KzLaneMax(delay, one);
        const KzInt4 inRange = delay < lengthF_;
        // Lanes out of range convert 1 instead (defined), then take the write position.
        const KzFloat4 converted = inRange ? delay : one;
        const KzInt4 whole = __builtin_convertvector(converted, KzInt4);
        return {inRange ? whole : length_, converted - __builtin_convertvector(whole, KzFloat4),
                inRange};
    }

    // Each line read at its lane of `at` behind its write position.
    KzFloat4 Read(const Delay& at) const {
        KzInt4 i = position_ - at.back;
        i += (i < 0) & length_;
        KzInt4 j = i - 1;
        j += (j < 0) & length_;
        // Built from scalars, not through memory: four stores and a wide load would stall.
        const KzFloat4 y0 = {read0_[i[0]], read1_[i[1]], read2_[i[2]], read3_[i[3]]};
        const KzFloat4 y1 = {read0_[j[0]], read1_[j[1]], read2_[j[2]], read3_[j[3]]};
        return at.inRange ? (y1 - y0) * at.frac + y0 : y0;
    }

    KzFloat4 Read(KzFloat4 delay) const { return Read(Split(delay)); }

    // Stores lane l of x in line l at its write position and advances the position.
    void Write(KzFloat4 x) {
        write0_[position_[0]] = x[0];
        write1_[position_[1]] = x[1];
        write2_[position_[2]] = x[2];
        write3_[position_[3]] = x[3];
        position_ += 1;
        position_ &= ~(position_ >= length_);
    }

    // The write positions back into the lines that have rings.
    void Store() const {
        for (std::uint32_t l = 0; l < 4; ++l) {
            if (length_[l] != 0) {
                lines_[l].SetPosition(static_cast<std::uint32_t>(position_[l]));
            }
        }
    }

  private:
    // Without a ring, length and position stay 0 and a read finds indices 0 and -1.
    static constexpr float kSilence[2] = {KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL};
    static const float* ReadRing(KzReadWriteDelayLine& line) {
        return line.HasStorage() ? line.Ring() : kSilence + 1;
    }
    static float* WriteRing(KzReadWriteDelayLine& line, float& discard) {
        return line.HasStorage() ? line.Ring() : &discard;
    }

    KzReadWriteDelayLine* lines_;
    const float* read0_;
    const float* read1_;
    const float* read2_;
    const float* read3_;
    float* write0_;
    float* write1_;
    float* write2_;
    float* write3_;
    KzInt4 length_;
    KzFloat4 lengthF_;
    KzInt4 position_;
};
