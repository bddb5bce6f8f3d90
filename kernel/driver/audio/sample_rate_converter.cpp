#include "kernel/driver/audio/sample_rate_converter.h"

#include <cmath>
#include <cstring>

#include "kernel/driver/audio/pool_alloc.h"
#include "kernel/driver/audio/rate_prototype.h"
#include "kernel/engine/audio/input_converters.h"
#include "kernel/engine/audio/pcm_writer.h"
#include "kernel/engine/engine_message.h"

namespace {

constexpr float kDenormalGuard = 1e-15f;
// Four floats in one vector register (the compiler's vector extension): each lane's + and * is
// the scalar IEEE operation.
using Lanes = float __attribute__((vector_size(16)));
constexpr ULONG kDesignTag = KzPoolTag("KzSr");
constexpr ULONG kHistoryTag = KzPoolTag("KzSh");

// An output's phase, fraction and window start.
struct OutputAt {
    std::int32_t phase;
    float fraction;
    std::uint32_t start;
};

// The next output, its phase stepped past (`step` is the converter's StepPhase), and where that
// output has the next phase as its neighbouring one (the last phase has phase 0 one sample
// earlier), up to N - 1 outputs after it of which the same holds and that the block holds, each
// stepped past: the number of outputs in `run`. The sums of such a run can run as the lanes of
// vectors in one loop.
template <std::uint32_t N, typename Step>
std::uint32_t NextOutputs(std::int32_t& p, float& f, std::uint32_t& r, std::uint32_t& i,
                          std::uint32_t frames, std::int32_t lastPhase, Step step,
                          OutputAt (&run)[N]) {
    run[0] = {p, f, i};
    step(p, f, r, i);
    std::uint32_t count = 1;
    if (run[0].phase == lastPhase) {
        return count;
    }
    while (count < N && r <= frames && p != lastPhase) {
        run[count++] = {p, f, i};
        step(p, f, r, i);
    }
    return count;
}

// Four outputs' two phase sums of both channels, none of them at the last phase: each chain
// (left a, left b, right a, right b) runs as one vector across the four outputs, lane j doing
// output j's scalar steps in tap order (the guard added at every tap), so that the four vectors'
// adds overlap and a tap's loads serve four outputs. The samples come four taps at a time, a
// row of four per output turned into a column per tap; a tap's two phases come as a pair per
// output.
struct FourOutputSums {
    Lanes leftA;
    Lanes leftB;
    Lanes rightA;
    Lanes rightB;
};

// Out of line, so that its sixteen vector registers are its own.
__attribute__((noinline)) FourOutputSums SumFourOutputs(const float* table, const float* xl,
                                                        const float* xr, const OutputAt (&run)[4]) {
    using Pair = float __attribute__((vector_size(8)));
    constexpr std::uint32_t kTaps = KzSampleRateConverter::kTaps;
    constexpr std::uint32_t kPhases = KzSampleRateConverter::kPhases;
    static_assert(kTaps % 4 == 0, "the samples are taken four taps at a time");
    const Lanes guard = {kDenormalGuard, kDenormalGuard, kDenormalGuard, kDenormalGuard};
    // Kept in locals rather than the returned struct, which the compiler leaves in memory.
    Lanes leftA = guard;
    Lanes leftB = guard;
    Lanes rightA = guard;
    Lanes rightB = guard;
    const std::uint32_t start = run[0].start;
    if (run[1].phase == run[0].phase && run[2].phase == run[0].phase &&
        run[3].phase == run[0].phase && run[1].start == start + 1 && run[2].start == start + 2 &&
        run[3].start == start + 3) {
        // One phase over neighbouring windows (the rates are equal): a tap is the same for the
        // four outputs and its samples lie side by side.
        const float* h = table + run[0].phase;
        for (std::uint32_t k = 0; k < kTaps; ++k) {
            Pair taps;  // the phase and the next one at tap k
            std::memcpy(&taps, h + k * kPhases, sizeof taps);
            const Lanes a = __builtin_shufflevector(taps, taps, 0, 0, 0, 0);
            const Lanes b = __builtin_shufflevector(taps, taps, 1, 1, 1, 1);
            Lanes left;
            Lanes right;
            std::memcpy(&left, xl + start + k, sizeof left);
            std::memcpy(&right, xr + start + k, sizeof right);
            leftA += a * left + guard;
            leftB += b * left + guard;
            rightA += a * right + guard;
            rightB += b * right + guard;
        }
        return {leftA, leftB, rightA, rightB};
    }
    const auto columns = [](const float* x, const OutputAt(&at)[4], std::uint32_t k,
                            Lanes(&column)[4]) {
        Lanes rows[4];
        for (std::uint32_t j = 0; j < 4; ++j) {
            std::memcpy(&rows[j], x + at[j].start + k, sizeof(Lanes));
        }
        // A 4 x 4 transpose, as the blocks' KzTranspose4 (a layer the driver does not reach).
        const Lanes low01 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
        const Lanes low23 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
        const Lanes high01 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
        const Lanes high23 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
        column[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
        column[1] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
        column[2] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
        column[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
    };
    for (std::uint32_t k = 0; k < kTaps; k += 4) {
        Lanes left[4];
        Lanes right[4];
        columns(xl, run, k, left);
        columns(xr, run, k, right);
        for (std::uint32_t t = 0; t < 4; ++t) {
            Pair taps[4];  // each output's phase and the next one at tap k + t
            for (std::uint32_t j = 0; j < 4; ++j) {
                std::memcpy(&taps[j], table + run[j].phase + (k + t) * kPhases, sizeof(Pair));
            }
            const Lanes taps01 = __builtin_shufflevector(taps[0], taps[1], 0, 1, 2, 3);
            const Lanes taps23 = __builtin_shufflevector(taps[2], taps[3], 0, 1, 2, 3);
            const Lanes a = __builtin_shufflevector(taps01, taps23, 0, 2, 4, 6);
            const Lanes b = __builtin_shufflevector(taps01, taps23, 1, 3, 5, 7);
            leftA += a * left[t] + guard;
            leftB += b * left[t] + guard;
            rightA += a * right[t] + guard;
            rightB += b * right[t] + guard;
        }
    }
    return {leftA, leftB, rightA, rightB};
}

bool KindFromBits(std::uint32_t bits, std::uint32_t* kind) {
    switch (bits) {
        case 16:
            *kind = KzSampleRateConverter::kKindPcm16;
            return true;
        case 24:
            *kind = KzSampleRateConverter::kKindPcm24;
            return true;
        case 32:
            *kind = KzSampleRateConverter::kKindFloat;
            return true;
        default:
            return false;
    }
}

bool RateAccepted(float rate) {
    return KzIsAcceptableFloat(rate) && rate >= KzSampleRateConverter::kMinRate &&
           rate <= KzSampleRateConverter::kMaxRate;
}

std::uint32_t SampleBytes(std::uint32_t kind) {
    return kind == KzSampleRateConverter::kKindPcm16   ? 2
           : kind == KzSampleRateConverter::kKindPcm24 ? 3
                                                       : 4;
}

float ReadSample(std::uint32_t kind, const std::uint8_t* p) {
    switch (kind) {
        case KzSampleRateConverter::kKindPcm16:
            return KzPcm16ToFloat(p);
        case KzSampleRateConverter::kKindPcm24:
            return KzPcm24ToFloat(p);
        default:
            return KzLoadFloat(p);
    }
}

// Output frames, collected as floats and written in the output kind a chunk at a time: the PCM
// kinds through the engine's stereo writer with both signs 1 (four frames to a vector, each
// sample as KzFloatToPcm16 or KzFloatToPcm24 converts it alone), floats as they are.
class StereoOutput {
  public:
    StereoOutput(std::uint32_t kind, std::uint8_t* out)
        : out_(out),
          frameBytes_(2 * SampleBytes(kind)),
          float_(kind == KzSampleRateConverter::kKindFloat) {
        writer_.kind =
            kind == KzSampleRateConverter::kKindPcm16 ? KZ_PCM_STEREO16 : KZ_PCM_STEREO24;
    }

    void Add(float left, float right) {
        left_[pending_] = left;
        right_[pending_] = right;
        if (++pending_ == kChunk) {
            Flush();
        }
    }

    void Flush() {
        if (float_) {
            for (std::uint32_t k = 0; k < pending_; ++k) {
                std::memcpy(out_ + static_cast<std::size_t>(k) * frameBytes_, &left_[k],
                            sizeof(float));
                std::memcpy(out_ + static_cast<std::size_t>(k) * frameBytes_ + sizeof(float),
                            &right_[k], sizeof(float));
            }
        } else {
            KzWritePcmStereo(&writer_, left_, right_, out_, pending_);
        }
        out_ += static_cast<std::size_t>(pending_) * frameBytes_;
        pending_ = 0;
    }

  private:
    static constexpr std::uint32_t kChunk = 64;
    float left_[kChunk];
    float right_[kChunk];
    std::uint32_t pending_ = 0;
    std::uint8_t* out_;
    std::uint32_t frameBytes_;
    bool float_;
    KzOutputWriter writer_;
};

}  // namespace

KzSampleRateConverter::KzSampleRateConverter(std::uint32_t channels)
    : channels_(channels == kOneChannel ? kOneChannel : kStereo) {
    Reset();
}

KzSampleRateConverter::KzSampleRateConverter(float* left, float* right)
    : channel_{left, right}, historyFromPool_(false) {
    Reset();
}

KzSampleRateConverter::~KzSampleRateConverter() {
    if (!historyFromPool_) {
        return;
    }
    for (float*& channel : channel_) {
        if (channel != nullptr) {
            ExFreePoolWithTag(channel, kHistoryTag);
            channel = nullptr;
        }
    }
}

bool KzSampleRateConverter::AllocateHistory() {
    for (std::uint32_t ch = 0; ch < channels_; ++ch) {
        if (channel_[ch] == nullptr) {
            channel_[ch] = static_cast<float*>(ExAllocatePoolWithTag(
                NonPagedPool, sizeof(float) * kChannelBufferSize, kHistoryTag));
            if (channel_[ch] == nullptr) {
                return false;
            }
        }
    }
    return true;
}

void KzSampleRateConverter::ReachHistory(std::uint32_t frames) {
    // A block's input ends before kHistory + 1 + frames; the history kept for the next block
    // reaches at most 36 entries past it (the last step of a down-conversion by 36 moves the
    // read position on by up to 37 inputs), inside the 64 entries of room behind a block.
    const std::uint32_t reach = kHistory + frames + 64;
    if (reach <= reached_) {
        return;
    }
    for (std::uint32_t ch = 0; ch < channels_; ++ch) {
        float* channel = channel_[ch];
        for (std::uint32_t k = reached_; k < reach; ++k) {
            channel[k] = kDenormalGuard;
        }
    }
    reached_ = reach;
}

bool KzSampleRateConverter::Accepts(const KzEngineFormat* inFormat,
                                    const KzEngineFormat* outFormat) {
    std::uint32_t kind = 0;
    if (inFormat == nullptr || outFormat == nullptr || !RateAccepted(inFormat->rate) ||
        !RateAccepted(outFormat->rate) || !KindFromBits(inFormat->bits, &kind) ||
        !KindFromBits(outFormat->bits, &kind)) {
        return false;
    }
    const float step = inFormat->rate * static_cast<float>(kPhases) / outFormat->rate;
    // At least one phase per output (up-conversion by 36 at most); at most 36 input samples
    // per output (down-conversion by 36 at most).
    return step >= 1.0f && step <= static_cast<float>(kPhases * kPhases);
}

bool KzSampleRateConverter::Init(const KzEngineFormat* inFormat, const KzEngineFormat* outFormat) {
    if (!Accepts(inFormat, outFormat)) {
        // A refused configuration keeps the table, rates and steps in force.
        Reset();
        return false;
    }
    std::uint32_t inKind = 0;
    std::uint32_t outKind = 0;
    KindFromBits(inFormat->bits, &inKind);
    KindFromBits(outFormat->bits, &outKind);
    const float step = inFormat->rate * static_cast<float>(kPhases) / outFormat->rate;
    if (!AllocateHistory()) {
        return false;
    }

    const float inRate = inFormat->rate;
    const float outRate = outFormat->rate;
    const float lower = inRate < outRate ? inRate : outRate;
    const float c = lower * 0.5f * 2.0f / (inRate * static_cast<float>(kPhases));
    if (const float* shared = KzSharedRatePrototype(c)) {
        std::memcpy(table_, shared, sizeof(table_));
    } else {
        // The design works on a scratch table so that a failure leaves the current one intact.
        auto* design = static_cast<float*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(float) * kTableSize, kDesignTag));
        if (design == nullptr) {
            return false;
        }
        KzDesignRatePrototype(c, design);
        std::memcpy(table_, design, sizeof(table_));
        ExFreePoolWithTag(design, kDesignTag);
    }

