#include "kernel/blocks/reverb/feedback_network_block.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "kernel/blocks/common/fetch_ring_stretch.h"
#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/blocks/common/wide_lanes.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"
#include "kernel/engine/parameter_store.h"

KzFeedbackNetworkBlock::KzFeedbackNetworkBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    decay_.SetHost(host);
    decay_.SetTarget(kDefaultDecayGain);
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].SetHost(host);
        times_[i].SetHost(host);
    }
    RecomputeTimes();
    for (std::uint32_t i = 0; i < kLines; ++i) {
        // Sized once: a time target must fit a float's whole range before the conversion.
        const float t = times_[i].target;
        const std::uint32_t length =
            t >= 0.0f && t < 16777216.0f ? static_cast<std::uint32_t>(t) + 1 : 0;
        lines_[i].Resize(length);
        damping_[i].SetFrequency(kDampingFrequency);
    }
    Update();
    Reset();
}

void KzFeedbackNetworkBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    decay_.SetHost(ctx);
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].SetHost(ctx);
        times_[i].SetHost(ctx);
    }
}

bool KzFeedbackNetworkBlock::HasLines() const {
    for (const KzReadWriteDelayLine& line : lines_) {
        if (!line.HasStorage()) {
            return false;
        }
    }
    return true;
}

void KzFeedbackNetworkBlock::RecomputeTimes() {
    const auto halfRate = static_cast<float>(static_cast<double>(Rate()) * 0.5);
    float t = (size_ / kSpeedOfSound + KZ_ANTI_DENORMAL) * halfRate;
    for (KzParamSmoother& s : times_) {
        s.SetTarget(t);
        t *= kTimeRatio;
    }
}

void KzFeedbackNetworkBlock::TakeTimes() {
    for (std::uint32_t i = 0; i < kLines; ++i) {
        KzStoreParameter(steps_.timeCoefficient[i], times_[i].coefficient);
        KzStoreParameter(steps_.timeIncrement[i], times_[i].LoadAim().increment);
    }
}

void KzFeedbackNetworkBlock::TakeDamping() {
    for (std::uint32_t i = 0; i < kLines; ++i) {
        KzStoreParameter(steps_.dampCoefficient[i], damping_[i].coefficient);
    }
}

void KzFeedbackNetworkBlock::TakeDecay() {
    KzStoreParameter(decayGlide_.coefficient, decay_.coefficient);
    KzStoreParameter(decayGlide_.increment, decay_.LoadAim().increment);
}

void KzFeedbackNetworkBlock::Reset() {
    carry_ = {};
    for (std::uint32_t i = 0; i < kLines; ++i) {
        steps_.damp[i] = KZ_ANTI_DENORMAL;
        lines_[i].Clear();
        steps_.time[i] = times_[i].target;
    }
    decayGlide_.state = decay_.target;
}

std::uint32_t KzFeedbackNetworkBlock::Update() {
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].Update();
        times_[i].SetFrequency(kSmoothing);
    }
    decay_.SetFrequency(kSmoothing);
    RecomputeTimes();
    TakeTimes();
    TakeDamping();
    TakeDecay();
    return 0;
}

std::uint32_t KzFeedbackNetworkBlock::Sanitize() {
    std::uint32_t replaced = KzSanitizeValue(outputGain_, 0.0f) + KzSanitizeValue(size_, 0.0f);
    for (std::uint32_t i = 0; i < kLines; ++i) {
        replaced += lines_[i].Sanitize() + damping_[i].Sanitize() + times_[i].Sanitize() +
                    KzSanitizeValue(steps_.damp[i], KZ_ANTI_DENORMAL) +
                    KzSanitizeValue(steps_.time[i], KZ_ANTI_DENORMAL);
    }
    replaced += decay_.Sanitize() + KzSanitizeValue(decayGlide_.state, KZ_ANTI_DENORMAL);
    TakeTimes();
    TakeDamping();
    TakeDecay();
    return replaced;
}

const KzParamTable* KzFeedbackNetworkBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzFeedbackNetworkBlock::SetDecayAmount>},
        {.id = 2, .apply = &KzParamCall<&KzFeedbackNetworkBlock::SetDamping>},
        {.id = 3, .apply = &KzParamCall<&KzFeedbackNetworkBlock::SetSize>},
        {.id = 4,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamStore<&KzFeedbackNetworkBlock::outputGain_>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_BAD_VALUE});
    return &kTable;
}

