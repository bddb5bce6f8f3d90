#include "kernel/blocks/reverb/feedback_network_block.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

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

void KzFeedbackNetworkBlock::Reset() {
    carry_ = {};
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].state = KZ_ANTI_DENORMAL;
        lines_[i].Clear();
        times_[i].state = times_[i].target;
    }
    decay_.state = decay_.target;
}

std::uint32_t KzFeedbackNetworkBlock::Update() {
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].Update();
        times_[i].SetFrequency(kSmoothing);
    }
    decay_.SetFrequency(kSmoothing);
    RecomputeTimes();
    return 0;
}

std::uint32_t KzFeedbackNetworkBlock::Sanitize() {
    std::uint32_t replaced = KzSanitizeValue(outputGain_, 0.0f) + KzSanitizeValue(size_, 0.0f);
    for (std::uint32_t i = 0; i < kLines; ++i) {
        replaced += lines_[i].Sanitize() + damping_[i].Sanitize() + times_[i].Sanitize();
    }
    return replaced + decay_.Sanitize();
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
}

void KzFeedbackNetworkBlock::SetDamping(float v) {
    for (KzGainParamSmoother& d : damping_) {
        d.SetFrequency(2.0f * v);  // a negative frequency is refused by the filter
    }
}

void KzFeedbackNetworkBlock::SetSize(float v) {
    size_ = v;
    RecomputeTimes();
}

namespace {

// Four lines' time smoothers, damping poles and delay lines, line l in lane l, stepped as the
// members would be (each lane its own operations in the scalar order) and stored once.
struct LineGroup {
    LineGroup(KzParamSmoother* times, KzGainParamSmoother* damping, KzReadWriteDelayLine* lines,
              float& discard)
        : lines(lines, discard) {
        for (std::uint32_t l = 0; l < 4; ++l) {
            timeCoefficient[l] = times[l].coefficient;
            timeIncrement[l] = times[l].increment;
            time[l] = times[l].state;
            dampCoefficient[l] = damping[l].coefficient;
            damp[l] = damping[l].state;
        }
    }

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

