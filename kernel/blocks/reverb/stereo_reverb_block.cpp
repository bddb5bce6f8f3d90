#include "kernel/blocks/reverb/stereo_reverb_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/blocks/common/sanitize_span.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// The seven-tap interpolation kernel, k0 to k6.
constexpr float kKernel[7] = {0.0715f, 0.2377f, 0.4313f, 0.519f, 0.4313f, 0.2377f, 0.0715f};

}  // namespace

KzStereoReverbBlock::KzStereoReverbBlock(const KzEngineContext* host, float* const* inputs,
                                         float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    filterA_.SetHost(host);
    filterB_.SetHost(host);
    fade_.SetHost(host);
    fade_.SetTarget(1.0f);
    fade_.SetTimeConstant(kFadeSeconds, 4.0f);
    for (std::uint32_t t = 0; t < kTanks; ++t) {
        damping_[t].SetHost(host);
        damping_[t].SetFrequency(kDampingSmoothing);
        damping_[t].SetTarget(KZ_ANTI_DENORMAL);
        wet_[t].Start3ms(host, kDefaultWet);
        tanks_[t].delay.SetHost(host);
        tanks_[t].delay.SetFrequency(kDelaySmoothing);
        tanks_[t].SizeLines(host, Rate(), false);
    }
    Update();
    built_ = true;
}

void KzStereoReverbBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    filterA_.SetHost(ctx);
    filterB_.SetHost(ctx);
    fade_.SetHost(ctx);
    for (std::uint32_t t = 0; t < kTanks; ++t) {
        damping_[t].SetHost(ctx);
        wet_[t].SetHost(ctx);
        tanks_[t].delay.SetHost(ctx);
    }
}

void KzStereoReverbBlock::Reset() {
    filterA_.Reset();
    filterB_.Reset();
    fade_.state = KZ_ANTI_DENORMAL;
    carry_ = 0;
    KzFillSpan(input_, KZ_ANTI_DENORMAL);
    t_ = w_ = v_ = v1_ = u_ = u1_ = KZ_ANTI_DENORMAL;
    for (std::uint32_t t = 0; t < kTanks; ++t) {
        wet_[t].state = KZ_ANTI_DENORMAL;
        damping_[t].state = damping_[t].target;
        tanks_[t].delay.state = tanks_[t].delay.target;
        tanks_[t].Clear();
    }
    KzFillSpan(staging_, KZ_ANTI_DENORMAL);
    KzFillSpan(mix_, KZ_ANTI_DENORMAL);
}

std::uint32_t KzStereoReverbBlock::Update() {
    if (host != nullptr) {
        filterA_.Update();
        filterB_.Update();
    }
    const float rate = Rate();
    for (std::uint32_t t = 0; t < kTanks; ++t) {
        KzReverbTank& tank = tanks_[t];
        wet_[t].SetGlide3ms();
        damping_[t].Update();
        tank.delay.Update();
        if (built_) {
            tank.SizeLines(host, rate, true);
        }
        tank.delay.SetTarget(rate * 0.5f * tank.delaySeconds);
        tank.DesignSections(rate);
    }
    Reset();
    return 0;
}

std::uint32_t KzStereoReverbBlock::Sanitize() {
    std::uint32_t replaced = KzSanitizeSpan(input_, KZ_ANTI_DENORMAL) +
                             KzSanitizeSpan(staging_, KZ_ANTI_DENORMAL) +
                             KzSanitizeSpan(mix_, KZ_ANTI_DENORMAL);
    for (float* v : {&t_, &w_, &v_, &v1_, &u_, &u1_}) {
        replaced += KzSanitizeValue(*v, KZ_ANTI_DENORMAL);
    }
    replaced += fade_.Sanitize() + filterA_.Sanitize() + filterB_.Sanitize();
    for (std::uint32_t t = 0; t < kTanks; ++t) {
        replaced += tanks_[t].Sanitize() + damping_[t].Sanitize() + wet_[t].Sanitize() +
                    KzSanitizeValue(wantedDecay_[t], 0.0f) +
                    KzSanitizeValue(wantedDamping_[t], 0.0f);
    }
    return replaced;
}

// ---- Parameters ----

std::uint32_t KzStereoReverbBlock::SetPrototypeA(const KzParamArg& arg) {
    tanks_[arg.part].protoA = arg.value;
    tanks_[arg.part].DesignSections(Rate());
    return KZ_ENGINE_OK;
}

