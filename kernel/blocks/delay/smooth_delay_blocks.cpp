#include "kernel/blocks/delay/smooth_delay_blocks.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Gain targets in dB; the 1e-15 floor keeps a glide toward silence out of denormals.
void SetDbTarget(KzParamSmoother& s, float db) {
    s.SetTarget(KzGainFromDbNoFloor(db) + KZ_ANTI_DENORMAL);
}

// Sectioned-id indexes of the time and gain parameters.
constexpr std::uint32_t kTimeIndex = 64;
constexpr std::uint32_t kSmoothingIndex = 320;
bool IsFirst(std::uint32_t index) {
    return index == 1 || index == 64;
}
bool IsSecond(std::uint32_t index) {
    return index == 2 || index == 65;
}

}  // namespace

// ---- Shared ----

KzSmoothDelayBase::KzSmoothDelayBase(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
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
    time.SetTarget(v * Rate() + offset);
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
    offset = Rate() * kLatencySeconds;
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
    std::uint32_t count = KzSanitizeValue(offset, 0.0f);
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
    smoothers[kInputGain].SetTarget(1.0f);
    Recompute(false);
}

void KzSmoothDelayBlock::RetargetTimes() {
    SetTime(smoothers[kTap1Time], tap1Seconds, tap1Seconds);
    SetTime(smoothers[kTap2Time], tap2Seconds, tap2Seconds);
}

void KzSmoothDelayBlock::Reset() {
    ResetLinesAndSmoothers();
    smoothers[kInputGain].Reset();  // fades in
}

std::uint32_t KzSmoothDelayBlock::Sanitize() {
    return KzSanitizeValue(tap1Seconds, 0.0f) + KzSanitizeValue(tap2Seconds, 0.0f) +
           SanitizeLinesAndSmoothers();
}

std::uint32_t KzSmoothDelayBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    const std::uint32_t section = KzParamSection(id);
    const std::uint32_t index = KzParamIndex(id);
    if (section == 0) {
        return KZ_ENGINE_OK;
    }
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (section) {
        case 1:
            return KZ_ENGINE_OK;
        case 2:
        case 5: {
            const bool first = section == 2;
            if (index == kTimeIndex) {
                SetTime(smoothers[first ? kTap1Time : kTap2Time], first ? tap1Seconds : tap2Seconds,
                        v);
            } else if (index == kSmoothingIndex) {
                smoothers[first ? kTap1Time : kTap2Time].SetFrequency(v);  // negative: ignored
            }
            return KZ_ENGINE_OK;
        }
        case 3:
            if (IsFirst(index)) {
                SetDbTarget(smoothers[kInputGain], v);
            } else if (IsSecond(index)) {
                SetDbTarget(smoothers[kFeedback], v);
            } else {
                return KZ_ENGINE_ERR_UNKNOWN;
            }
            return KZ_ENGINE_OK;
        case 6:
            if (IsFirst(index)) {
                SetDbTarget(smoothers[kOut0FromTap1], v);
            } else if (IsSecond(index)) {
                SetDbTarget(smoothers[kOut0FromTap2], v);
            } else {
                return KZ_ENGINE_ERR_UNKNOWN;
            }
            return KZ_ENGINE_OK;
        case 7:
            if (IsFirst(index)) {
                SetDbTarget(smoothers[kOut1FromTap1], v);
            } else if (IsSecond(index)) {
                SetDbTarget(smoothers[kOut1FromTap2], v);
            } else {
                return KZ_ENGINE_ERR_UNKNOWN;
            }
            return KZ_ENGINE_OK;
        default:  // 4 and 8 and above
            return KZ_ENGINE_ERR_UNSUPPORTED;
    }
}

void KzSmoothDelayBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* out0 = out[0];
    float* out1 = out[1];
    if (src == nullptr || out0 == nullptr || out1 == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        const float y1 = line.Read(smoothers[kTap1Time].Step());
        const float gi = smoothers[kInputGain].Step();
        const float gf = smoothers[kFeedback].Step();
        // The 1e-15 keeps decaying feedback out of denormals.
        line.Write(gi * x + gf * y1 + KZ_ANTI_DENORMAL);
        // Read after the write: a time of 1 returns the sample just written.
        const float y2 = line.Read(smoothers[kTap2Time].Step());
        const float a = smoothers[kOut0FromTap1].Step();
        const float b = smoothers[kOut0FromTap2].Step();
        out0[i] = b * y2 + a * y1;
        const float c = smoothers[kOut1FromTap1].Step();
        const float e = smoothers[kOut1FromTap2].Step();
        out1[i] = e * y2 + c * y1;
    }
}

