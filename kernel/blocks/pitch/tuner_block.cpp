#include "kernel/blocks/pitch/tuner_block.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kernel/blocks/common/buses_meet.h"
#include "kernel/blocks/common/fetch_ring_stretch.h"
#include "kernel/blocks/common/float8_lanes.h"
#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/lane_bits.h"
#include "kernel/blocks/common/wide_lanes.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Added to the input before the pre-filter so that silence leaves a small, non-denormal state.
constexpr float kInputOffset = 1e-12f;
// A dip is a sum below this share of the largest sum seen at shorter lags.
constexpr double kDipShare = 0.4;
// cents = trunc(share of the longer neighbour's sum x kCentsSlope - kCentsOffset) + 1.
constexpr double kCentsSlope = 201.757;
constexpr double kCentsOffset = 103.75917;
constexpr int kCentsLimit = 50;
// Lags summed together in one pass over a run, so that their sums' add chains overlap.
constexpr std::uint32_t kLagGroup = 8;
static_assert(KzTunerBlock::kLagCount % kLagGroup == 0 && kLagGroup % 4 == 0);

// One frame's difference at one lag: the interpolated history read against the value.
template <typename V>
V LagDifference(V a, V b, V fraction, V v) {
    return KzLaneAndBits(((b - a) * fraction + a) - v, 0x7FFFFFFFu);  // fabs
}

#if KZ_WIDE_VECTORS_BUILT
// Eight lags' sums in one 256-bit vector: lags 0 to 3 of a group in the low half, 4 to 7 in the
// high half, each half laid out as KzFloat4's four lags.
using KzTunerWide = KzFloat8;
using KzTunerWideBits = std::uint32_t __attribute__((vector_size(32)));

// Groups of wide sums run side by side, so that their add chains overlap; 72 lags are three such
// runs.
constexpr std::uint32_t kWideGroups = 3;
static_assert(KzTunerBlock::kLagCount % (kWideGroups * kLagGroup) == 0);

KZ_WIDE_VECTORS inline KzTunerWide Halves(KzFloat4 low, KzFloat4 high) {
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

// LagDifference on eight lanes.
KZ_WIDE_VECTORS inline KzTunerWide WideLagDifference(KzTunerWide a, KzTunerWide b,
                                                     KzTunerWide fraction, KzTunerWide v) {
    const KzTunerWide d = ((b - a) * fraction + a) - v;
    // A cast between vectors of one size keeps the bits (std::bit_cast, compiled without the
    // target's registers, would pass them in memory).
    return reinterpret_cast<KzTunerWide>(reinterpret_cast<KzTunerWideBits>(d) & 0x7FFFFFFFu);
}
#endif

// Lag of one semitone step at half the rate: (rate / 2) / (2^((i - 48) / 12) x reference).
double LagSamples(double rate, double reference, std::uint32_t i) {
    const double ratio = std::pow(
        2.0,
        static_cast<double>(static_cast<std::int32_t>(i) - KzTunerBlock::kReferenceLag) / 12.0);
    return rate * 0.5 / (ratio * reference);
}

}  // namespace

// Cold (other patches' state run between two calls), a call's history writes waited on their
// lines: the stores filled the store buffer and the call stood at the write loop. Fetched at the
// call's start, the lines arrive while the frame steps run. (Kept inline always: a function
// holding nothing but prefetches is one the compiler may drop whole.)
[[gnu::always_inline]] inline void KzTunerBlock::FetchHistoryWrites(std::uint32_t frames) const {
    if (!history_) {
        return;
    }
    const KzRingStretch written{position_, (frames + working_) / 2};
    KzFetchStretchLines(history_.get(), kRingLength, written);
    KzFetchStretchLines(history_.get() + kRingLength, kRingLength, written);
}

KzTunerBlock::KzTunerBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    preFilter_.SetHost(host);
    if (host != nullptr) {
        preFilter_.SetFrequency(host->rate * 0.25f);
    }
    history_.Allocate();
    ClearHistory();
    ComputeLags();
    outputGain_.Start3ms(host, KZ_ANTI_DENORMAL);  // starts muted
}

void KzTunerBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    preFilter_.SetHost(ctx);
    outputGain_.SetHost(ctx);
}

bool KzTunerBlock::IsUsableReference(float reference, float rate) {
    if (!(reference > 0.0f)) {
        return false;
    }
    // Lag 0 is the longest; it must stay a finite float at the highest rate the lags may be
    // computed for.
    const float highest = rate > kMaxRate ? rate : kMaxRate;
    return LagSamples(highest, reference, 0) <= static_cast<double>(FLT_MAX);
}

void KzTunerBlock::ComputeLags() {
    const double rate = host != nullptr ? host->rate : 44100.0;
    for (std::uint32_t i = 0; i < kLagCount; ++i) {
        lags_[i] = static_cast<float>(LagSamples(rate, reference_, i));
    }
    ComputeLagReads();
    ClearSums();
}

void KzTunerBlock::ComputeLagReads() {
    // The bounds of an interpolated ring read: delays below 1 (and NaN) read as 1, delays at or
    // beyond the history read its oldest sample alone.
    const auto length = static_cast<float>(kHistoryLength);
    for (std::uint32_t i = 0; i < kLagCount; ++i) {
        float delay = lags_[i];
        if (!(delay >= 1.0f)) {
            delay = 1.0f;
        }
        LagRead& read = reads_[i];
        read = LagRead{};
        if (!(delay < length)) {
            read.oldest = true;
            continue;
        }
        read.whole = static_cast<std::uint32_t>(delay);
        read.fraction = delay - static_cast<float>(read.whole);
    }
    plainGroups_ = 0;
    for (std::uint32_t g = 0; g < kLagCount; g += kLagGroup) {
        bool plain = true;
        for (std::uint32_t i = g; i < g + kLagGroup; ++i) {
            plain = plain && !reads_[i].oldest;
        }
        plainGroups_ |= static_cast<std::uint16_t>(plain ? 1u << (g / kLagGroup) : 0u);
    }
}

void KzTunerBlock::ClearHistory() {
    position_ = 0;
    if (history_) {
        std::fill_n(history_.get(), 2 * kRingLength, KZ_ANTI_DENORMAL);
    }
}

void KzTunerBlock::WriteHistory(float v) {
    history_[position_] = v;
    history_[position_ + kRingLength] = v;
    if (++position_ == kRingLength) {
        position_ = 0;
    }
}

void KzTunerBlock::ClearSums() {
    for (float& s : sums_) {
        s = 0.0f;
    }
}

void KzTunerBlock::Reset() {
    result_ = 0;
    ClearHistory();
    working_ = 1;
    preFilter_.Reset();
    outputGain_.state = outputGain_.target;
    ClearSums();  // the counter keeps its value
}

struct KzTunerBlock::FrameSteps {
    explicit FrameSteps(const KzTunerBlock& t)
        : preFilter(t.preFilter_),
          outputGain(t.outputGain_),
          working(t.working_),
          detecting(static_cast<bool>(t.history_)) {}

    // Frame i of src into dst (when bound); a working frame's value goes to values[count++].
    void Step(const float* src, float* dst, std::uint32_t i, float* values, std::uint32_t& count) {
        const float x = src[i];
        const float v = preFilter.Step(x + kInputOffset);
        if (working != 0 && detecting) {
            values[count++] = v;
        }
        working ^= 1;
        const float gain = outputGain.Step();
        if (dst != nullptr) {
            dst[i] = gain * x;
        }
    }

    void Store(KzTunerBlock& t) const {
        t.preFilter_.state = preFilter.state;
        t.outputGain_.state = outputGain.state;
        t.working_ = static_cast<std::uint8_t>(working);
    }

    // Local copies of both smoothers, so that their state stays out of memory that the output
    // could alias.
    KzGainParamSmoother preFilter;
    KzParamSmoother outputGain;
    std::uint32_t working;
    bool detecting;
};

void KzTunerBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr) {
        return;
    }
    FetchHistoryWrites(frames);
    FrameSteps steps(*this);
    float values[kRunFrames];
    for (std::uint32_t done = 0; done < frames;) {
        // At most kRunFrames working frames per run: every second frame works.
        const std::uint32_t n = std::min(frames - done, 2 * kRunFrames);
        std::uint32_t count = 0;
        for (std::uint32_t i = done; i < done + n; ++i) {
            steps.Step(src, dst, i, values, count);
        }
        if (count != 0) {
            Detect(values, count);
        }
        done += n;
    }
    steps.Store(*this);
}

const void* KzTunerBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

bool KzTunerBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other)) {
        return false;
    }
    auto& partner = static_cast<KzTunerBlock&>(other);
    const float* srcA = in[0];
    const float* srcB = partner.in[0];
    float* dstA = out[0];
    float* dstB = partner.out[0];
    // Each block reads only its input and writes only its output: apart, the order of their
    // frames cannot matter.
    if (srcA == nullptr || srcB == nullptr || KzBusesMeet(dstA, srcB, frames) ||
        KzBusesMeet(dstA, dstB, frames) || KzBusesMeet(dstB, srcA, frames)) {
        return false;
    }
    FetchHistoryWrites(frames);
    partner.FetchHistoryWrites(frames);
    FrameSteps stepsA(*this);
    FrameSteps stepsB(partner);
    float valuesA[kRunFrames];
    float valuesB[kRunFrames];
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(frames - done, 2 * kRunFrames);
        std::uint32_t countA = 0;
        std::uint32_t countB = 0;
        for (std::uint32_t i = done; i < done + n; ++i) {
            stepsA.Step(srcA, dstA, i, valuesA, countA);
            stepsB.Step(srcB, dstB, i, valuesB, countB);
        }
        if (countA != 0) {
            Detect(valuesA, countA);
        }
        if (countB != 0) {
            partner.Detect(valuesB, countB);
        }
        done += n;
    }
    stepsA.Store(*this);
    stepsB.Store(partner);
    return true;
}

void KzTunerBlock::Detect(const float* values, std::uint32_t count) {
    std::uint32_t j = 0;
    while (j < count) {
        if (counter_ < kFramesPerAnalysis) {
            const std::uint32_t run = std::min(count - j, kFramesPerAnalysis - counter_);
            Accumulate(values + j, run);
            counter_ += run;
            j += run;
        } else {
            result_ = AnalyseSums(sums_, result_);
            counter_ = 0;
            ClearSums();
            WriteHistory(values[j] + KZ_ANTI_DENORMAL);
            ++j;
        }
    }
}

template <typename Back>
void KzTunerBlock::AccumulatePlainGroup(const float* values, std::uint32_t count, std::uint32_t g,
                                        Back back) {
    const float* y0[kLagGroup];
    const float* y1[kLagGroup];
    float fraction[kLagGroup];
    for (std::uint32_t k = 0; k < kLagGroup; ++k) {
        const LagRead& read = reads_[g + k];
        y0[k] = back(read.whole);
        y1[k] = back(read.whole + 1);
        fraction[k] = read.fraction;
    }
    // Four frames of each lag's differences at once, turned so that a lane holds one lag: each
    // sum then adds its frames one at a time, in order, four lags per add.
    KzFloat4 sum[kLagGroup / 4];
    for (std::uint32_t q = 0; q < kLagGroup / 4; ++q) {
        sum[q] = KzLoad<KzFloat4>(sums_ + g + 4 * q);
    }
    std::uint32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const KzFloat4 v = KzLoad<KzFloat4>(values + j);
        // Unrolled, so that the differences and sums stay in registers.
#pragma GCC unroll 8
        for (std::uint32_t q = 0; q < kLagGroup / 4; ++q) {
            KzFloat4 d[4];
#pragma GCC unroll 4
            for (std::uint32_t k = 0; k < 4; ++k) {
                d[k] = LagDifference(KzLoad<KzFloat4>(y0[4 * q + k] + j),
                                     KzLoad<KzFloat4>(y1[4 * q + k] + j),
                                     KzSplat<KzFloat4>(fraction[4 * q + k]), v);
            }
            KzTranspose4(d);
            sum[q] += d[0];
            sum[q] += d[1];
            sum[q] += d[2];
            sum[q] += d[3];
        }
    }
    for (std::uint32_t q = 0; q < kLagGroup / 4; ++q) {
        KzStore(sums_ + g + 4 * q, sum[q]);
    }
    for (std::uint32_t k = 0; k < kLagGroup; ++k) {
        float s = sums_[g + k];
        for (std::uint32_t t = j; t < count; ++t) {
            s += LagDifference(y0[k][t], y1[k][t], fraction[k], values[t]);
        }
        sums_[g + k] = s;
    }
}

