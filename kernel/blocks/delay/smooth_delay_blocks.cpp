#include "kernel/blocks/delay/smooth_delay_blocks.h"

#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

// ---- Shared ----

KzSmoothDelayBase::KzSmoothDelayBase(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {}

namespace {

constexpr std::uint32_t kTimeIndex = 64;
constexpr std::uint32_t kGlideIndex = 320;

}  // namespace

const KzParamRow KzSmoothDelayBase::kTimeRows[] = {
    {.id = kTimeIndex, .apply = &KzParamCall<&KzSmoothDelayBase::SetTimeParam>},
    {.id = kGlideIndex, .apply = &KzParamCall<&KzSmoothDelayBase::SetTimeGlide>},
};
const KzParamTable KzSmoothDelayBase::kTimeParams =
    KzParamTableFrom(kTimeRows, {.unknown = KZ_ENGINE_OK});

const KzParamRow KzSmoothDelayBase::kGainPairRows[] = {
    {.id = 1,
     .kind = KzParamKind::kDecibel,
     .apply = &KzParamCall<&KzSmoothDelayBase::SetPairGainParam>},
    {.id = 64,
     .kind = KzParamKind::kDecibel,
     .apply = &KzParamCall<&KzSmoothDelayBase::SetPairGainParam>},
    {.id = 2,
     .indexBase = 1,
     .kind = KzParamKind::kDecibel,
     .apply = &KzParamCall<&KzSmoothDelayBase::SetPairGainParam>},
    {.id = 65,
     .indexBase = 1,
     .kind = KzParamKind::kDecibel,
     .apply = &KzParamCall<&KzSmoothDelayBase::SetPairGainParam>},
};
const KzParamTable KzSmoothDelayBase::kGainPairParams = KzParamTableFrom(kGainPairRows);

void KzSmoothDelayBase::SetTimeParam(const KzParamArg& arg) {
    SetTime(TimeSmoother(arg.part), TimeSeconds(arg.part), arg.value);
}

void KzSmoothDelayBase::SetTimeGlide(const KzParamArg& arg) {
    TimeSmoother(arg.part).SetFrequency(arg.value);  // negative: ignored
}

void KzSmoothDelayBase::SetPairGainParam(const KzParamArg& arg) {
    // The 1e-15 floor keeps a glide toward silence out of denormals.
    PairGain(arg.part, arg.index).SetTarget(arg.value + KZ_ANTI_DENORMAL);
}

void KzSmoothDelayBase::InitSmoothers() {
    for (std::uint32_t k = 0; k < SmootherCount(); ++k) {
        KzParamSmoother& s = SmootherAt(k);
        s.SetHost(host);
        s.SetFrequency(kSmoothing);
        s.SetTarget(KZ_ANTI_DENORMAL);  // gains and feedbacks: silent until set
    }
}

void KzSmoothDelayBase::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    for (std::uint32_t k = 0; k < SmootherCount(); ++k) {
        SmootherAt(k).SetHost(ctx);
    }
}

std::uint32_t KzSmoothDelayBase::LineLength() const {
    return static_cast<std::uint32_t>(Rate() * kLineSeconds);
}

void KzSmoothDelayBase::SetTime(KzParamSmoother& time, float& seconds, float v) {
    seconds = v;
    time.SetTarget(v * Rate() + offset_);
}

void KzSmoothDelayBase::Recompute(bool built) {
    const std::uint32_t length = LineLength();
    for (std::uint32_t k = 0; k < LineCount(); ++k) {
        // Once built, the new ring is swapped in under the engine lock (never while processing).
        if (built) {
            LineAt(k).ResizeUnderEngineLock(host, length);
        } else {
            LineAt(k).Resize(length);
        }
    }
    offset_ = Rate() * kLatencySeconds;
    RetargetTimes();
    for (std::uint32_t k = 0; k < SmootherCount(); ++k) {
        SmootherAt(k).Update();
    }
}

void KzSmoothDelayBase::ResetLinesAndSmoothers() {
    for (std::uint32_t k = 0; k < LineCount(); ++k) {
        LineAt(k).Clear();
    }
    for (std::uint32_t k = 0; k < SmootherCount(); ++k) {
        SmootherAt(k).state = SmootherAt(k).target;
    }
}