    void Store(KzParamSmoother* times, KzGainParamSmoother* damping) const {
        for (std::uint32_t l = 0; l < 4; ++l) {
            times[l].state = time[l];
            damping[l].state = damp[l];
        }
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
// block is long, so that no frame reads what an earlier frame of the block wrote: then every
// read is made before the frame loop, a line at a time over all frames, and every write after
// it.
enum class LineAccess { kGliding, kHolding, kWholeBlock };

// Line l's reads for frames 0 .. m - 1 at a delay split once into `at` (lane l), each as
// KzDelayLine::ReadFractionalIn makes it: frame k reads `back` samples behind position + k, and
// the sample before that when it blends. So four frames' reads are four neighbouring samples of
// the ring: read in place when the block's run of samples does not wrap and fills whole groups
// of four, else from a copy laid out in order (short runs cost more through the library's copy
// than the few blocks that wrap). z gets m rounded up to four values.
void ReadWholeBlock(KzReadWriteDelayLine& line, const KzDelayLineLanes::Delay& at, std::uint32_t l,
                    std::uint32_t m, float* z) {
    const float* ring = line.Ring();
    const std::uint32_t length = line.Length();
    const auto back = static_cast<std::uint32_t>(at.back[l]);
    // samples[t] is the one before frame t's own read (back + 1 behind position + t).
    const std::uint32_t count = m + 1;
    const std::uint32_t start = (line.Position() + 2 * length - back - 1) % length;
    const float* samples = ring + start;
    float copied[kMaxHalfFrames + 8];
    if (start + count > length || m % 4 != 0) {
        const std::uint32_t first = std::min(count, length - start);
        std::copy_n(ring + start, first, copied);
        std::copy_n(ring, count - first, copied + first);
        std::fill_n(copied + count, 4, 0.0f);  // what the last group of four reads past frame m
        samples = copied;
    }
    const std::uint32_t padded = (m + 3) & ~3u;
    if (at.inRange[l] != 0) {
        const KzFloat4 frac = KzSplat<KzFloat4>(at.frac[l]);
        for (std::uint32_t k = 0; k < padded; k += 4) {
            const KzFloat4 y1 = KzLoad<KzFloat4>(samples + k);
            const KzFloat4 y0 = KzLoad<KzFloat4>(samples + k + 1);
            KzStore(z + k, (y1 - y0) * frac + y0);
        }
    } else {
        for (std::uint32_t k = 0; k < padded; k += 4) {
            KzStore(z + k, KzLoad<KzFloat4>(samples + k + 1));
        }
    }
}

// Rows of four frames of `byLine` (line l at l * kMaxHalfFrames) into rows of eight lines of
// `byFrame` (frame k at kLines * k), over m rounded up to four frames.
void LinesToFrames(const float* byLine, float* byFrame, std::uint32_t m) {
    for (std::uint32_t k = 0; k < m; k += 4) {
        for (std::uint32_t half = 0; half < kLines; half += 4) {
            KzFloat4 d[4];
            for (std::uint32_t i = 0; i < 4; ++i) {
                d[i] = KzLoad<KzFloat4>(byLine + (half + i) * kMaxHalfFrames + k);
            }
            KzTranspose4(d);
            for (std::uint32_t i = 0; i < 4; ++i) {
                KzStore(byFrame + kLines * (k + i) + half, d[i]);
            }
        }
    }
}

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

// The inverse of LinesToFrames, line l going to lines[l] + k.
void FramesToLines(const float* byFrame, float* const* lines, std::uint32_t m) {
    for (std::uint32_t k = 0; k < m; k += 4) {
        KzFloat4 d[kLines];
        RowsToLines(byFrame, k, d);
        for (std::uint32_t l = 0; l < kLines; ++l) {
            KzStore(lines[l] + k, d[l]);
        }
    }
}

// The frame loop's work after the damping, four frames at a time with a line per vector: from
// the damped values d (line l at l * kMaxHalfFrames) the outputs, and the Hadamard mix of d plus
// input 0, written to `to` (line l at to[l]; it may be d). Each value is the same sum of the
// same terms in the same order as frame by frame; frames past m are worked but not stored to the
// outputs.
void MixWholeBlock(const float* d, const float* inject, const float* add, KzFloat4 g, float* out0,
                   float* out1, float* const* to, std::uint32_t m) {
    constexpr std::uint32_t kFramesPerBus = KzFeedbackNetworkBlock::kFramesPerBus;
    for (std::uint32_t k = 0; k < m; k += 4) {
        KzFloat4 z[kLines];
        for (std::uint32_t l = 0; l < kLines; ++l) {
            z[l] = KzLoad<KzFloat4>(d + l * kMaxHalfFrames + k);
        }
        // The eight-channel inputs hold kFramesPerBus frames (whole groups of four); later
        // frames read silence.
        KzFloat4 a[kLines];
        RowsToLines(k < kFramesPerBus ? add : nullptr, k, a);
        // Even lines to output 0 and odd ones to output 1, g z + a term by term in line order.
        // Written out whole, as are the butterflies below: the compiler keeps the vectors in
        // registers only where every index is a constant.
        KzFloat4 sum[2];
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
        if (k + 4 <= m) {
            KzStore(out0 + k, sum[0]);
            KzStore(out1 + k, sum[1]);
        } else {
            for (std::uint32_t i = 0; k + i < m; ++i) {
                out0[k + i] = sum[0][i];
            }
            for (std::uint32_t i = 0; k + i < m; ++i) {
                out1[k + i] = sum[1][i];
            }
        }
        KzFloat4 w[kLines];
        RowsToLines(k < kFramesPerBus ? inject : nullptr, k, w);
        for (std::uint32_t l = 0; l < kLines; ++l) {
            w[l] = z[l] + w[l];
        }
        // Fast Walsh-Hadamard transform, in place as frame by frame: lines 1, 2 and 4 apart.
        auto butterfly = [&w](std::uint32_t j, std::uint32_t half) {
            const KzFloat4 p = w[j];
            const KzFloat4 q = w[j + half];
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
        for (std::uint32_t l = 0; l < kLines; ++l) {
            KzStore(to[l] + k, w[l]);
        }
    }
}

// Whether the block's m writes go straight into the ring: they do not wrap and fill whole groups
// of four.
bool WritesInPlace(const KzReadWriteDelayLine& line, std::uint32_t m) {
    return line.Position() + m <= line.Length() && m % 4 == 0;
}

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
    KzSmootherGlide decay(decay_);
    LineGroup low(times_, damping_, lines_, discard);
    LineGroup high(times_ + 4, damping_ + 4, lines_ + 4, discard);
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
    // The whole-block reads land line by line in byLine and turn into rows of eight lines per
    // frame in byFrame for the damping, the one recursion, frame by frame; the damped values turn
    // back into lines for the rest, four frames at a time, whose writes go straight into the
    // rings or through byLine.
    alignas(16) float byLine[kLines * kMaxHalfFrames];
    alignas(16) float byFrame[kLines * kMaxHalfFrames];
    const std::uint32_t padded = (m + 3) & ~3u;
    switch (access) {
        case LineAccess::kWholeBlock: {
            for (std::uint32_t l = 0; l < 4; ++l) {
                ReadWholeBlock(lines_[l], atLow, l, m, byLine + l * kMaxHalfFrames);
                ReadWholeBlock(lines_[l + 4], atHigh, l, m, byLine + (l + 4) * kMaxHalfFrames);
            }
            LinesToFrames(byLine, byFrame, padded);
            for (std::uint32_t k = 0; k < m; ++k) {
                const KzFloat4 y = KzSplat<KzFloat4>(decay.Step());
                float* row = byFrame + kLines * k;
                KzStore(row, low.Damp(y, KzLoad<KzFloat4>(row)));
                KzStore(row + 4, high.Damp(y, KzLoad<KzFloat4>(row + 4)));
            }
            // Rows past frame m hold nothing damped: filled so that the last group turns cleanly.
            std::fill(byFrame + kLines * m, byFrame + kLines * padded, 0.0f);
            float* to[kLines];
            for (std::uint32_t l = 0; l < kLines; ++l) {
                to[l] = byLine + l * kMaxHalfFrames;
            }
            FramesToLines(byFrame, to, padded);
            for (std::uint32_t l = 0; l < kLines; ++l) {
                if (WritesInPlace(lines_[l], m)) {
                    to[l] = lines_[l].Ring() + lines_[l].Position();
                }
            }
            MixWholeBlock(byLine, inject, add, g, out0, out1, to, m);
            break;
        }
        case LineAccess::kHolding:
            run(std::true_type{});
            break;
        case LineAccess::kGliding:
            run(std::false_type{});
            break;
    }
    decay_.state = decay.state;
    low.Store(times_, damping_);
    high.Store(times_ + 4, damping_ + 4);
    if (access == LineAccess::kWholeBlock) {
        // The positions the line groups stored are those the block began with.
        for (std::uint32_t l = 0; l < kLines; ++l) {
            KzReadWriteDelayLine& line = lines_[l];
            if (!WritesInPlace(line, m)) {
                WriteWholeBlock(line, byLine + l * kMaxHalfFrames, m);
            }
            const std::uint32_t next = line.Position() + m;
            line.SetPosition(next >= line.Length() ? next - line.Length() : next);
        }
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateFeedbackNetworkBlock(const KzBlockCreateArgs& args) {  // 0x204
    return KzNewBlockWithLines<KzFeedbackNetworkBlock>(args.host, args.inputs, args.outputs);
}