void KzFeedbackNetworkBlock::SetDecayAmount(float v) {
    float gain = 1.0f - v + KZ_ANTI_DENORMAL;
    // A gain of 1/sqrt(8) or more would make the loop ring for ever or grow: it is taken as the
    // largest gain below that bound, with its sign, so the loop still decays.
    if (!(std::fabs(static_cast<double>(gain)) < kMaxDecayGain)) {
        gain = std::copysign(kLargestDecayGain, gain);
    }
    decay_.SetTarget(gain);
    TakeDecay();
}

void KzFeedbackNetworkBlock::SetDamping(float v) {
    for (KzGainParamSmoother& d : damping_) {
        d.SetFrequency(2.0f * v);  // a negative frequency is refused by the filter
    }
    TakeDamping();
}

void KzFeedbackNetworkBlock::SetSize(float v) {
    size_ = v;
    RecomputeTimes();
    TakeTimes();
}

namespace {

// Four lines' time smoothers, damping poles and delay lines, line l in lane l, stepped as the
// members would be (each lane its own operations in the scalar order) and stored once.
struct LineGroup {
    LineGroup(const KzFeedbackNetworkLineSteps& steps, std::uint32_t first,
              KzReadWriteDelayLine* lines, float& discard)
        : timeCoefficient(KzLoad<KzFloat4>(steps.timeCoefficient + first)),
          timeIncrement(KzLoad<KzFloat4>(steps.timeIncrement + first)),
          time(KzLoad<KzFloat4>(steps.time + first)),
          dampCoefficient(KzLoad<KzFloat4>(steps.dampCoefficient + first)),
          damp(KzLoad<KzFloat4>(steps.damp + first)),
          lines(lines + first, discard) {}

    // The next time of each line and the line read there. The read raises times below 1 (and
    // NaN) to 1 and reads the oldest sample at or beyond the line's length.
    KzFloat4 Read() {
        time = time * timeCoefficient + timeIncrement;
        return lines.Read(time);
    }
    // Whether every time's step maps it onto itself: it then holds, and so does its split.
    bool Settled() const {
        const KzFloat4 next = time * timeCoefficient + timeIncrement;
        const KzInt4 same = std::bit_cast<KzInt4>(next) == std::bit_cast<KzInt4>(time);
        return same[0] != 0 && same[1] != 0 && same[2] != 0 && same[3] != 0;
    }
    // The damped value of z scaled by the decay gain y.
    KzFloat4 Damp(KzFloat4 y, KzFloat4 z) {
        const KzFloat4 x = y * z + KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
        damp = (damp - x) * dampCoefficient + x;
        return damp;
    }

    void Store(KzFeedbackNetworkLineSteps& steps, std::uint32_t first) const {
        KzStore(steps.time + first, time);
        KzStore(steps.damp + first, damp);
        lines.Store();
    }

    KzFloat4 timeCoefficient;
    KzFloat4 timeIncrement;
    KzFloat4 time;
    KzFloat4 dampCoefficient;
    KzFloat4 damp;
    KzDelayLineLanes lines;
};

// One butterfly stage of the order-8 fast Walsh-Hadamard transform on lines 0-3 (low) and 4-7
// (high): sums and differences of neighbouring pairs, the sums into low and the differences
// into high. Three stages pair each line with the one 1, 2 and 4 away, each sum and difference
// formed as in the in-place transform (the lower line first), and leave the lines in order.
void HadamardStage(KzFloat4& low, KzFloat4& high) {
    const KzFloat4 p = __builtin_shufflevector(low, high, 0, 2, 4, 6);
    const KzFloat4 q = __builtin_shufflevector(low, high, 1, 3, 5, 7);
    low = p + q;
    high = p - q;
}

// Lanes 2 and 3 of v moved to lanes 0 and 1.
KzFloat4 UpperPair(KzFloat4 v) {
    return __builtin_shufflevector(v, v, 2, 3, 2, 3);
}

// The most half-rate frames of one call (whole groups of four).
constexpr std::uint32_t kMaxHalfFrames = KZ_BLOCK_FRAMES / 2;
constexpr std::uint32_t kLines = KzFeedbackNetworkBlock::kLines;

// How a block runs its lines: times gliding (read line by line each frame), times holding
// (split once, read line by line each frame), or times holding at least as far back as the
// block is long, so that no frame reads what an earlier frame of the block wrote: then the
// reads of four frames are made at once, a line per vector, ahead of their writes.
enum class LineAccess { kGliding, kHolding, kWholeBlock };

// One line's reads over a block whose reads all lie behind its writes, at a delay split once:
// frame k reads `back` samples behind position + k, blending with the sample before that when
// the delay lies in the line, as KzDelayLine::ReadFractionalIn makes it. So four frames' reads
// are neighbouring samples of the ring, read in place unless the block's run of them wraps.
struct HeldRead {
    HeldRead(KzReadWriteDelayLine& line, const KzDelayLineLanes::Delay& at, std::uint32_t l,
             std::uint32_t padded)
        : ring(line.Ring()),
          length(line.Length()),
          // samples[t], the one before frame t's own read, is back + 1 behind position + t.
          start(Wrapped(line.Position() + 2 * length - static_cast<std::uint32_t>(at.back[l]) - 1,
                        length)),
          inOrder(start + padded + 1 <= length),
          blends(at.inRange[l] != 0),
          frac(KzSplat<KzFloat4>(at.frac[l])) {}