std::uint32_t KzSmoothDelayBase::SanitizeLinesAndSmoothers() {
    std::uint32_t count = KzSanitizeValue(offset_, 0.0f);
    for (std::uint32_t k = 0; k < LineCount(); ++k) {
        count += LineAt(k).Sanitize();
    }
    for (std::uint32_t k = 0; k < SmootherCount(); ++k) {
        count += SmootherAt(k).Sanitize();
    }
    return count;
}

std::uint32_t KzSmoothDelayBase::Update() {
    Recompute(true);
    return 0;
}

// ---- 0x23a ----

KzSmoothDelayBlock::KzSmoothDelayBlock(const KzEngineContext* host, float* const* inputs,
                                       float* const* outputs)
    : KzSmoothDelayBase(host, inputs, outputs) {
    InitSmoothers();
    smoothers_[kInputGain].SetTarget(1.0f);
    Recompute(false);
}

void KzSmoothDelayBlock::RetargetTimes() {
    SetTime(smoothers_[kTap1Time], tap1Seconds_, tap1Seconds_);
    SetTime(smoothers_[kTap2Time], tap2Seconds_, tap2Seconds_);
}

void KzSmoothDelayBlock::Reset() {
    ResetLinesAndSmoothers();
    smoothers_[kInputGain].Reset();  // fades in
}

std::uint32_t KzSmoothDelayBlock::Sanitize() {
    return KzSanitizeValue(tap1Seconds_, 0.0f) + KzSanitizeValue(tap2Seconds_, 0.0f) +
           SanitizeLinesAndSmoothers();
}

const KzParamTable* KzSmoothDelayBlock::Params() const {
    static constexpr auto kRows = SectionRows(5, 6, 2);
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED});
    return &kTable;
}

KzParamSmoother& KzSmoothDelayBlock::TimeSmoother(std::uint32_t part) {
    return smoothers_[part == 0 ? kTap1Time : kTap2Time];
}

float& KzSmoothDelayBlock::TimeSeconds(std::uint32_t part) {
    return part == 0 ? tap1Seconds_ : tap2Seconds_;
}

KzParamSmoother& KzSmoothDelayBlock::PairGain(std::uint32_t part, std::uint32_t which) {
    static constexpr std::uint32_t kPairs[3][2] = {
        {kInputGain, kFeedback}, {kOut0FromTap1, kOut0FromTap2}, {kOut1FromTap1, kOut1FromTap2}};
    return smoothers_[kPairs[part][which]];
}

void KzSmoothDelayBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* out0 = out[0];
    float* out1 = out[1];
    if (src == nullptr || out0 == nullptr || out1 == nullptr) {
        return;
    }
    // Smoothers and the line's position in locals, stored once (see KzDelayLineCursor).
    KzDelayLineCursor line(line_);
    KzSmootherGlide tap1Time(smoothers_[kTap1Time]);
    KzSmootherGlide inputGain(smoothers_[kInputGain]);
    KzSmootherGlide feedback(smoothers_[kFeedback]);
    KzSmootherGlide tap2Time(smoothers_[kTap2Time]);
    KzSmootherGlide out0Tap1(smoothers_[kOut0FromTap1]);
    KzSmootherGlide out0Tap2(smoothers_[kOut0FromTap2]);
    KzSmootherGlide out1Tap1(smoothers_[kOut1FromTap1]);
    KzSmootherGlide out1Tap2(smoothers_[kOut1FromTap2]);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        const float y1 = line.Read(tap1Time.Step());
        const float gi = inputGain.Step();
        const float gf = feedback.Step();
        // The 1e-15 keeps decaying feedback out of denormals.
        line.Write(gi * x + gf * y1 + KZ_ANTI_DENORMAL);
        // Read after the write: a time of 1 returns the sample just written.
        const float y2 = line.Read(tap2Time.Step());
        const float a = out0Tap1.Step();
        const float b = out0Tap2.Step();
        out0[i] = b * y2 + a * y1;
        const float c = out1Tap1.Step();
        const float e = out1Tap2.Step();
        out1[i] = e * y2 + c * y1;
    }
    line.Store();
    smoothers_[kTap1Time].state = tap1Time.state;
    smoothers_[kInputGain].state = inputGain.state;
    smoothers_[kFeedback].state = feedback.state;
    smoothers_[kTap2Time].state = tap2Time.state;
    smoothers_[kOut0FromTap1].state = out0Tap1.state;
    smoothers_[kOut0FromTap2].state = out0Tap2.state;
    smoothers_[kOut1FromTap1].state = out1Tap1.state;
    smoothers_[kOut1FromTap2].state = out1Tap2.state;
}

