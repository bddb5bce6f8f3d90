// A read-write line's chunk of frames in one go, for a block whose writes do not depend on its
// reads (no feedback): every frame of the chunk reads first, at its own fractional delay, and then
// writes. Each read gives what KzDelayLine::ReadFractionalIn gave frame by frame, bit for bit,
// four frames at a time: the chunk's writes go in first, and the samples they overwrite are kept
// aside for the reads that reach back past them (the oldest sample, delays within a chunk of the
// line's length).
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/delay/read_write_delay_line.h"

#if defined(__SSE__)
#include <immintrin.h>
#endif

class KzDelayLineChunk {
  public:
    static constexpr std::uint32_t kMaxFrames = 128;

    explicit KzDelayLineChunk(KzReadWriteDelayLine& line)
        : line_(line),
          ring_(line.Ring()),
          length_(line.Length()),
          lengthF_(static_cast<float>(line.Length())),
          position_(line.Position()) {}

    // Whether this line takes its chunks whole: a ring of at least kMaxFrames samples (a chunk
    // overwrites each sample at most once) and at most 2^24 (whole delays exact as floats).
    // Elsewhere the frames go one by one (ReadOneByOne, WriteOneByOne).
    bool TakesChunks() const { return length_ >= kMaxFrames && length_ <= (1u << 24); }

    // Frame by frame, as KzDelayLineCursor's Read and Write: 1e-15 and nothing written without a
    // ring.
    float ReadOneByOne(float delay) const {
        return length_ != 0 ? KzDelayLine::ReadFractionalIn(ring_, length_, position_, delay)
                            : KZ_ANTI_DENORMAL;
    }
    void WriteOneByOne(float x) {
        if (length_ != 0) {
            ring_[position_] = x;
            if (++position_ == length_) {
                position_ = 0;
            }
        }
    }

    // The chunk's n (at most kMaxFrames) writes x[0 .. n) in, ahead of its reads; what they
    // overwrite is kept for Read. Only where TakesChunks().
    void WriteFirst(const float* x, std::uint32_t n) {
        n_ = 0;
        WriteNext(x, n);
    }

    // The chunk's next n writes after those already in (at most kMaxFrames in all): a chunk can
    // take its writes a few frames at a time, each group's ahead of its reads. A frame reads once
    // its own write is in, and reads the same samples whether later frames' writes are in or not.
    void WriteNext(const float* x, std::uint32_t n) {
        std::uint32_t at = position_ + n_;
        at = at >= length_ ? at - length_ : at;
        const std::uint32_t head = length_ - at < n ? length_ - at : n;
        std::memcpy(old_ + n_, ring_ + at, head * sizeof(float));
        std::memcpy(ring_ + at, x, head * sizeof(float));
        std::memcpy(old_ + n_ + head, ring_, (n - head) * sizeof(float));
        std::memcpy(ring_, x + head, (n - head) * sizeof(float));
        n_ += n;
    }

    // WriteNext of four writes, as one vector where they do not wrap.
    void WriteNextFour(KzFloat4 x) {
        const std::uint32_t at =
            position_ + n_ >= length_ ? position_ + n_ - length_ : position_ + n_;
        if (at + 4 > length_) {
            float wrapping[4];
            KzStore(wrapping, x);
            WriteNext(wrapping, 4);
            return;
        }
        KzStore(old_ + n_, KzLoad<KzFloat4>(ring_ + at));
        KzStore(ring_ + at, x);
        n_ += 4;
    }

    // What frame i of the chunk (i .. i + 3 for four lanes) read at `delay` before its write, as
    // ReadFractionalIn: delays below 1 (and NaN) read as 1, delays of the line's length or more
    // read its oldest sample.
    template <typename V>
    V Read(std::uint32_t i, V delay) const {
        if constexpr (sizeof(V) == sizeof(float)) {
            return ReadOne(i, delay);
        } else {
            return ReadFour(i, delay);
        }
    }

    // Whether this line and `other` are written in step: the same length, write position and
    // writes so far. Two lines that are at a call's start stay so through it where every write
    // and Advance goes to both.
    bool InStepWith(const KzDelayLineChunk& other) const {
        return length_ == other.length_ && position_ == other.position_ && n_ == other.n_;
    }

#if KZ_WIDE_VECTORS_BUILT && defined(__SSE__)
    // Read of four lanes on each of two lines in step (InStepWith), the same bits as a.Read and
    // b.Read, where the processor has the wide loops: the two share their index work in one set
    // of eight lanes, and a lane past the line takes its oldest sample beside lanes inside it, so
    // that reads inside the line cost less than two lines' did. A lane on a kept sample or at the
    // ring's end sends both lines to Read.
    KZ_WIDE_VECTORS static void ReadBoth(const KzDelayLineChunk& a, const KzDelayLineChunk& b,
                                         std::uint32_t i, KzFloat4 delayA, KzFloat4 delayB,
                                         KzFloat4& ya, KzFloat4& yb) {
        const __m256 y =
            ReadBoth(a, b, i, _mm256_insertf128_ps(_mm256_castps128_ps256(delayA), delayB, 1));
        ya = _mm256_castps256_ps128(y);
        yb = _mm256_extractf128_ps(y, 1);
    }