    // x (below 3 lengths: a position, plus two lengths, less at most one length and one) brought
    // into the ring without a division.
    static std::uint32_t Wrapped(std::uint32_t x, std::uint32_t length) {
        x = x >= length ? x - length : x;
        return x >= length ? x - length : x;
    }

    // Frames k .. k + 3 (samples k .. k + 4).
    KzFloat4 Four(std::uint32_t k) const {
        KzFloat4 y1;
        KzFloat4 y0;
        if (inOrder) {
            y1 = KzLoad<KzFloat4>(ring + start + k);
            y0 = KzLoad<KzFloat4>(ring + start + k + 1);
        } else {
            float samples[5];
            for (std::uint32_t t = 0; t < 5; ++t) {
                samples[t] = ring[(start + k + t) % length];
            }
            y1 = KzLoad<KzFloat4>(samples);
            y0 = KzLoad<KzFloat4>(samples + 1);
        }
        return blends ? (y1 - y0) * frac + y0 : y0;
    }

    const float* ring;
    std::uint32_t length;
    std::uint32_t start;
    bool inOrder;
    bool blends;
    KzFloat4 frac;
};

// One line's writes over such a block, frame k at position + k (at most one wrap: a block at
// rest is no longer than its lines).
struct HeldWrite {
    explicit HeldWrite(KzReadWriteDelayLine& line)
        : ring(line.Ring()), length(line.Length()), position(line.Position()) {}

    // The first `valid` frames of k .. k + 3.
    void Four(std::uint32_t k, KzFloat4 w, std::uint32_t valid) const {
        if (valid == 4 && position + k + 4 <= length) {
            KzStore(ring + position + k, w);
            return;
        }
        for (std::uint32_t i = 0; i < valid; ++i) {
            std::uint32_t at = position + k + i;
            at = at >= length ? at - length : at;
            ring[at] = w[i];
        }
    }