// ---- 0x23b ----

KzSmoothDelayVariantBlock::KzSmoothDelayVariantBlock(const KzEngineContext* host,
                                                     float* const* inputs, float* const* outputs)
    : KzSmoothDelayBase(host, inputs, outputs) {
    InitSmoothers();
    smoothers[kInputGainA].SetTarget(1.0f);
    smoothers[kInputGainB].SetTarget(1.0f);
    Recompute(false);
}

void KzSmoothDelayVariantBlock::RetargetTimes() {
    SetTime(smoothers[kTimeA], secondsA, secondsA);
    SetTime(smoothers[kTimeB], secondsB, secondsB);
}

void KzSmoothDelayVariantBlock::Reset() {
    ResetLinesAndSmoothers();
    smoothers[kInputGainA].Reset();  // both fade in
    smoothers[kInputGainB].Reset();
}

std::uint32_t KzSmoothDelayVariantBlock::Sanitize() {
    return KzSanitizeValue(secondsA, 0.0f) + KzSanitizeValue(secondsB, 0.0f) +
           SanitizeLinesAndSmoothers();
}

std::uint32_t KzSmoothDelayVariantBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    const std::uint32_t section = KzParamSection(id);
    const std::uint32_t index = KzParamIndex(id);
    if (section == 0) {
        return KZ_ENGINE_OK;
    }
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (section) {
        case 1:
            return KZ_ENGINE_OK;
        case 2:
        case 6: {
            const bool a = section == 2;
            if (index == kTimeIndex) {
                SetTime(smoothers[a ? kTimeA : kTimeB], a ? secondsA : secondsB, v);
            } else if (index == kSmoothingIndex) {
                smoothers[a ? kTimeA : kTimeB].SetFrequency(v);  // negative: ignored
            }
            return KZ_ENGINE_OK;
        }
        case 3:
        case 7: {
            const bool a = section == 3;
            if (IsFirst(index)) {
                SetDbTarget(smoothers[a ? kInputGainA : kInputGainB], v);
            } else if (IsSecond(index)) {
                SetDbTarget(smoothers[a ? kFeedbackA : kFeedbackB], v);
            } else {
                return KZ_ENGINE_ERR_UNKNOWN;
            }
            return KZ_ENGINE_OK;
        }
        default:  // 4, 5 and 8 and above
            return KZ_ENGINE_ERR_UNSUPPORTED;
    }
}

void KzSmoothDelayVariantBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* out0 = out[0];
    float* out1 = out[1];
    if (src == nullptr || out0 == nullptr || out1 == nullptr) {
        return;
    }
    KzReadWriteDelayLine& a = lines[0];
    KzReadWriteDelayLine& b = lines[1];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        const float yA = a.Read(smoothers[kTimeA].Step());
        const float giA = smoothers[kInputGainA].Step();
        const float gfA = smoothers[kFeedbackA].Step();
        a.Write(giA * x + gfA * yA + KZ_ANTI_DENORMAL);
        const float yB = b.Read(smoothers[kTimeB].Step());
        const float giB = smoothers[kInputGainB].Step();
        const float gfB = smoothers[kFeedbackB].Step();
        b.Write(gfB * yB + giB * x + KZ_ANTI_DENORMAL);
        out0[i] = yA;
        out1[i] = yB;
    }
}

// ---- Creators (block type table) ----

KzBlock* KzCreateSmoothDelayBlock(const KzBlockCreateArgs& args) {  // 0x23a
    return KzNewBlock<KzSmoothDelayBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateSmoothDelayVariantBlock(const KzBlockCreateArgs& args) {  // 0x23b
    return KzNewBlock<KzSmoothDelayVariantBlock>(args.host, args.inputs, args.outputs);
}