    // The same with line a's four delays in the low lanes and b's in the high ones, and their
    // reads in the same lanes.
    [[gnu::always_inline]] KZ_WIDE_VECTORS static __m256 ReadBoth(const KzDelayLineChunk& a,
                                                                  const KzDelayLineChunk& b,
                                                                  std::uint32_t i, __m256 delay) {
        // Past the line: delays of its length or more (NaN reads as 1, inside).
        const __mmask8 past = _mm256_cmp_ps_mask(delay, _mm256_set1_ps(a.lengthF_), _CMP_GE_OQ);
        if (past == 0xFF) {
            // four oldest samples of each
            return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a.old_ + i)),
                                        _mm_loadu_ps(b.old_ + i), 1);
        }
        // Delays below 1 (and NaN) read as 1; so does a lane past the line (a sample in the
        // ring, its result replaced by the oldest below).
        const __m256 one = _mm256_set1_ps(1.0f);
        const __mmask8 inside = _mm256_cmp_ps_mask(delay, one, _CMP_GE_OQ) & ~past;
        const __m256 converted = _mm256_mask_blend_ps(inside, one, delay);
        const __m256i back = _mm256_cvttps_epi32(converted);
        const __m256 frac = _mm256_sub_ps(converted, _mm256_cvtepi32_ps(back));
        const __m256i length = _mm256_set1_epi32(static_cast<std::int32_t>(a.length_));
        const __m256i frame = _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(i)),
                                               _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3));
        __m256i at =
            _mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(a.position_)), frame);
        at = _mm256_mask_sub_epi32(at, _mm256_cmpge_epi32_mask(at, length), at, length);
        __m256i near = _mm256_sub_epi32(at, back);
        near = _mm256_mask_add_epi32(near, _mm256_cmplt_epi32_mask(near, _mm256_setzero_si256()),
                                     near, length);
        // A lane inside the line whose farther sample the chunk's writes overwrote, or a lane
        // whose farther sample is at the ring's end: line by line.
        const __m256i keptFrame = _mm256_sub_epi32(
            _mm256_add_epi32(frame, _mm256_set1_epi32(static_cast<std::int32_t>(a.length_ - 1))),
            back);
        const __mmask8 kept =
            _mm256_cmplt_epi32_mask(keptFrame, _mm256_set1_epi32(static_cast<std::int32_t>(a.n_))) &
            ~past;
        if ((kept | _mm256_cmpeq_epi32_mask(near, _mm256_setzero_si256())) != 0) {
            const KzFloat4 ya = a.ReadFour(i, _mm256_castps256_ps128(delay));
            const KzFloat4 yb = b.ReadFour(i, _mm256_extractf128_ps(delay, 1));
            return _mm256_insertf128_ps(_mm256_castps128_ps256(ya), yb, 1);
        }
        alignas(32) std::int32_t nearAt[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(nearAt), near);
        const __m128 pairsA01 = _mm_loadh_pi(a.PairAt(nearAt[0]), a.PairOf(nearAt[1]));
        const __m128 pairsA23 = _mm_loadh_pi(a.PairAt(nearAt[2]), a.PairOf(nearAt[3]));
        const __m128 pairsB01 = _mm_loadh_pi(b.PairAt(nearAt[4]), b.PairOf(nearAt[5]));
        const __m128 pairsB23 = _mm_loadh_pi(b.PairAt(nearAt[6]), b.PairOf(nearAt[7]));
        const __m256 pairs01 = _mm256_insertf128_ps(_mm256_castps128_ps256(pairsA01), pairsB01, 1);
        const __m256 pairs23 = _mm256_insertf128_ps(_mm256_castps128_ps256(pairsA23), pairsB23, 1);
        const __m256 y0 = _mm256_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 y1 = _mm256_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 old = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a.old_ + i)),
                                                _mm_loadu_ps(b.old_ + i), 1);
        return _mm256_mask_add_ps(old, ~past, _mm256_mul_ps(_mm256_sub_ps(y1, y0), frac), y0);
    }