    float* ring;
    std::uint32_t length;
    std::uint32_t position;
};

// Eight-channel rows (frame k at kLines * k) of frames k .. k + 3 as eight lines of four frames;
// silence without rows. Inlined, so that the lines stay in registers.
[[gnu::always_inline]] inline void RowsToLines(const float* rows, std::uint32_t k,
                                               KzFloat4 (&lines)[kLines]) {
    if (rows == nullptr) {
        for (KzFloat4& line : lines) {
            line = KzSplat<KzFloat4>(0.0f);
        }
        return;
    }
    for (std::uint32_t half = 0; half < kLines; half += 4) {
        KzFloat4 d[4];
        for (std::uint32_t i = 0; i < 4; ++i) {
            d[i] = KzLoad<KzFloat4>(rows + kLines * (k + i) + half);
        }
        KzTranspose4(d);
        for (std::uint32_t i = 0; i < 4; ++i) {
            lines[half + i] = d[i];
        }
    }
}

// The mix of one group of frames (a frame per lane, V of four or eight): into sum the outputs,
// even lines to output 0 and odd ones to output 1, g z + a term by term in line order; into w
// (input 0's rows on entry) the Hadamard mix of z plus w, the fast Walsh-Hadamard transform in
// place as frame by frame, lines 1, 2 and 4 apart. Each value is the same sum of the same terms
// in the same order as frame by frame. Written out whole: the compiler keeps the vectors in
// registers only where every index is a constant. Arguments by reference, so that the
// eight-lane form is built only inside the loop built for AVX-512.
template <typename V>
[[gnu::always_inline]] inline void MixLines(const V (&z)[kLines], const V (&a)[kLines], const V& g,
                                            V (&sum)[2], V (&w)[kLines]) {
    sum[0] = g * z[0] + a[0];
    sum[1] = g * z[1] + a[1];
    sum[0] += g * z[2];
    sum[1] += g * z[3];
    sum[0] += a[2];
    sum[1] += a[3];
    sum[0] += g * z[4];
    sum[1] += g * z[5];
    sum[0] += a[4];
    sum[1] += a[5];
    sum[0] += g * z[6];
    sum[1] += g * z[7];
    sum[0] += a[6];
    sum[1] += a[7];
    for (std::uint32_t l = 0; l < kLines; ++l) {
        w[l] = z[l] + w[l];
    }
    auto butterfly = [&w](std::uint32_t j, std::uint32_t half) {
        const V p = w[j];
        const V q = w[j + half];
        w[j] = p + q;
        w[j + half] = p - q;
    };
    butterfly(0, 1);
    butterfly(2, 1);
    butterfly(4, 1);
    butterfly(6, 1);
    butterfly(0, 2);
    butterfly(1, 2);
    butterfly(4, 2);
    butterfly(5, 2);
    butterfly(0, 4);
    butterfly(1, 4);
    butterfly(2, 4);
    butterfly(3, 4);
}

// The reads of frames k .. k + 3 turned into frames: lines 0-3 into lo, 4-7 into hi. kPlain:
// every line's reads in order and blending, so that none tests anything.
template <bool kPlain>
[[gnu::always_inline]] inline void ReadFrames(const HeldRead (&reads)[kLines], std::uint32_t k,
                                              KzFloat4 (&lo)[4], KzFloat4 (&hi)[4]) {
    KzFloat4 z[kLines];
    for (std::uint32_t l = 0; l < kLines; ++l) {
        if constexpr (kPlain) {
            const float* samples = reads[l].ring + reads[l].start + k;
            const KzFloat4 y1 = KzLoad<KzFloat4>(samples);
            const KzFloat4 y0 = KzLoad<KzFloat4>(samples + 1);
            z[l] = (y1 - y0) * reads[l].frac + y0;
        } else {
            z[l] = reads[l].Four(k);
        }
    }
    lo[0] = z[0];
    lo[1] = z[1];
    lo[2] = z[2];
    lo[3] = z[3];
    hi[0] = z[4];
    hi[1] = z[5];
    hi[2] = z[6];
    hi[3] = z[7];
    KzTranspose4(lo);
    KzTranspose4(hi);
}

// A block whose reads all lie behind its writes, four frames at a time in one loop: the eight
// lines' reads (a line per vector, a frame per lane), turned into frames for the damping (the
// one recursion, a frame after another), turned back, then the outputs and the Hadamard mix of
// the damped values plus input 0 written into the lines. The damping's chain overlaps the next
// group's reads and turns and this group's mix. Each value is the same sum of the same terms in
// the same order as frame by frame; lanes past frame m are worked but neither damped nor stored.
// kPlain: every line's reads in order and blending, every line's writes in place without a
// wrap, and whole groups of four, so that no read or write tests anything.
template <bool kPlain>
[[gnu::always_inline]] inline void RunHeld(const HeldRead (&reads)[kLines],
                                           const HeldWrite (&writes)[kLines], LineGroup& low,
                                           LineGroup& high, KzSmootherGlide& decay,
                                           const float* inject, const float* add, KzFloat4 g,
                                           float* out0, float* out1, std::uint32_t m) {
    constexpr std::uint32_t kFramesPerBus = KzFeedbackNetworkBlock::kFramesPerBus;
    // The recursions' states in locals, stored once: the line writes could alias the members
    // as far as the compiler knows, which would put a store and a load on every step's chain.
    KzSmootherGlide glide = decay;
    KzFloat4 dampLow = low.damp;
    KzFloat4 dampHigh = high.damp;
    const KzFloat4 cLow = low.dampCoefficient;
    const KzFloat4 cHigh = high.dampCoefficient;
    const KzFloat4 guard = KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
    // Each group's reads are made a group ahead, so that they run beside the damping's chain
    // rather than ahead of it.
    KzFloat4 nextLo[4];
    KzFloat4 nextHi[4];
    if (m != 0) {
        ReadFrames<kPlain>(reads, 0, nextLo, nextHi);
    }
    for (std::uint32_t k = 0; k < m; k += 4) {
        const std::uint32_t valid = m - k < 4 ? m - k : 4;
        KzFloat4 lo[4] = {nextLo[0], nextLo[1], nextLo[2], nextLo[3]};
        KzFloat4 hi[4] = {nextHi[0], nextHi[1], nextHi[2], nextHi[3]};
        // As LineGroup::Damp, both groups scaled by one step of the decay.
        auto damp = [&](std::uint32_t i) {
            const KzFloat4 gain = KzSplat<KzFloat4>(glide.Step());
            const KzFloat4 xLow = gain * lo[i] + guard;
            const KzFloat4 xHigh = gain * hi[i] + guard;
            dampLow = (dampLow - xLow) * cLow + xLow;
            dampHigh = (dampHigh - xHigh) * cHigh + xHigh;
            lo[i] = dampLow;
            hi[i] = dampHigh;
        };
        if (kPlain || valid == 4) {
            damp(0);
            damp(1);
            damp(2);
            damp(3);
        } else {
            for (std::uint32_t i = 0; i < valid; ++i) {
                damp(i);
            }
        }
        if (k + 4 < m) {
            ReadFrames<kPlain>(reads, k + 4, nextLo, nextHi);
        }
        KzTranspose4(lo);
        KzTranspose4(hi);
        const KzFloat4 z[kLines] = {lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]};
        // The eight-channel inputs hold kFramesPerBus frames (whole groups of four); later
        // frames read silence. Both are read before the outputs are written.
        KzFloat4 a[kLines];
        RowsToLines(k < kFramesPerBus ? add : nullptr, k, a);
        KzFloat4 w[kLines];
        RowsToLines(k < kFramesPerBus ? inject : nullptr, k, w);
        KzFloat4 sum[2];
        MixLines(z, a, g, sum, w);
        if (kPlain || valid == 4) {
            KzStore(out0 + k, sum[0]);
            KzStore(out1 + k, sum[1]);
        } else {
            for (std::uint32_t i = 0; i < valid; ++i) {
                out0[k + i] = sum[0][i];
            }
            for (std::uint32_t i = 0; i < valid; ++i) {
                out1[k + i] = sum[1][i];
            }
        }
        for (std::uint32_t l = 0; l < kLines; ++l) {
            if constexpr (kPlain) {
                KzStore(writes[l].ring + writes[l].position + k, w[l]);
            } else {
                writes[l].Four(k, w[l], valid);
            }
        }
    }
    decay.state = glide.state;
    low.damp = dampLow;
    high.damp = dampHigh;
}