    inKind_ = inKind;
    outKind_ = outKind;
    inRate_ = inRate;
    outRate_ = outRate;
    intStep_ = static_cast<std::int32_t>(step);
    fracStep_ = step - static_cast<float>(intStep_);
    cutoff_ = c;
    configured_ = true;
    Reset();
    return true;
}

bool KzSampleRateConverter::InitLike(const KzSampleRateConverter& source) {
    if (!source.configured_ || !AllocateHistory()) {
        return false;
    }
    std::memcpy(table_, source.table_, sizeof(table_));
    inKind_ = source.inKind_;
    outKind_ = source.outKind_;
    inRate_ = source.inRate_;
    outRate_ = source.outRate_;
    intStep_ = source.intStep_;
    fracStep_ = source.fracStep_;
    cutoff_ = source.cutoff_;
    configured_ = true;
    Reset();
    return true;
}

void KzSampleRateConverter::Reset() {
    phase_ = 18;
    readPos_ = 19;
    fraction_ = kDenormalGuard;
    // Every history entry is the guard value again; ReachHistory writes it where it is read.
    reached_ = 0;
}

std::uint32_t KzSampleRateConverter::CountOutputs(std::uint32_t frames) const {
    std::int32_t p = phase_;
    float f = fraction_;
    std::uint32_t r = readPos_;
    std::uint32_t i = 1;  // the window start, which only the filter needs
    std::uint32_t count = 0;
    while (r <= frames && count <= kMaxBlockFrames) {
        ++count;
        StepPhase(p, f, r, i);
    }
    return count;
}