#if KZ_WIDE_VECTORS_BUILT
template <std::uint32_t kGroups, typename Back>
KZ_WIDE_VECTORS void KzTunerBlock::AccumulatePlainGroupsWide(const float* values,
                                                             std::uint32_t count, std::uint32_t g,
                                                             Back back) {
    constexpr std::uint32_t kLags = kGroups * kLagGroup;
    // Each lag's older sample; the newer one lies right after it, the end of the ring included,
    // since the ring is mirrored and a run's reads stay within both copies.
    const float* older[kLags];
    for (std::uint32_t i = 0; i < kLags; ++i) {
        older[i] = back(reads_[g + i].whole + 1);
    }
    KzTunerWide fraction[kGroups][4];
    KzTunerWide sum[kGroups];
    for (std::uint32_t q = 0; q < kGroups; ++q) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            const float low = reads_[g + kLagGroup * q + k].fraction;
            const float high = reads_[g + kLagGroup * q + 4 + k].fraction;
            fraction[q][k] = KzTunerWide{low, low, low, low, high, high, high, high};
        }
        std::memcpy(&sum[q], sums_ + g + kLagGroup * q, sizeof sum[q]);
    }
    // Eight frames of a lag to a vector, turned by a full transpose so that a lane holds one lag:
    // whole-vector loads and one transpose for eight frames, where four frames took two half
    // loads a lag, a merge of the halves and a transpose in each half. The sums add their frames
    // in the same order.
    float splatFraction[kLags];
    for (std::uint32_t i = 0; i < kLags; ++i) {
        splatFraction[i] = reads_[g + i].fraction;
    }
    std::uint32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const KzTunerWide v = KzLoad8(values + j);
#pragma GCC unroll 8
        for (std::uint32_t q = 0; q < kGroups; ++q) {
            KzTunerWide d[8];
#pragma GCC unroll 8
            for (std::uint32_t k = 0; k < kLagGroup; ++k) {
                const float* lag = older[kLagGroup * q + k] + j;
                d[k] = WideLagDifference(KzLoad8(lag + 1), KzLoad8(lag),
                                         KzSplat8(splatFraction[kLagGroup * q + k]), v);
            }
            KzTranspose8(d);  // lag k of frame t in lane k of d[t]
#pragma GCC unroll 8
            for (std::uint32_t t = 0; t < 8; ++t) {
                sum[q] += d[t];
            }
        }
    }
    for (; j + 4 <= count; j += 4) {
        const KzFloat4 v4 = KzLoad<KzFloat4>(values + j);
        const KzTunerWide v = Halves(v4, v4);
#pragma GCC unroll 8
        for (std::uint32_t q = 0; q < kGroups; ++q) {
            KzTunerWide d[4];
#pragma GCC unroll 4
            for (std::uint32_t k = 0; k < 4; ++k) {
                const float* low = older[kLagGroup * q + k] + j;
                const float* high = older[kLagGroup * q + 4 + k] + j;
                d[k] = WideLagDifference(
                    Halves(KzLoad<KzFloat4>(low + 1), KzLoad<KzFloat4>(high + 1)),
                    Halves(KzLoad<KzFloat4>(low), KzLoad<KzFloat4>(high)), fraction[q][k], v);
            }
            KzTranspose4Halves(d);  // four lags of a frame, both halves' lags, in d[frame]
            sum[q] += d[0];
            sum[q] += d[1];
            sum[q] += d[2];
            sum[q] += d[3];
        }
    }
    for (std::uint32_t q = 0; q < kGroups; ++q) {
        std::memcpy(sums_ + g + kLagGroup * q, &sum[q], sizeof sum[q]);
    }
    for (std::uint32_t i = 0; i < kLags; ++i) {
        float s = sums_[g + i];
        for (std::uint32_t t = j; t < count; ++t) {
            s += LagDifference(older[i][t + 1], older[i][t], reads_[g + i].fraction, values[t]);
        }
        sums_[g + i] = s;
    }
}
#endif

