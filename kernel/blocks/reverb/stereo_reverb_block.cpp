#include "kernel/blocks/reverb/stereo_reverb_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/blocks/common/fetch_ring_stretch.h"
#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/blocks/common/sanitize_span.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr const float (&kKernel)[7] = KzStereoReverbOutputStage::kKernel;

// What the decimator reads where the block has no input bus.
constexpr float kSilence[KZ_BLOCK_FRAMES] = {};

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
    waiting_ = KZ_ANTI_DENORMAL;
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
    std::uint32_t replaced =
        KzSanitizeSpan(staging_, KZ_ANTI_DENORMAL) + KzSanitizeSpan(mix_, KZ_ANTI_DENORMAL);
    for (float* v : {&waiting_, &t_, &w_, &v_, &v1_, &u_, &u1_}) {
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

KzStereoReverbDecimator KzStereoReverbBlock::StartDecimator(
    std::uint32_t frames, bool carriedAtEntry, float* halfRate,
    float (&steps)[kSmoothers][kMaxHalfFrames]) {
    const float* src = in[0] != nullptr ? in[0] : kSilence;
    // Frame 0 pairs the frame that waited with the call's first; else the call's first two.
    float first = waiting_;
    const float* input = src;
    if (!carriedAtEntry) {
        first = frames > 0 ? src[0] : 0.0f;
        input = src + 1;
    }
    KzStereoReverbDecimator d{.input = input,
                              .first = first,
                              .halfRate = halfRate,
                              .steps = steps,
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
    return out[0] != nullptr && out[1] != nullptr && out[2] != nullptr && out[3] != nullptr &&
           out[4] != nullptr;
}

void KzStereoReverbBlock::Begin(std::uint32_t frames, Call& call) {
    if (frames > KZ_BLOCK_FRAMES) {
        frames = KZ_BLOCK_FRAMES;
    }
    call.frames = frames;
    filterA_.Design();
    filterB_.Design();

    call.carriedAtEntry = carry_ == 1;
    std::uint32_t m = frames >> 1;
    carry_ += frames & 1u;
    if (carry_ == 2) {
        carry_ = 0;
        ++m;
    }
    call.m = m;
    // The damping and wet smoothers step in the decimator's frames, their recursions beside
    // its (same values); the tanks run their frames in one call, which runs the decimator's
    // frames beside their sections where it can.
    call.decimator = StartDecimator(frames, call.carriedAtEntry, call.halfRate, call.steps);
    if (carry_ == 1 && frames > 0) {
        // The odd frame waits for its partner (read now: the outputs may be the input bus).
        waiting_ = in[0] != nullptr ? in[0][frames - 1] : 0.0f;
    }
}

void KzStereoReverbBlock::RunTanks(Call& call) {
    if (wide_) {
        // The output stage beside the sections: its chain (the two output sections, two
        // full-rate frames a step) is independent of the tanks'. At rest the smoothers' rows
        // are filled before the run and its steps take none of their work.
        const auto run = [&](auto feed) {
            KzReverbTank::RunPlannedFed(tanks_, feed, call.halfRate, {call.steps[0], call.steps[1]},
                                        {call.tankOut[0], call.tankOut[1]}, call.plan, true);
            call.decimator = feed.decimator;
            call.output = feed.output;
        };
        if (call.decimator.Settled()) {
            call.decimator.FillSettledRows(call.m);
            run(KzStereoReverbSettledFeed{call.decimator, StartOutput(call)});
        } else {
            run(KzStereoReverbFeed{call.decimator, StartOutput(call)});
        }
        call.staged = true;
        return;
    }
    KzReverbTank::RunPlannedFed(tanks_, call.decimator, call.halfRate,
                                {call.steps[0], call.steps[1]}, {call.tankOut[0], call.tankOut[1]},
                                call.plan, false);
}

KzStereoReverbOutputStage KzStereoReverbBlock::StartOutput(Call& call) {
    return {.steps = call.steps,
            .decay = KzFloat4{tanks_[0].decay, tanks_[1].decay, 0.0f, 0.0f},
            .staging = staging_,
            .staged = call.carriedAtEntry ? staging_ : staging_ + 1,
            .sectioned = call.sectioned,
            .mixed = mix_ + 3,
            .frames = call.frames,
            .previous = KzFloat4{tanks_[0].previous, tanks_[1].previous, 0.0f, 0.0f},
            .mix = {mix_[0], mix_[1], mix_[2]},
            .a = filterA_.Words(),
            .b = filterB_.Words(),
            .next = 0,
            .left = 0,
            .ready = 0};
}

// Finish for a call whose output stage ran beside the tanks: the frames it did not take there,
// then the outputs in Finish's order (the buses may meet).
void KzStereoReverbBlock::FinishStaged(Call& call) {
    const std::uint32_t m = call.m;
    const std::uint32_t frames = call.frames;
    FinishDecimator(call.decimator);
    KzStereoReverbOutputStage& stage = call.output;
    for (std::uint32_t f = stage.left; f < m; ++f) {
        stage.Output(f, call.tankOut[0][f], call.tankOut[1][f]);
    }
    stage.Sections(frames);
    stage.Finish();
    std::memcpy(out[3], call.tankOut[0], m * sizeof(float));
    std::memcpy(out[4], call.tankOut[1], m * sizeof(float));
    std::memcpy(mix_, stage.mix, sizeof stage.mix);
    std::memcpy(out[2], staging_, frames * sizeof(float));
    staging_[0] = staging_[frames];
    filterA_.StoreState(stage.a);
    filterB_.StoreState(stage.b);
    std::memcpy(out[0], call.sectioned, frames * sizeof(float));
    if (out[1] != out[0]) {
        std::memmove(out[1], out[0], frames * sizeof(float));
    }
}

void KzStereoReverbBlock::Finish(Call& call) {
    if (call.staged) {
        FinishStaged(call);
        return;
    }
    const std::uint32_t m = call.m;
    const std::uint32_t frames = call.frames;
    FinishDecimator(call.decimator);
    float* full = out[2];
    std::memcpy(out[3], call.tankOut[0], m * sizeof(float));
    std::memcpy(out[4], call.tankOut[1], m * sizeof(float));
    float* mix = mix_ + 3;
    KzForEachLane(m, [&](auto lane, std::uint32_t k) {
        using V = decltype(lane);
        const V ad = KzSplat<V>(KZ_ANTI_DENORMAL);
        KzStore(mix + k,
                (KzLoad<V>(call.tankOut[0] + k) + ad) * KzLoad<V>(call.steps[kTanks] + k) +
                    (KzLoad<V>(call.tankOut[1] + k) + ad) * KzLoad<V>(call.steps[kTanks + 1] + k));
    });
    Interpolate(m, call.carriedAtEntry, frames, full);
    // The two sections in step over the block (B one sample behind A: the same samples as one
    // after the other, their latencies overlapped), then the copy.
    KzBiquadSection* const sections[] = {&filterA_, &filterB_};
    KzBiquadSection::ProcessCascade(sections, full, out[0], frames);
    if (out[1] != out[0]) {
        std::memmove(out[1], out[0], frames * sizeof(float));
    }
}

// What a call touches, fetched at its start: the block's own state, and the stretches of the
// tanks' main lines it reads and writes (each line holds seconds of samples, and a block ago is
// long enough for the cache to have let them go). The reads are placed by the delays' smoothers
// as they stand, before the call's plan steps them: near enough for a hint. Each stretch's own
// lines only, and the Schroeder allpass's line only where the call runs it (its reads and writes
// both take the samples from its position on).
//
// In the order the call wants them: every line of the state (its first steps read it; every
// other line, the rest left to the hardware's neighbour fetch, took longer cold), both tanks'
// read and allpass stretches (the tanks' loop takes them from its first steps), then the written
// stretches (its last step writes them). Prefetches only: a read of a stretch's first sample held
// the call until its line came from memory, and cold the call ran faster without those reads.
// (Inline always: a function holding nothing but prefetches is one the compiler may drop whole.)
inline void KzStereoReverbBlock::FetchAhead(std::uint32_t frames) const {
    const std::uint32_t half = (frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES) / 2 + 1;
    const float later = static_cast<float>(half - 1);
    KzFetchBytes(this, sizeof *this);
    for (const KzReverbTank& tank : tanks_) {
        const KzDelayLine& line = tank.mainLine;
        KzFetchStretchLines(line.Ring(), line.Length(),
                            KzReadStretch(line.Length(), line.Position(), tank.delay.state,
                                          tank.delay.state - later));
    }
    for (const KzReverbTank& tank : tanks_) {
        KzFetchStretchLines(tank.allpass.Ring(), tank.allpass.Length(),
                            KzWriteStretch(tank.allpass.Length(), tank.allpass.Position(), half));
    }
    for (const KzReverbTank& tank : tanks_) {
        const KzDelayLine& line = tank.mainLine;
        KzFetchStretchLines(line.Ring(), line.Length(),
                            KzWriteStretch(line.Length(), line.Position(), half));
    }
}

void KzStereoReverbBlock::Process(std::uint32_t frames) {
    if (!Bound()) {
        return;
    }
    FetchAhead(frames);
    Call call;
    Begin(frames, call);
    KzReverbTank::MakePlan(tanks_, call.m, call.plan);
    RunTanks(call);
    Finish(call);
}

const void* KzStereoReverbBlock::PairLoop() const {
    static const char loop = 0;
    return &loop;
}

namespace {

// Whether the `count` floats at a and at b overlap (null overlaps nothing).
bool SpansOverlap(const float* a, const float* b, std::uint32_t count) {
    if (a == nullptr || b == nullptr || count == 0) {
        return false;
    }
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + count * sizeof(float) && y < x + count * sizeof(float);
}

}  // namespace

bool KzStereoReverbBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other) || KzBlockBusesOverlap(*this, other, frames, 1, 2)) {
        return false;
    }
    auto& partner = static_cast<KzStereoReverbBlock&>(other);
    // Refused as when the pair read the partner's input before writing this block's outputs,
    // so that the pairs a plan forms stay as they were (outputs 2 to 4 shared pair).
    for (std::uint32_t k = 2; k < 5; ++k) {
        if (SpansOverlap(out[k], partner.in[0], frames)) {
            return false;
        }
    }
    // Each block's own run: with its two tanks in one vector and its output stage beside them,
    // two runs one after the other take less than the four tanks in one loop did.
    Process(frames);
    partner.Process(frames);
    return true;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateStereoReverbBlock(const KzBlockCreateArgs& args) {  // 0x221
    return KzNewBlockWithLines<KzStereoReverbBlock>(args.host, args.inputs, args.outputs);
}