bool KzSampleRateConverter::AcceptBlock(const void* input, std::uint32_t frames, const void* output,
                                        std::uint32_t capacity, std::uint32_t* outputs) const {
    if (!configured_ || output == nullptr || (input == nullptr && frames != 0)) {
        return false;
    }
    if (frames > kMaxBlockFrames ||
        static_cast<double>(frames) * outRate_ / inRate_ > static_cast<double>(kMaxBlockFrames)) {
        return false;
    }
    const std::uint32_t count = CountOutputs(frames);
    if (count > kMaxBlockFrames || count > capacity) {
        return false;
    }
    *outputs = count;
    return true;
}

void KzSampleRateConverter::StepPhase(std::int32_t& p, float& f, std::uint32_t& r,
                                      std::uint32_t& i) const {
    f = f - fracStep_;
    if (f < 0.0f) {
        p = p - 1;
        f = f + 1.0f;
    }
    p = p - intStep_;
    while (p < 0) {
        p = p + static_cast<std::int32_t>(kPhases);
        ++r;
        ++i;
    }
}

std::uint32_t KzSampleRateConverter::FilterStereo(std::uint32_t frames, std::uint8_t* out) {
    constexpr auto kLast = static_cast<std::int32_t>(kPhases) - 1;
    std::int32_t p = phase_;
    float f = fraction_;
    std::uint32_t r = readPos_;
    std::uint32_t i = 1;  // window start of the first output of a block
    std::uint32_t n = 0;
    const float* xl = channel_[0];
    const float* xr = channel_[1];
    const Lanes guard = {kDenormalGuard, kDenormalGuard, kDenormalGuard, kDenormalGuard};
    StereoOutput output(outKind_, out);
    const auto write = [&](Lanes sums, float fraction) {
        output.Add((1.0f - fraction) * sums[0] + fraction * sums[1],
                   (1.0f - fraction) * sums[2] + fraction * sums[3]);
        ++n;
    };
    const auto step = [this](std::int32_t& sp, float& sf, std::uint32_t& sr, std::uint32_t& si) {
        StepPhase(sp, sf, sr, si);
    };
    while (r <= frames) {
        // The two phases' sums of both channels are four independent chains, each summed in tap
        // order. Where the neighbouring phase is the next one (all but the last phase), its tap
        // lies beside this phase's in the table. Four such outputs in a row run their chains as
        // vectors across the outputs (SumFourOutputs). Otherwise an output's four chains run as
        // the lanes of one vector (left a, left b, right a, right b), each lane doing the scalar
        // steps, and a pair of such outputs runs its two vectors in one loop, so that the chains
        // of both overlap: one vector's chain alone holds the loop to an add's latency per tap.
        OutputAt run[4];
        const std::uint32_t count = NextOutputs(p, f, r, i, frames, kLast, step, run);
        if (count == 4) {
            const FourOutputSums sums = SumFourOutputs(table_, xl, xr, run);
            for (std::uint32_t j = 0; j < 4; ++j) {
                write(Lanes{sums.leftA[j], sums.leftB[j], sums.rightA[j], sums.rightB[j]},
                      run[j].fraction);
            }
            continue;
        }
        std::uint32_t done = 0;
        if (count >= 2) {
            const OutputAt& first = run[0];
            const OutputAt& second = run[1];
            const float* h0 = table_ + first.phase;
            const float* h1 = table_ + second.phase;
            const std::uint32_t i0 = first.start;
            const std::uint32_t i1 = second.start;
            Lanes sums0 = guard;
            Lanes sums1 = guard;
            for (std::uint32_t k = 0; k < kTaps; ++k) {
                float taps0[2];
                float taps1[2];
                std::memcpy(taps0, h0 + k * kPhases, sizeof taps0);  // phases first and first + 1
                std::memcpy(taps1, h1 + k * kPhases, sizeof taps1);  // phases second and second + 1
                const Lanes t0 = {taps0[0], taps0[1], taps0[0], taps0[1]};
                const Lanes t1 = {taps1[0], taps1[1], taps1[0], taps1[1]};
                const Lanes x0 = {xl[i0 + k], xl[i0 + k], xr[i0 + k], xr[i0 + k]};
                const Lanes x1 = {xl[i1 + k], xl[i1 + k], xr[i1 + k], xr[i1 + k]};
                sums0 += t0 * x0 + guard;
                sums1 += t1 * x1 + guard;
            }
            write(sums0, first.fraction);
            write(sums1, second.fraction);
            done = 2;
        }
        if (done == count) {
            continue;
        }
        const OutputAt& first = run[done];
        const std::int32_t p0 = first.phase;
        const float f0 = first.fraction;
        const std::uint32_t i0 = first.start;
        if (p0 != kLast) {
            const float* ha = table_ + p0;
            Lanes sums = guard;
            for (std::uint32_t k = 0; k < kTaps; ++k) {
                float taps[2];
                std::memcpy(taps, ha + k * kPhases, sizeof taps);  // phases p0 and p0 + 1
                const Lanes t = {taps[0], taps[1], taps[0], taps[1]};
                const Lanes x = {xl[i0 + k], xl[i0 + k], xr[i0 + k], xr[i0 + k]};
                sums += t * x + guard;
            }
            write(sums, f0);
            continue;
        }
        // Neighbouring phase: phase 0 one sample earlier.
        const float* ha = table_ + p0;
        const float* hb = table_;
        const std::uint32_t j = i0 - 1;
        float al = kDenormalGuard;
        float bl = kDenormalGuard;
        float ar = kDenormalGuard;
        float br = kDenormalGuard;
        for (std::uint32_t k = 0; k < kTaps; ++k) {
            const float ta = ha[k * kPhases];
            const float tb = hb[k * kPhases];
            al += ta * xl[i0 + k] + kDenormalGuard;
            bl += tb * xl[j + k] + kDenormalGuard;
            ar += ta * xr[i0 + k] + kDenormalGuard;
            br += tb * xr[j + k] + kDenormalGuard;
        }
        write(Lanes{al, bl, ar, br}, f0);
    }
    output.Flush();
    phase_ = p;
    fraction_ = f;
    readPos_ = r;  // FinishBlock makes it relative to the next block
    return n;
}