void KzTunerBlock::Accumulate(const float* values, std::uint32_t count) {
    // Frame j of the run reads back from ring position start + j, after the run's own values are
    // written: a lag of d reads the values written d and d + 1 frames before frame j's. The ring
    // holds kRunFrames frames beyond the history, so the run's writes overwrite nothing a read
    // still needs, and the mirror makes each lag's reads one contiguous stretch.
    const std::uint32_t start = position_;
    float* ring = history_.get();
    // The run's writes in at most two stretches (before and after the ring's end), each a plain
    // loop that the compiler vectorizes: written one by one through WriteHistory, the position
    // went back to memory after every value. The run's values are the caller's own, never the
    // ring's.
    const float* __restrict run = values;
    float* __restrict copy = ring;
    float* __restrict mirror = ring + kRingLength;
    const std::uint32_t first = std::min(count, kRingLength - start);
    for (std::uint32_t j = 0; j < first; ++j) {
        const float w = run[j] + KZ_ANTI_DENORMAL;
        copy[start + j] = w;
        mirror[start + j] = w;
    }
    for (std::uint32_t j = first; j < count; ++j) {
        const float w = run[j] + KZ_ANTI_DENORMAL;
        copy[j - first] = w;
        mirror[j - first] = w;
    }
    const std::uint32_t end = start + count;
    position_ = end >= kRingLength ? end - kRingLength : end;
    auto back = [&](std::uint32_t d) {
        const std::uint32_t b = start + kRingLength - d;
        return ring + (b >= kRingLength ? b - kRingLength : b);
    };
    auto plainFrom = [&](std::uint32_t g, std::uint32_t lags) {
        const std::uint32_t groups = (1u << (lags / kLagGroup)) - 1u;
        return ((plainGroups_ >> (g / kLagGroup)) & groups) == groups;
    };
    for (std::uint32_t g = 0; g < kLagCount; g += kLagGroup) {
#if KZ_WIDE_VECTORS_BUILT
        if (wide_ && g % (kWideGroups * kLagGroup) == 0 && plainFrom(g, kWideGroups * kLagGroup)) {
            AccumulatePlainGroupsWide<kWideGroups>(values, count, g, back);
            g += (kWideGroups - 1) * kLagGroup;
            continue;
        }
        if (wide_ && plainFrom(g, kLagGroup)) {
            AccumulatePlainGroupsWide<1>(values, count, g, back);
            continue;
        }
#endif
        if (plainFrom(g, kLagGroup)) {
            AccumulatePlainGroup(values, count, g, back);
            continue;
        }
        for (std::uint32_t i = g; i < g + kLagGroup; ++i) {
            const LagRead& read = reads_[i];
            float sum = sums_[i];
            if (read.oldest) {
                const float* y = back(kHistoryLength);
                for (std::uint32_t j = 0; j < count; ++j) {
                    sum += std::fabs(y[j] - values[j]);
                }
            } else {
                const float* y0 = back(read.whole);
                const float* y1 = back(read.whole + 1);
                for (std::uint32_t j = 0; j < count; ++j) {
                    sum += std::fabs(((y1[j] - y0[j]) * read.fraction + y0[j]) - values[j]);
                }
            }
            sums_[i] = sum;
        }
    }
}