// ---- 0x23b ----

KzSmoothDelayVariantBlock::KzSmoothDelayVariantBlock(const KzEngineContext* host,
                                                     float* const* inputs, float* const* outputs)
    : KzSmoothDelayBase(host, inputs, outputs) {
    InitSmoothers();
    smoothers_[kInputGainA].SetTarget(1.0f);
    smoothers_[kInputGainB].SetTarget(1.0f);
    Recompute(false);
}

void KzSmoothDelayVariantBlock::RetargetTimes() {
    SetTime(smoothers_[kTimeA], secondsA_, secondsA_);
    SetTime(smoothers_[kTimeB], secondsB_, secondsB_);
}

void KzSmoothDelayVariantBlock::Reset() {
    ResetLinesAndSmoothers();
    smoothers_[kInputGainA].Reset();  // both fade in
    smoothers_[kInputGainB].Reset();
}

std::uint32_t KzSmoothDelayVariantBlock::Sanitize() {
    return KzSanitizeValue(secondsA_, 0.0f) + KzSanitizeValue(secondsB_, 0.0f) +
           SanitizeLinesAndSmoothers();
}

const KzParamTable* KzSmoothDelayVariantBlock::Params() const {
    static constexpr auto kRows = SectionRows(6, 7, 1);
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED});
    return &kTable;
}

KzParamSmoother& KzSmoothDelayVariantBlock::TimeSmoother(std::uint32_t part) {
    return smoothers_[part == 0 ? kTimeA : kTimeB];
}

float& KzSmoothDelayVariantBlock::TimeSeconds(std::uint32_t part) {
    return part == 0 ? secondsA_ : secondsB_;
}

KzParamSmoother& KzSmoothDelayVariantBlock::PairGain(std::uint32_t part, std::uint32_t which) {
    static constexpr std::uint32_t kPairs[2][2] = {{kInputGainA, kFeedbackA},
                                                   {kInputGainB, kFeedbackB}};
    return smoothers_[kPairs[part][which]];
}

void KzSmoothDelayVariantBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* out0 = out[0];
    float* out1 = out[1];
    if (src == nullptr || out0 == nullptr || out1 == nullptr) {
        return;
    }
    // Smoothers and the lines' positions in locals, stored once (see KzDelayLineCursor).
    KzDelayLineCursor a(lines_[0]);
    KzDelayLineCursor b(lines_[1]);
    KzSmootherGlide timeA(smoothers_[kTimeA]);
    KzSmootherGlide inputA(smoothers_[kInputGainA]);
    KzSmootherGlide feedbackA(smoothers_[kFeedbackA]);
    KzSmootherGlide timeB(smoothers_[kTimeB]);
    KzSmootherGlide inputB(smoothers_[kInputGainB]);
    KzSmootherGlide feedbackB(smoothers_[kFeedbackB]);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        const float yA = a.Read(timeA.Step());
        const float giA = inputA.Step();
        const float gfA = feedbackA.Step();
        a.Write(giA * x + gfA * yA + KZ_ANTI_DENORMAL);
        const float yB = b.Read(timeB.Step());
        const float giB = inputB.Step();
        const float gfB = feedbackB.Step();
        b.Write(gfB * yB + giB * x + KZ_ANTI_DENORMAL);
        out0[i] = yA;
        out1[i] = yB;
    }
    a.Store();
    b.Store();
    smoothers_[kTimeA].state = timeA.state;
    smoothers_[kInputGainA].state = inputA.state;
    smoothers_[kFeedbackA].state = feedbackA.state;
    smoothers_[kTimeB].state = timeB.state;
    smoothers_[kInputGainB].state = inputB.state;
    smoothers_[kFeedbackB].state = feedbackB.state;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateSmoothDelayBlock(const KzBlockCreateArgs& args) {  // 0x23a
    return KzNewBlock<KzSmoothDelayBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateSmoothDelayVariantBlock(const KzBlockCreateArgs& args) {  // 0x23b
    return KzNewBlock<KzSmoothDelayVariantBlock>(args.host, args.inputs, args.outputs);
}