std::uint32_t KzSampleRateConverter::FilterMono(std::uint32_t frames, float* out) {
    constexpr auto kLast = static_cast<std::int32_t>(kPhases) - 1;
    std::int32_t p = phase_;
    float f = fraction_;
    std::uint32_t r = readPos_;
    std::uint32_t i = 1;  // window start of the first output of a block
    std::uint32_t n = 0;
    const float* x = channel_[0];
    const auto step = [this](std::int32_t& sp, float& sf, std::uint32_t& sr, std::uint32_t& si) {
        StepPhase(sp, sf, sr, si);
    };
    while (r <= frames) {
        OutputAt run[2];
        const OutputAt& first = run[0];
        const OutputAt& second = run[1];
        if (NextOutputs(p, f, r, i, frames, kLast, step, run) == 2) {
            // Two outputs whose neighbouring phases are the next ones: their two sums each run
            // as the lanes of one vector (first a, first b, second a, second b), each lane doing
            // the scalar steps in tap order.
            const Lanes guard = {kDenormalGuard, kDenormalGuard, kDenormalGuard, kDenormalGuard};
            Lanes sums = guard;
            for (std::uint32_t k = 0; k < kTaps; ++k) {
                float taps[4];
                std::memcpy(taps, table_ + first.phase + k * kPhases, 2 * sizeof(float));
                std::memcpy(taps + 2, table_ + second.phase + k * kPhases, 2 * sizeof(float));
                const Lanes t = {taps[0], taps[1], taps[2], taps[3]};
                const Lanes v = {x[first.start + k], x[first.start + k], x[second.start + k],
                                 x[second.start + k]};
                sums += t * v;
            }
            out[n] = (1.0f - first.fraction) * sums[0] + first.fraction * sums[1];
            out[n + 1] = (1.0f - second.fraction) * sums[2] + second.fraction * sums[3];
            n += 2;
            continue;
        }
        const std::int32_t p0 = first.phase;
        const float f0 = first.fraction;
        const std::uint32_t i0 = first.start;
        // One output. Neighbouring phase: p + 1, or phase 0 one sample earlier after the last.
        const std::uint32_t pb = p0 == kLast ? 0 : static_cast<std::uint32_t>(p0) + 1;
        const std::uint32_t j = p0 == kLast ? i0 - 1 : i0;
        const float* ha = table_ + p0;
        const float* hb = table_ + pb;
        float a = kDenormalGuard;
        float b = kDenormalGuard;
        for (std::uint32_t k = 0; k < kTaps; ++k) {
            a += ha[k * kPhases] * x[i0 + k];
            b += hb[k * kPhases] * x[j + k];
        }
        out[n] = (1.0f - f0) * a + f0 * b;
        ++n;
    }
    phase_ = p;
    fraction_ = f;
    readPos_ = r;  // FinishBlock makes it relative to the next block
    return n;
}