std::uint32_t KzTunerBlock::AnalyseSums(const float (&sums)[kLagCount], std::uint32_t previous) {
    // From the shortest lag (highest note) towards longer ones: the first sum that falls below
    // 0.4 of the largest sum so far is the dip of the fundamental period.
    float largest = 0.0f;
    std::int32_t dip = -1;
    for (std::int32_t i = kLagCount - 1; i >= 1; --i) {
        if (static_cast<double>(sums[i]) < kDipShare * static_cast<double>(largest)) {
            dip = i;
            break;
        }
        if (sums[i] > largest && largest >= 0.0f) {
            largest = sums[i];
        }
    }
    if (dip < 0) {
        return previous;
    }
    std::int32_t k = dip;
    while (k > 1 && sums[k] >= sums[k - 1]) {
        --k;
    }
    if (k == static_cast<std::int32_t>(kLagCount) - 1) {
        return previous;
    }
    const double longer = sums[k - 1];
    const double shorter = sums[k + 1];
    const double r = longer / (longer + shorter) * kCentsSlope - kCentsOffset;
    // Two empty neighbour sums carry no deviation; and r must be in range before it becomes an
    // integer.
    if (!std::isfinite(r)) {
        return previous;
    }
    const double limited = r < -2.0 * kCentsLimit  ? -2.0 * kCentsLimit
                           : r > 2.0 * kCentsLimit ? 2.0 * kCentsLimit
                                                   : r;
    int cents = static_cast<int>(limited) + 1;  // truncated toward zero, then one up
    if (cents < -kCentsLimit) {
        cents = -kCentsLimit;
    } else if (cents > kCentsLimit) {
        cents = kCentsLimit;
    }
    return kResultFound | ((static_cast<std::uint32_t>(k) + kFirstNote) << 8) |
           (static_cast<std::uint32_t>(cents) & 0xFFu);
}

std::uint32_t KzTunerBlock::Sanitize() {
    std::uint32_t replaced = 0;
    if (history_) {
        // The history proper: the last kHistoryLength values, in both halves of the mirror.
        for (std::uint32_t d = 1; d <= kHistoryLength; ++d) {
            const std::uint32_t b = position_ + kRingLength - d;
            const std::uint32_t i = b >= kRingLength ? b - kRingLength : b;
            replaced += KzSanitizeValue(history_[i], KZ_ANTI_DENORMAL);
            history_[i + kRingLength] = history_[i];
        }
    }
    replaced += preFilter_.Sanitize() + outputGain_.Sanitize();
    replaced += KzSanitizeValue(reference_, kDefaultReference);
    std::uint32_t lagsReplaced = 0;
    for (std::uint32_t i = 0; i < kLagCount; ++i) {
        lagsReplaced += KzSanitizeValue(lags_[i], 0.0f);
        replaced += KzSanitizeValue(sums_[i], 0.0f);
    }
    if (lagsReplaced != 0) {
        ComputeLagReads();
    }
    return replaced + lagsReplaced;
}

const KzParamTable* KzTunerBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0, .apply = &KzParamCall<&KzTunerBlock::Result>},
        {.id = 1, .apply = &KzParamCall<&KzTunerBlock::SetReference>},
        {.id = 2, .kind = KzParamKind::kSwitch, .apply = &KzParamCall<&KzTunerBlock::SetMute>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

std::uint32_t KzTunerBlock::SetReference(float hz) {
    if (hz == reference_) {
        return KZ_ENGINE_OK;  // the sums keep running
    }
    // The reference divides the lags: zero, negative and vanishing references would give
    // infinite or negative lags.
    if (!IsUsableReference(hz, host != nullptr ? host->rate : kMaxRate)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    reference_ = hz;
    ComputeLags();
    return KZ_ENGINE_OK;
}

std::uint32_t KzTunerBlock::Update() {
    if (host == nullptr || host->rate > kMaxRate) {
        return 1;
    }
    preFilter_.SetFrequency(host->rate * 0.25f);
    outputGain_.SetGlide3ms();
    ComputeLags();
    return 0;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateTunerBlock(const KzBlockCreateArgs& args) {  // 0x1001a
    return KzNewBlock<KzTunerBlock>(args.host, args.inputs, args.outputs);
}