// The plain loop for SSE2, and built again for processors with AVX-512F and VL, where 32
// registers hold the eight lines, their turns and the mix without spilling and every operation
// keeps its operands (no copies): the same operations in the same order, so the same bits.
[[gnu::noinline]] void RunHeldPlain(const HeldRead (&reads)[kLines],
                                    const HeldWrite (&writes)[kLines], LineGroup& low,
                                    LineGroup& high, KzSmootherGlide& decay, const float* inject,
                                    const float* add, KzFloat4 g, float* out0, float* out1,
                                    std::uint32_t m) {
    RunHeld<true>(reads, writes, low, high, decay, inject, add, g, out0, out1, m);
}

#if KZ_WIDE_VECTORS_BUILT
using Lanes8 = KzFloat8;

// The eight lines' reads of frames k .. k + 7, turned into frames: d[i] holds frame k + i, line l
// in lane l.
[[gnu::always_inline]] KZ_WIDE_VECTORS inline void ReadFrames8(const HeldRead (&reads)[kLines],
                                                               std::uint32_t k, Lanes8 (&d)[8]) {
    for (std::uint32_t l = 0; l < kLines; ++l) {
        const float* samples = reads[l].ring + reads[l].start + k;
        const Lanes8 y1 = KzLoad8(samples);
        const Lanes8 y0 = KzLoad8(samples + 1);
        const float f = reads[l].frac[0];
        d[l] = (y1 - y0) * KzSplat8(f) + y0;
    }
    KzTranspose8(d);
}

