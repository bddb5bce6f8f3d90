#include "kernel/blocks/fader/fader_block.h"

#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"
#include "shared/kz_result.h"

namespace {

// Read in place of an unbound input (a block built without the factory's silent buffer).
const float kSilence[KZ_BLOCK_FRAMES] = {};

const float* OrSilence(const float* bus) {
    return bus != nullptr ? bus : kSilence;
}

}  // namespace

KzFaderBlock::KzFaderBlock(const KzEngineContext* host, float* const* inputs,
                           float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    for (KzParamSmoother& s : smoothers) {
        KzInit3msSmoother(s, host, KZ_ANTI_DENORMAL);
        s.state = KZ_ANTI_DENORMAL;
    }
}

void KzFaderBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    for (KzParamSmoother& s : smoothers) {
        s.SetHost(ctx);
    }
}

void KzFaderBlock::Reset() {
    for (KzParamSmoother& s : smoothers) {
        KzApply3msSetting(s);
        s.state = KZ_ANTI_DENORMAL;
    }
}

std::uint32_t KzFaderBlock::Update() {
    for (KzParamSmoother& s : smoothers) {
        s.Update();
    }
    return 0;
}

void KzFaderBlock::Process(std::uint32_t frames) {
    float* outL = out[0];
    float* outR = out[1];
    if (outL == nullptr || outR == nullptr) {
        return;
    }
    const float* in0 = OrSilence(in[0]);
    const float* in1 = OrSilence(in[1]);
    const float* in2 = OrSilence(in[2]);
    const float* in3 = OrSilence(in[3]);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float L0 = smoothers[kLeft0].Step();
        const float R0 = smoothers[kRight0].Step();
        const float L1 = smoothers[kLeft1].Step();
        const float R1 = smoothers[kRight1].Step();
        float l0, r0, l1, r1;
        if (monoMode == 0) {
            l0 = (in0[i] + KZ_ANTI_DENORMAL) * L0;
            l1 = (in2[i] + KZ_ANTI_DENORMAL) * L1;
            r0 = (in1[i] + KZ_ANTI_DENORMAL) * R0;
            r1 = (in3[i] + KZ_ANTI_DENORMAL) * R1;
        } else {
            const float m0 = (in0[i] + in1[i]) * 0.5f + KZ_ANTI_DENORMAL;
            const float m1 = (in2[i] + in3[i]) * 0.5f + KZ_ANTI_DENORMAL;
            l0 = L0 * m0;
            r0 = R0 * m0;
            l1 = L1 * m1;
            r1 = R1 * m1;
        }
        outL[i] = l1 + l0;
        outR[i] = r1 + r0;
        meters[kLeft0].Feed(std::fabs(l0));
        meters[kRight0].Feed(std::fabs(r0));
        meters[kLeft1].Feed(std::fabs(l1));
        meters[kRight1].Feed(std::fabs(r1));
    }
}

std::uint32_t KzFaderBlock::Sanitize() {
    std::uint32_t count = 0;
    for (KzParamSmoother& s : smoothers) {
        count += s.Sanitize();
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
        count += KzSanitizeValue(gainDb[c], 0.0f) + KzSanitizeValue(gain[c], 0.0f) +
                 KzSanitizeValue(rightWeight[c], 0.0f) + KzSanitizeValue(leftWeight[c], 0.0f);
    }
    return count;
}

void KzFaderBlock::ApplyTargets(std::uint32_t channel) {
    smoothers[2 * channel].SetTarget(leftWeight[channel] * gain[channel] + KZ_ANTI_DENORMAL);
    smoothers[2 * channel + 1].SetTarget(rightWeight[channel] * gain[channel] + KZ_ANTI_DENORMAL);
}

void KzFaderBlock::SetGain(std::uint32_t channel, float db) {
    gainDb[channel] = db;
    if (muted[channel] != 0) {
        return;  // remembered for the unmute
    }
    gain[channel] = KzGainFromDbNoFloor(db);
    ApplyTargets(channel);
}

std::uint32_t KzFaderBlock::SetBalance(std::uint32_t channel, float b) {
    if (b < -1.0f || b > 1.0f) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    if (b < 0.0f) {
        leftWeight[channel] = 1.0f;
        rightWeight[channel] = 1.0f + b;
    } else {
        rightWeight[channel] = 1.0f;
        leftWeight[channel] = 1.0f - b;
    }
    ApplyTargets(channel);  // a muted channel has gain 0: its targets stay at 1e-15
    return KZ_ENGINE_OK;
}

void KzFaderBlock::SetMute(std::uint32_t channel, std::uint32_t value) {
    if ((value & 0xFFu) == 1u) {
        muted[channel] = 1;
        gain[channel] = 0.0f;
        smoothers[2 * channel].SetTarget(KZ_ANTI_DENORMAL);
        smoothers[2 * channel + 1].SetTarget(KZ_ANTI_DENORMAL);
        return;
    }
    muted[channel] = 0;
    gain[channel] = static_cast<float>(std::pow(10.0, static_cast<double>(gainDb[channel]) / 20.0));
    ApplyTargets(channel);
}

std::uint32_t KzFaderBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    std::uint32_t word = 0;
    switch (id) {
        case 3:
        case 6:
            if (!ReadIntegerParam(value, word)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            SetMute(id == 3 ? 0 : 1, word);
            return KZ_ENGINE_OK;
        case 7:
            if (!ReadIntegerParam(value, word)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            monoMode = word != 0 ? 1 : 0;
            return KZ_ENGINE_OK;
        case 1:
        case 2:
        case 4:
        case 5:
            break;
        default:
            return KZ_ENGINE_ERR_BAD_VALUE;
    }
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_OK;  // ignored
    }
    const std::uint32_t channel = id <= 3 ? 0 : 1;
    if (id == 1 || id == 4) {
        SetGain(channel, v);
        return KZ_ENGINE_OK;
    }
    return SetBalance(channel, v);
}

std::uint32_t KzFaderBlock::ReadData(void* buffer, std::uint32_t entries) {
    if (buffer == nullptr) {
        return KZ_E_INVALIDARG;
    }
    if (entries < kMeterRecordEntries) {
        return KZ_E_METER_BUFFER_SHORT;
    }
    auto* record = static_cast<KzMeterEntry*>(buffer);
    for (std::uint32_t k = 0; k < 4; ++k) {
        meters[k].ReadDb(&record[kFirstMeterEntry + k]);
    }
    return 0;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateFaderBlock(const KzBlockCreateArgs& args) {  // 0x11b
    return KzNewBlock<KzFaderBlock>(args.host, args.inputs, args.outputs);
}