std::uint32_t KzStereoReverbBlock::SetPrototypeB(const KzParamArg& arg) {
    tanks_[arg.part].protoB = arg.value;
    tanks_[arg.part].DesignSections(Rate());
    return KZ_ENGINE_OK;
}

std::uint32_t KzStereoReverbBlock::SetDelay(const KzParamArg& arg) {
    KzReverbTank& tank = tanks_[arg.part];
    tank.delaySeconds = arg.value;
    tank.delay.SetTarget(Rate() * 0.5f * arg.value);
    return KZ_ENGINE_OK;
}

std::uint32_t KzStereoReverbBlock::SetDecayTime(const KzParamArg& arg) {
    KzReverbTank& tank = tanks_[arg.part];
    wantedDecay_[arg.part] =
        std::exp(-kLn1000 * (tank.allpassSeconds + tank.delaySeconds) / arg.value);
    return ApplyDecayAndDamping(arg.part);
}

std::uint32_t KzStereoReverbBlock::SetAllpassGain(const KzParamArg& arg) {
    if (!(std::fabs(arg.value) <= 1.0f)) {
        return KZ_ENGINE_ERR_BAD_VALUE;  // a Schroeder allpass with |g| > 1 grows in its line
    }
    tanks_[arg.part].allpass.gain = arg.value;
    return KZ_ENGINE_OK;
}

std::uint32_t KzStereoReverbBlock::SetAllpassSeconds(const KzParamArg& arg) {
    KzReverbTank& tank = tanks_[arg.part];
    tank.allpassSeconds = arg.value;
    tank.ResizeAllpass(host, Rate(), built_);
    return KZ_ENGINE_OK;
}

std::uint32_t KzStereoReverbBlock::SetDamping(const KzParamArg& arg) {
    wantedDamping_[arg.part] = 1.0f - std::pow(10.0f, arg.value / 20.0f);
    return ApplyDecayAndDamping(arg.part);
}

std::uint32_t KzStereoReverbBlock::ApplyDecayAndDamping(std::uint32_t t) {
    if (!(KzReverbTank::LoopGain(wantedDecay_[t], wantedDamping_[t]) < 1.0)) {
        return KZ_ENGINE_ERR_BAD_VALUE;  // the loop keeps the last pair under which it decays
    }
    tanks_[t].decay = wantedDecay_[t];
    damping_[t].SetTarget(wantedDamping_[t]);
    return KZ_ENGINE_OK;
}

std::uint32_t KzStereoReverbBlock::SetWet(const KzParamArg& arg) {
    wet_[arg.index].SetTarget(std::pow(10.0f, arg.value / 20.0f));
    return KZ_ENGINE_OK;
}