void KzSampleRateConverter::FinishBlock(std::uint32_t frames, std::uint32_t oldRead,
                                        std::uint32_t outputs) {
    const std::uint32_t endRead = readPos_;
    readPos_ = endRead - frames;
    if (outputs != 0) {
        // The window start after the last output is index endRead - oldRead + 1; the history of
        // the next block starts one sample earlier (the neighbouring phase may reach back one).
        const std::uint32_t from = endRead - oldRead;
        for (std::uint32_t ch = 0; ch < channels_; ++ch) {
            std::memmove(channel_[ch], channel_[ch] + from, sizeof(float) * kHistory);
        }
    }
}

bool KzSampleRateConverter::ProcessFloat(const float* input, std::uint32_t frames, float* output,
                                         std::uint32_t outCapacity, std::uint32_t* outFrames) {
    std::uint32_t expected = 0;
    if (outFrames == nullptr || !AcceptBlock(input, frames, output, outCapacity, &expected)) {
        return false;
    }
    ReachHistory(frames);
    const std::uint32_t oldRead = readPos_;
    if (frames != 0) {
        std::memcpy(channel_[0] + (kHistory + 1 - oldRead), input, sizeof(float) * frames);
    }
    const std::uint32_t n = FilterMono(frames, output);
    FinishBlock(frames, oldRead, n);
    *outFrames = n;
    return true;
}

bool KzSampleRateConverter::ProcessInterleaved(const std::uint8_t* input, std::uint32_t frames,
                                               std::uint8_t* output,
                                               std::uint32_t outCapacityFrames,
                                               std::uint32_t* outFrames) {
    std::uint32_t expected = 0;
    if (channels_ != kStereo || outFrames == nullptr ||
        !AcceptBlock(input, frames, output, outCapacityFrames, &expected)) {
        return false;
    }
    ReachHistory(frames);
    const std::uint32_t oldRead = readPos_;
    const std::uint32_t inBytes = SampleBytes(inKind_);
    float* left = channel_[0] + (kHistory + 1 - oldRead);
    float* right = channel_[1] + (kHistory + 1 - oldRead);
    for (std::uint32_t k = 0; k < frames; ++k) {
        const std::uint8_t* frame = input + static_cast<std::size_t>(k) * 2 * inBytes;
        left[k] = ReadSample(inKind_, frame);
        right[k] = ReadSample(inKind_, frame + inBytes);
    }
    const std::uint32_t n = FilterStereo(frames, output);
    FinishBlock(frames, oldRead, n);
    *outFrames = n;
    return true;
}