#endif

    // After the chunk's reads: the write position past its writes, for the next chunk.
    void Advance() {
        position_ += n_;
        if (position_ >= length_) {
            position_ -= length_;
        }
        n_ = 0;
    }

    void Store() const {
        if (length_ != 0) {
            line_.SetPosition(position_);
        }
    }

  private:
    // The sample written `back` (1 to the length) frames before frame i's write.
    float At(std::uint32_t i, std::uint32_t back) const {
        const std::uint32_t kept = i + length_ - back;  // its frame in old_, where it was there
        if (kept < n_) {
            return old_[kept];
        }
        std::uint32_t at = position_ + i;
        at = at >= length_ ? at - length_ : at;
        return ring_[at >= back ? at - back : at + length_ - back];
    }

    float ReadOne(std::uint32_t i, float delay) const {
        if (!(delay >= 1.0f)) {
            delay = 1.0f;
        }
        if (!(delay < lengthF_)) {
            return old_[i];
        }
        const auto d = static_cast<std::uint32_t>(delay);
        const float frac = delay - static_cast<float>(d);
        const float y0 = At(i, d);
        const float y1 = At(i, d + 1);
        return (y1 - y0) * frac + y0;
    }

    KzFloat4 ReadFour(std::uint32_t i, KzFloat4 delay) const {
        const KzFloat4 one = KzSplat<KzFloat4>(1.0f);
        delay = delay >= 1.0f ? delay : one;
        const KzInt4 inRange = delay < lengthF_;
        if (!KzAnyLane(inRange)) {
            return KzLoad<KzFloat4>(old_ + i);  // four oldest samples
        }
        const KzFloat4 converted = inRange ? delay : one;
        const KzInt4 back = __builtin_convertvector(converted, KzInt4);
        const KzFloat4 frac = converted - __builtin_convertvector(back, KzFloat4);
        const KzInt4 length = KzInt4{} + static_cast<std::int32_t>(length_);
        const KzInt4 frame = static_cast<std::int32_t>(i) + KzInt4{0, 1, 2, 3};
        // A lane out of range, or one whose farther sample the chunk's writes overwrote: each lane
        // as ReadOne.
        const KzInt4 kept = frame + length - back - 1 < static_cast<std::int32_t>(n_);
        if (KzAnyLane(~inRange | kept)) {
            return KzFloat4{ReadOne(i, delay[0]), ReadOne(i + 1, delay[1]),
                            ReadOne(i + 2, delay[2]), ReadOne(i + 3, delay[3])};
        }
        KzInt4 at = static_cast<std::int32_t>(position_) + frame;
        at -= (at >= length) & length;
        KzInt4 near = at - back;
        near += (near < 0) & length;
#if defined(__SSE__)
        // Each lane's two samples side by side (the farther first), where no lane's farther
        // sample is at the ring's end: four pair loads and two shuffles.
        const KzInt4 atStart = near == 0;
        if (!KzAnyLane(atStart)) {
            const KzFloat4 pairs01 = _mm_loadh_pi(PairAt(near[0]), PairOf(near[1]));
            const KzFloat4 pairs23 = _mm_loadh_pi(PairAt(near[2]), PairOf(near[3]));
            const KzFloat4 y0 = __builtin_shufflevector(pairs01, pairs23, 1, 3, 5, 7);
            const KzFloat4 y1 = __builtin_shufflevector(pairs01, pairs23, 0, 2, 4, 6);
            return (y1 - y0) * frac + y0;
        }
#endif
        KzInt4 far = near - 1;
        far += (far < 0) & length;
        // Built from scalars, not through memory: four stores and a wide load would stall.
        const KzFloat4 y0 = {ring_[near[0]], ring_[near[1]], ring_[near[2]], ring_[near[3]]};
        const KzFloat4 y1 = {ring_[far[0]], ring_[far[1]], ring_[far[2]], ring_[far[3]]};
        return (y1 - y0) * frac + y0;
    }

#if defined(__SSE__)
    // The samples at near - 1 and near (near at least 1) as one eight-byte load.
    const __m64* PairOf(std::int32_t near) const {
        return reinterpret_cast<const __m64*>(ring_ + near - 1);
    }
    // The same in the two low lanes, the high lanes zero (through __m64, which may alias the
    // ring's floats).
    __m128 PairAt(std::int32_t near) const {
        return _mm_loadl_pi(_mm_setzero_ps(), PairOf(near));
    }
#endif

    KzReadWriteDelayLine& line_;
    float* ring_;
    std::uint32_t length_;
    float lengthF_;
    std::uint32_t position_;
    std::uint32_t n_ = 0;
    float old_[kMaxFrames];
};