const KzParamTable* KzStereoReverbBlock::Params() const {
    static constexpr KzParamRow kTankRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzStereoReverbBlock::SetPrototypeA>},
        {.id = 2, .apply = &KzParamCall<&KzStereoReverbBlock::SetPrototypeB>},
        {.id = 3, .apply = &KzParamCall<&KzStereoReverbBlock::SetDelay>},
        {.id = 4, .apply = &KzParamCall<&KzStereoReverbBlock::SetDecayTime>},
        {.id = 5, .apply = &KzParamCall<&KzStereoReverbBlock::SetAllpassGain>},
        {.id = 6, .apply = &KzParamCall<&KzStereoReverbBlock::SetAllpassSeconds>},
        {.id = 7, .apply = &KzParamCall<&KzStereoReverbBlock::SetDamping>},
    };
    static constexpr KzParamTable kTankTable =
        KzParamTableFrom(kTankRows, {.unknown = KZ_ENGINE_ERR_BAD_VALUE});

    static constexpr KzParamRow kWetRows[] = {
        {.id = 1, .count = 2, .apply = &KzParamCall<&KzStereoReverbBlock::SetWet>},
        {.id = 64, .count = 2, .apply = &KzParamCall<&KzStereoReverbBlock::SetWet>},
    };
    static constexpr KzParamTable kWetTable = KzParamTableFrom(kWetRows);
    static constexpr KzParamRow kRows[] = {
        {.id = 0, .count = 3, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        KzParamSectionRow(3, &KzParamSubTable<&kTankTable>).Count(2),
        KzParamSectionRow(5, &KzParamSubTable<&kWetTable>),
        {.id = 6, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        KzParamSectionRow(7, &KzParamForward<&KzStereoReverbBlock::filterA_>),
        KzParamSectionRow(8, &KzParamForward<&KzStereoReverbBlock::filterB_>),
        {.id = 9, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        {.id = 10,
         .count = KZ_PARAM_FROM_HERE,
         .sections = true,
         .apply = &KzParamAnswer<KZ_ENGINE_ERR_UNSUPPORTED>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

// ---- Processing ----

KzStereoReverbDecimator KzStereoReverbBlock::StartDecimator(std::uint32_t frames, float* halfRate,
                                                            float* const (&steps)[kSmoothers]) {
    const float* src = in[0];
    float* waiting = input_ + carry_;
    if (src != nullptr) {
        std::memcpy(waiting, src, frames * sizeof(float));
    } else {
        std::fill_n(waiting, frames, 0.0f);
    }
    KzStereoReverbDecimator d{.input = input_,
                              .halfRate = halfRate,
                              .steps = {steps[0], steps[1], steps[2], steps[3]},
                              .t = t_,
                              .w = w_,
                              .v = v_,
                              .v1 = v1_,
                              .u = u_,
                              .u1 = u1_,
                              .fade = fade_.state,
                              .fadeCoefficient = fade_.coefficient,
                              .fadeIncrement = fade_.increment,
                              .state = {},
                              .coefficient = {},
                              .increment = {}};
    // The damping and wet smoothers, independent of the branches and of each other.
    const KzParamSmoother* const smoothers[kSmoothers] = {&damping_[0], &damping_[1], &wet_[0],
                                                          &wet_[1]};
    for (std::uint32_t i = 0; i < kSmoothers; ++i) {
        d.state[i] = smoothers[i]->state;
        d.coefficient[i] = smoothers[i]->coefficient;
        d.increment[i] = smoothers[i]->increment;
    }
    return d;
}

void KzStereoReverbBlock::FinishDecimator(const KzStereoReverbDecimator& d) {
    t_ = d.t, w_ = d.w, v_ = d.v, v1_ = d.v1, u_ = d.u, u1_ = d.u1;
    fade_.state = d.fade;
    KzParamSmoother* const smoothers[kSmoothers] = {&damping_[0], &damping_[1], &wet_[0], &wet_[1]};
    for (std::uint32_t i = 0; i < kSmoothers; ++i) {
        smoothers[i]->state = d.state[i];
    }
}

void KzStereoReverbBlock::Interpolate(std::uint32_t m, bool carriedAtEntry, std::uint32_t frames,
                                      float* dst) {
    // s_j = mix_[3 + j]; mix_[0..2] hold the last three values of the previous call.
    float* staged = carriedAtEntry ? staging_ : staging_ + 1;
    // Four k at a time (each sample's sum in its own order), their two samples interleaved.
    std::uint32_t k = 0;
    for (; k + 4 <= m; k += 4) {
        const KzFloat4 s3 = KzLoad<KzFloat4>(mix_ + k);
        const KzFloat4 s2 = KzLoad<KzFloat4>(mix_ + k + 1);
        const KzFloat4 s1 = KzLoad<KzFloat4>(mix_ + k + 2);
        const KzFloat4 s0 = KzLoad<KzFloat4>(mix_ + k + 3);
        const KzFloat4 even = kKernel[1] * s3 + kKernel[3] * s2 + kKernel[5] * s1;
        const KzFloat4 odd = kKernel[0] * s3 + kKernel[2] * s2 + kKernel[4] * s1 + kKernel[6] * s0;
        KzStore(staged + 2 * k, __builtin_shufflevector(even, odd, 0, 4, 1, 5));
        KzStore(staged + 2 * k + 4, __builtin_shufflevector(even, odd, 2, 6, 3, 7));
    }
    for (; k < m; ++k) {
        const float s3 = mix_[k];
        const float s2 = mix_[k + 1];
        const float s1 = mix_[k + 2];
        const float s0 = mix_[k + 3];
        staged[2 * k] = kKernel[1] * s3 + kKernel[3] * s2 + kKernel[5] * s1;
        staged[2 * k + 1] = kKernel[0] * s3 + kKernel[2] * s2 + kKernel[4] * s1 + kKernel[6] * s0;
    }
    std::memcpy(dst, staging_, frames * sizeof(float));
    staging_[0] = staging_[frames];
    mix_[0] = mix_[m];
    mix_[1] = mix_[m + 1];
    mix_[2] = mix_[m + 2];
}

bool KzStereoReverbBlock::Bound() const {
    for (std::uint32_t k = 0; k < 5; ++k) {
        if (out[k] == nullptr) {
            return false;
        }
    }
    return true;
}

void KzStereoReverbBlock::RunToSections(std::uint32_t frames, float* full) {
    float* tank1 = out[3];
    float* tank2 = out[4];
    filterA_.Design();
    filterB_.Design();

    const bool carriedAtEntry = carry_ == 1;
    const std::uint32_t total = carry_ + frames;
    std::uint32_t m = frames >> 1;
    carry_ += frames & 1u;
    if (carry_ == 2) {
        carry_ = 0;
        ++m;
    }
    // The damping and wet smoothers step in the decimator's frames, their recursions beside
    // its (same values); both tanks run their frames in one call, which runs the decimator's
    // frames beside their sections where it can.
    float halfRate[kMaxHalfFrames];
    float j[kTanks][kMaxHalfFrames];
    float wet[kTanks][kMaxHalfFrames];
    float* const steps[kSmoothers] = {j[0], j[1], wet[0], wet[1]};
    KzStereoReverbDecimator decimator = StartDecimator(frames, halfRate, steps);
    float tankOut[kTanks][kMaxHalfFrames];
    KzReverbTank::RunPairFed(tanks_, decimator, halfRate, {j[0], j[1]}, {tankOut[0], tankOut[1]},
                             m);
    FinishDecimator(decimator);
    if (carry_ == 1) {
        input_[0] = input_[total - 1];  // the odd sample waits for its partner
    }
    std::memcpy(tank1, tankOut[0], m * sizeof(float));
    std::memcpy(tank2, tankOut[1], m * sizeof(float));
    float* mix = mix_ + 3;
    KzForEachLane(m, [&](auto lane, std::uint32_t k) {
        using V = decltype(lane);
        const V ad = KzSplat<V>(KZ_ANTI_DENORMAL);
        KzStore(mix + k, (KzLoad<V>(tankOut[0] + k) + ad) * KzLoad<V>(wet[0] + k) +
                             (KzLoad<V>(tankOut[1] + k) + ad) * KzLoad<V>(wet[1] + k));
    });
    Interpolate(m, carriedAtEntry, frames, full);
}

void KzStereoReverbBlock::RunSections(const float* full, std::uint32_t frames) {
    // The two sections in step over the block (B one sample behind A: the same samples as one
    // after the other, their latencies overlapped), then the copy.
    KzBiquadSection* const sections[] = {&filterA_, &filterB_};
    KzBiquadSection::ProcessCascade(sections, full, out[0], frames);
    if (out[1] != out[0]) {
        std::memmove(out[1], out[0], frames * sizeof(float));
    }
}

void KzStereoReverbBlock::Process(std::uint32_t frames) {
    if (!Bound()) {
        return;
    }
    if (frames > KZ_BLOCK_FRAMES) {
        frames = KZ_BLOCK_FRAMES;
    }
    RunToSections(frames, out[2]);
    RunSections(out[2], frames);
}

// ---- Pair loop ----

namespace {

// Two blocks' output sections (A then B of each) in the four lanes of one vector: lanes 0 and 1
// hold the first block's sections, lanes 2 and 3 the second's. Each lane does
// KzSecondOrderWords::Step's arithmetic on the samples KzRunSectionsInStep gives its section
// (the second section one sample behind the first), so each block gets the bits of its own run
// while the two recursions share one chain of vector operations.
struct SectionPairLanes {
    KzFloat4 b0, b1, b2, f1, f2, s1, s2;
    KzFloat4 y{};

    explicit SectionPairLanes(KzBiquadSection* const (&sections)[4]) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            const KzSecondOrderWords& w = sections[k]->Words();
            b0[k] = w.b0;
            b1[k] = w.b1;
            b2[k] = w.b2;
            f1[k] = w.f1;
            f2[k] = w.f2;
            s1[k] = w.s1;
            s2[k] = w.s2;
        }
    }

    // Every coefficient and state finite: then every NaN a step makes is the processor's one
    // default NaN, and the order the compiled code gives a sum's operands cannot show.
    bool Finite() const {
        const KzFloat4 all = b0 + b1 + b2 + f1 + f2 + s1 + s2;
        const KzFloat4 zero = all - all;
        return zero[0] == 0.0f && zero[1] == 0.0f && zero[2] == 0.0f && zero[3] == 0.0f;
    }

    // One step: the first sections take a and b, the second ones what the first gave before;
    // only the lanes in `active` keep their new state.
    template <bool kMasked>
    [[gnu::always_inline]] void Step(float a, float b, KzInt4 active) {
        const KzFloat4 x = __builtin_shufflevector(y, KzFloat4{a, 0.0f, b, 0.0f}, 4, 0, 6, 2);
        const KzFloat4 ad = KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
        const KzFloat4 next = b0 * x + s1 + ad;
        const KzFloat4 n1 = f1 * next + b1 * x + s2 + ad;
        const KzFloat4 n2 = f2 * next + b2 * x;
        if constexpr (kMasked) {
            s1 = active ? n1 : s1;
            s2 = active ? n2 : s2;
        } else {
            s1 = n1;
            s2 = n2;
        }
        y = next;
    }

    void Store(KzBiquadSection* const (&sections)[4]) const {
        for (std::uint32_t k = 0; k < 4; ++k) {
            KzSecondOrderWords w = sections[k]->Words();
            w.s1 = s1[k];
            w.s2 = s2[k];
            sections[k]->StoreState(w);
        }
    }
};

// Both cascades over n samples: step t runs the first sections on sample t and the second on
// t - 1; the first step and the last hold a sample in one section of each pair only.
[[gnu::noinline]] void RunSectionPair(SectionPairLanes& l, const float* inA, const float* inB,
                                      float* outA, float* outB, std::uint32_t n) {
    if (n == 0) {
        return;
    }
    l.Step<true>(inA[0], inB[0], KzInt4{-1, 0, -1, 0});
    for (std::uint32_t t = 1; t < n; ++t) {
        l.Step<false>(inA[t], inB[t], KzInt4{});
        outA[t - 1] = l.y[1];
        outB[t - 1] = l.y[3];
    }
    l.Step<true>(0.0f, 0.0f, KzInt4{0, -1, 0, -1});
    outA[n - 1] = l.y[1];
    outB[n - 1] = l.y[3];
}

// Whether n floats at a and at b share a float.
bool Overlap(const float* a, const float* b, std::uint32_t n) {
    return a < b + n && b < a + n;
}

}  // namespace

const void* KzStereoReverbBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

bool KzStereoReverbBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (frames > KZ_BLOCK_FRAMES) {
        frames = KZ_BLOCK_FRAMES;
    }
    if (!KzBlocksPair(*this, other) || KzBlockBusesOverlap(*this, other, frames, 1, 2)) {
        return false;
    }
    auto& partner = static_cast<KzStereoReverbBlock&>(other);
    // The pair writes a block's outputs 0 and 1 after the other's outputs 2 to 4 (which may be
    // the factory's scratch buffers, shared by both): one after the other, the later block's
    // would be written last.
    for (KzStereoReverbBlock* const b : {this, &partner}) {
        const KzStereoReverbBlock* const o = b == this ? &partner : this;
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t l = 2; l < 5 && b->out[k] != nullptr; ++l) {
                if (o->out[l] != nullptr && Overlap(b->out[k], o->out[l], frames)) {
                    return false;
                }
            }
        }
    }
    if (!Bound() || !partner.Bound()) {
        Process(frames);
        partner.Process(frames);
        return true;
    }
    alignas(16) float full[2][KZ_BLOCK_FRAMES];
    RunToSections(frames, full[0]);
    std::memcpy(out[2], full[0], frames * sizeof(float));
    partner.RunToSections(frames, full[1]);
    std::memcpy(partner.out[2], full[1], frames * sizeof(float));
    KzBiquadSection* const words[] = {&filterA_, &filterB_, &partner.filterA_, &partner.filterB_};
    SectionPairLanes lanes(words);
    bool finite = lanes.Finite();
    for (std::uint32_t i = 0; i < frames && finite; ++i) {
        finite = full[0][i] - full[0][i] == 0.0f && full[1][i] - full[1][i] == 0.0f;
    }
    if (!finite) {
        RunSections(full[0], frames);
        partner.RunSections(full[1], frames);
        return true;
    }
    RunSectionPair(lanes, full[0], full[1], out[0], partner.out[0], frames);
    lanes.Store(words);
    for (KzStereoReverbBlock* const b : {this, &partner}) {
        if (b->out[1] != b->out[0]) {
            std::memmove(b->out[1], b->out[0], frames * sizeof(float));
        }
    }
    return true;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateStereoReverbBlock(const KzBlockCreateArgs& args) {  // 0x221
    return KzNewBlockWithLines<KzStereoReverbBlock>(args.host, args.inputs, args.outputs);
}