// Eight-channel rows of frames k .. k + 7 as eight lines of eight frames; silence without rows.
[[gnu::always_inline]] KZ_WIDE_VECTORS inline void RowsToLines8(const float* rows, std::uint32_t k,
                                                                Lanes8 (&lines)[8]) {
    if (rows == nullptr) {
        for (Lanes8& line : lines) {
            line = KzSplat8(0.0f);
        }
        return;
    }
    for (std::uint32_t i = 0; i < 8; ++i) {
        lines[i] = KzLoad8(rows + kLines * (k + i));
    }
    KzTranspose8(lines);
}

// Frames k .. k + 7 of the damped values (d[i] frame k + i, a line per lane) turned into lines,
// mixed, and written to the outputs and the lines.
[[gnu::always_inline]] KZ_WIDE_VECTORS inline void MixAndWrite8(Lanes8 (&d)[8], std::uint32_t k,
                                                                const HeldWrite (&writes)[kLines],
                                                                const float* inject,
                                                                const float* add, const Lanes8& g,
                                                                float* out0, float* out1) {
    constexpr std::uint32_t kFramesPerBus = KzFeedbackNetworkBlock::kFramesPerBus;
    KzTranspose8(d);
    const Lanes8(&z)[8] = d;
    // The eight-channel inputs hold kFramesPerBus frames (whole groups of eight); later frames
    // read silence. Both are read before the outputs are written.
    Lanes8 a[8];
    RowsToLines8(k < kFramesPerBus ? add : nullptr, k, a);
    Lanes8 w[8];
    RowsToLines8(k < kFramesPerBus ? inject : nullptr, k, w);
    Lanes8 sum[2];
    MixLines(z, a, g, sum, w);
    KzStore8(out0 + k, sum[0]);
    KzStore8(out1 + k, sum[1]);
    for (std::uint32_t l = 0; l < kLines; ++l) {
        KzStore8(writes[l].ring + writes[l].position + k, w[l]);
    }
}

// The plain loop eight frames at a time: the same operations on every line and frame in the same
// order as RunHeld, the two line groups' dampings as the halves of one vector. m is a multiple
// of eight.
[[gnu::flatten]] KZ_WIDE_VECTORS void RunHeldPlainWide(const HeldRead (&reads)[kLines],
                                                       const HeldWrite (&writes)[kLines],
                                                       LineGroup& low, LineGroup& high,
                                                       KzSmootherGlide& decay, const float* inject,
                                                       const float* add, KzFloat4 g4, float* out0,
                                                       float* out1, std::uint32_t m) {
    constexpr std::uint32_t kFramesPerBus = KzFeedbackNetworkBlock::kFramesPerBus;
    static_assert(kFramesPerBus % 8 == 0);
    KzSmootherGlide glide = decay;
    Lanes8 damp = __builtin_shufflevector(low.damp, high.damp, 0, 1, 2, 3, 4, 5, 6, 7);
    const Lanes8 c =
        __builtin_shufflevector(low.dampCoefficient, high.dampCoefficient, 0, 1, 2, 3, 4, 5, 6, 7);
    const Lanes8 guard = KzSplat8(KZ_ANTI_DENORMAL);
    const Lanes8 g = KzSplat8(g4[0]);
    Lanes8 next[8];
    if (m != 0) {
        ReadFrames8(reads, 0, next);
    }
    // Each group is mixed and written a group late, after the next group's damping, so that the
    // damping's chain runs on while the mix waits for none of it.
    Lanes8 damped[8];
    for (std::uint32_t k = 0; k < m; k += 8) {
        Lanes8 d[8];
        for (std::uint32_t i = 0; i < 8; ++i) {
            const Lanes8 gain = KzSplat8(glide.Step());
            const Lanes8 x = gain * next[i] + guard;
            damp = (damp - x) * c + x;
            d[i] = damp;
        }
        if (k + 8 < m) {
            ReadFrames8(reads, k + 8, next);
        }
        if (k != 0) {
            MixAndWrite8(damped, k - 8, writes, inject, add, g, out0, out1);
        }
        for (std::uint32_t i = 0; i < 8; ++i) {
            damped[i] = d[i];
        }
    }
    if (m != 0) {
        MixAndWrite8(damped, m - 8, writes, inject, add, g, out0, out1);
    }
    decay.state = glide.state;
    low.damp = __builtin_shufflevector(damp, damp, 0, 1, 2, 3);
    high.damp = __builtin_shufflevector(damp, damp, 4, 5, 6, 7);
}
#endif

// Writes w[0 .. m) into the line from its write position on (at most one wrap).
void WriteWholeBlock(KzReadWriteDelayLine& line, const float* w, std::uint32_t m) {
    float* ring = line.Ring();
    const std::uint32_t length = line.Length();
    const std::uint32_t position = line.Position();
    const std::uint32_t first = std::min(m, length - position);
    std::copy_n(w, first, ring + position);
    std::copy_n(w + first, m - first, ring);
}

}  // namespace

void KzFeedbackNetworkBlock::Process(std::uint32_t frames) {
    const std::uint32_t m = carry_.Take(frames);
    const float* inject = in[0];
    const float* add = in[1];
    float* out0 = out[0];
    float* out1 = out[1];
    if (out0 == nullptr || out1 == nullptr) {
        return;
    }
    // Lines 0-3 and 4-7 run as two four-lane groups in locals, stored once: as members they
    // would go through memory every frame, since the output buses could alias them as far as
    // the compiler knows.
    const KzFloat4 g = KzSplat<KzFloat4>(outputGain_);
    const KzFloat4 silence = KzSplat<KzFloat4>(0.0f);
    float discard = 0.0f;
    KzSmootherGlide decay = decayGlide_;
    decay.increment = KzLoadParameter(decayGlide_.increment);
    LineGroup low(steps_, 0, lines_, discard);
    LineGroup high(steps_, 4, lines_, discard);
    // Times that hold over the block are split into sample and fraction once; their steps are
    // skipped, which changes no bit.
    KzDelayLineLanes::Delay atLow{};
    KzDelayLineLanes::Delay atHigh{};
    LineAccess access = LineAccess::kGliding;
    if (low.Settled() && high.Settled()) {
        atLow = low.lines.Split(low.time);
        atHigh = high.lines.Split(high.time);
        access = HasLines() && m <= kMaxHalfFrames ? LineAccess::kWholeBlock : LineAccess::kHolding;
        const auto reach = static_cast<std::int32_t>(m);
        for (std::uint32_t l = 0; l < 4; ++l) {
            if (atLow.back[l] < reach || atHigh.back[l] < reach) {
                access = LineAccess::kHolding;
            }
        }
    }
    auto run = [&](auto mode) {
        constexpr bool kHolding = decltype(mode)::value;
        for (std::uint32_t k = 0; k < m; ++k) {
            KzFloat4 zLow;
            KzFloat4 zHigh;
            if constexpr (kHolding) {
                zLow = low.lines.Read(atLow);
                zHigh = high.lines.Read(atHigh);
            } else {
                zLow = low.Read();
                zHigh = high.Read();
            }
            const KzFloat4 y = KzSplat<KzFloat4>(decay.Step());
            const KzFloat4 dLow = low.Damp(y, zLow);
            const KzFloat4 dHigh = high.Damp(y, zHigh);
            // The eight-channel inputs hold kFramesPerBus frames; later frames read silence.
            const bool inBus = k < kFramesPerBus;
            const std::uint32_t at = kLines * k;
            const KzFloat4 aLow = inBus && add != nullptr ? KzLoad<KzFloat4>(add + at) : silence;
            const KzFloat4 aHigh =
                inBus && add != nullptr ? KzLoad<KzFloat4>(add + at + 4) : silence;
            const bool injected = inBus && inject != nullptr;
            KzFloat4 wLow = dLow + (injected ? KzLoad<KzFloat4>(inject + at) : silence);
            KzFloat4 wHigh = dHigh + (injected ? KzLoad<KzFloat4>(inject + at + 4) : silence);
            // Lane 0 sums g z + a over the even lines and lane 1 over the odd ones, term by term in
            // line order.
            const KzFloat4 gLow = g * dLow;
            const KzFloat4 gHigh = g * dHigh;
            KzFloat4 sum = gLow + aLow;
            sum += UpperPair(gLow);
            sum += UpperPair(aLow);
            sum += gHigh;
            sum += aHigh;
            sum += UpperPair(gHigh);
            sum += UpperPair(aHigh);
            out0[k] = sum[0];
            out1[k] = sum[1];
            // Fast Walsh-Hadamard transform: line i receives sum_j (-1)^popcount(i & j) w_j.
            HadamardStage(wLow, wHigh);
            HadamardStage(wLow, wHigh);
            HadamardStage(wLow, wHigh);
            low.lines.Write(wLow);
            high.lines.Write(wHigh);
        }
    };
    switch (access) {
        case LineAccess::kWholeBlock: {
            const std::uint32_t padded = (m + 3) & ~3u;
            HeldRead reads[kLines] = {
                {lines_[0], atLow, 0, padded},  {lines_[1], atLow, 1, padded},
                {lines_[2], atLow, 2, padded},  {lines_[3], atLow, 3, padded},
                {lines_[4], atHigh, 0, padded}, {lines_[5], atHigh, 1, padded},
                {lines_[6], atHigh, 2, padded}, {lines_[7], atHigh, 3, padded}};
            HeldWrite writes[kLines] = {HeldWrite(lines_[0]), HeldWrite(lines_[1]),
                                        HeldWrite(lines_[2]), HeldWrite(lines_[3]),
                                        HeldWrite(lines_[4]), HeldWrite(lines_[5]),
                                        HeldWrite(lines_[6]), HeldWrite(lines_[7])};
            // The stretches the block reads, fetched together before the first read waits on
            // one: between two calls the other blocks have evicted the rings. (Fetching the
            // stretches it writes as well was slower: the stores wait on nothing.)
            for (const HeldRead& read : reads) {
                KzFetchStretchLines(read.ring, read.length, {read.start, padded + 1});
            }
            bool plain = m % 4 == 0;
            for (const HeldRead& read : reads) {
                plain = plain && read.blends;
            }
            if (!plain) {
                RunHeld<false>(reads, writes, low, high, decay, inject, add, g, out0, out1, m);
                break;
            }
            // A line whose block of reads wraps is read from a copy laid out in order, and one
            // whose writes would is written to a copy put into the ring after the loop, so that
            // the loop tests nothing.
            alignas(16) float readCopy[kLines][kMaxHalfFrames + 4];
            alignas(16) float writeCopy[kLines][kMaxHalfFrames];
            for (std::uint32_t l = 0; l < kLines; ++l) {
                HeldRead& read = reads[l];
                if (!read.inOrder) {
                    const std::uint32_t count = m + 1;
                    const std::uint32_t first = std::min(count, read.length - read.start);
                    std::copy_n(read.ring + read.start, first, readCopy[l]);
                    std::copy_n(read.ring, count - first, readCopy[l] + first);
                    read.ring = readCopy[l];
                    read.start = 0;
                }
                if (writes[l].position + m > writes[l].length) {
                    writes[l].ring = writeCopy[l];
                    writes[l].position = 0;
                }
            }
#if KZ_WIDE_VECTORS_BUILT
            if (wide_ && m % 8 == 0) {
                RunHeldPlainWide(reads, writes, low, high, decay, inject, add, g, out0, out1, m);
            } else {
                RunHeldPlain(reads, writes, low, high, decay, inject, add, g, out0, out1, m);
            }
#else
            RunHeldPlain(reads, writes, low, high, decay, inject, add, g, out0, out1, m);
#endif
            for (std::uint32_t l = 0; l < kLines; ++l) {
                if (writes[l].ring == writeCopy[l]) {
                    WriteWholeBlock(lines_[l], writeCopy[l], m);
                }
            }
            break;
        }
        case LineAccess::kHolding:
            run(std::true_type{});
            break;
        case LineAccess::kGliding:
            run(std::false_type{});
            break;
    }
    decayGlide_.state = decay.state;
    low.Store(steps_, 0);
    high.Store(steps_, 4);
    if (access == LineAccess::kWholeBlock) {
        // The positions the line groups stored are those the block began with.
        for (std::uint32_t l = 0; l < kLines; ++l) {
            KzReadWriteDelayLine& line = lines_[l];
            const std::uint32_t next = line.Position() + m;
            line.SetPosition(next >= line.Length() ? next - line.Length() : next);
        }
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateFeedbackNetworkBlock(const KzBlockCreateArgs& args) {  // 0x204
    return KzNewBlockWithLines<KzFeedbackNetworkBlock>(args.host, args.inputs, args.outputs);
}
