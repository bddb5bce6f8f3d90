#include "kernel/blocks/fader/fader_block.h"

#include <cmath>

#include "kernel/engine/block_params.h"
#include "kernel/engine/db_law.h"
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

KzFaderBlock::KzFaderBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    for (KzParamSmoother& s : smoothers_) {
        s.Start3ms(host, KZ_ANTI_DENORMAL);
        s.state = KZ_ANTI_DENORMAL;
    }
}

const KzParamTable* KzFaderBlock::Params() const {
    // Three rows per channel; a float that fails the finite-float rule is ignored.
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzFaderBlock::SetGain>},
        {.id = 2,
         .range = KzParamRange::Closed(-1.0f, 1.0f),
         .apply = &KzParamCall<&KzFaderBlock::SetBalance>},
        {.id = 3, .kind = KzParamKind::kInteger, .apply = &KzParamCall<&KzFaderBlock::SetMute>},
        {.id = 4, .indexBase = 1, .apply = &KzParamCall<&KzFaderBlock::SetGain>},
        {.id = 5,
         .indexBase = 1,
         .range = KzParamRange::Closed(-1.0f, 1.0f),
         .apply = &KzParamCall<&KzFaderBlock::SetBalance>},
        {.id = 6,
         .indexBase = 1,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzFaderBlock::SetMute>},
        {.id = 7, .kind = KzParamKind::kFlag, .apply = &KzParamStore<&KzFaderBlock::monoMode_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(
        kRows,
        {.unknown = KZ_ENGINE_ERR_BAD_VALUE, .nonFinite = KZ_ENGINE_OK, .valueFirst = false});
    return &kTable;
}

void KzFaderBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    for (KzParamSmoother& s : smoothers_) {
        s.SetHost(ctx);
    }
}

void KzFaderBlock::Reset() {
    for (KzParamSmoother& s : smoothers_) {
        s.SetGlide3ms();
        s.state = KZ_ANTI_DENORMAL;
    }
}

std::uint32_t KzFaderBlock::Update() {
    for (KzParamSmoother& s : smoothers_) {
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
    // Smoothers and meters run in locals and are stored once: as members they would go through
    // memory every frame, since the output buses could alias them as far as the compiler knows.
    KzParamSmoother left0 = smoothers_[kLeft0];
    KzParamSmoother right0 = smoothers_[kRight0];
    KzParamSmoother left1 = smoothers_[kLeft1];
    KzParamSmoother right1 = smoothers_[kRight1];
    KzPeakMeter meterL0 = meters_[kLeft0];
    KzPeakMeter meterR0 = meters_[kRight0];
    KzPeakMeter meterL1 = meters_[kLeft1];
    KzPeakMeter meterR1 = meters_[kRight1];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float L0 = left0.Step();
        const float R0 = right0.Step();
        const float L1 = left1.Step();
        const float R1 = right1.Step();
        float l0, r0, l1, r1;
        if (monoMode_ == 0) {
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
        meterL0.Feed(std::fabs(l0));
        meterR0.Feed(std::fabs(r0));
        meterL1.Feed(std::fabs(l1));
        meterR1.Feed(std::fabs(r1));
    }
    smoothers_[kLeft0].state = left0.state;
    smoothers_[kRight0].state = right0.state;
    smoothers_[kLeft1].state = left1.state;
    smoothers_[kRight1].state = right1.state;
    meters_[kLeft0] = meterL0;
    meters_[kRight0] = meterR0;
    meters_[kLeft1] = meterL1;
    meters_[kRight1] = meterR1;
}

std::uint32_t KzFaderBlock::Sanitize() {
    std::uint32_t count = 0;
    for (KzParamSmoother& s : smoothers_) {
        count += s.Sanitize();
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
        count += KzSanitizeValue(gainDb_[c], 0.0f) + KzSanitizeValue(gain_[c], 0.0f) +
                 KzSanitizeValue(rightWeight_[c], 0.0f) + KzSanitizeValue(leftWeight_[c], 0.0f);
    }
    return count;
}

void KzFaderBlock::ApplyTargets(std::uint32_t channel) {
    smoothers_[2 * channel].SetTarget(leftWeight_[channel] * gain_[channel] + KZ_ANTI_DENORMAL);
    smoothers_[2 * channel + 1].SetTarget(rightWeight_[channel] * gain_[channel] +
                                          KZ_ANTI_DENORMAL);
}

void KzFaderBlock::SetGain(std::uint32_t channel, float db) {
    gainDb_[channel] = db;
    if (muted_[channel] != 0) {
        return;  // remembered for the unmute
    }
    gain_[channel] = KzGainFromDbNoFloor(db);
    ApplyTargets(channel);
}

void KzFaderBlock::SetBalance(std::uint32_t channel, float b) {
    if (b < 0.0f) {
        leftWeight_[channel] = 1.0f;
        rightWeight_[channel] = 1.0f + b;
    } else {
        rightWeight_[channel] = 1.0f;
        leftWeight_[channel] = 1.0f - b;
    }
    ApplyTargets(channel);  // a muted channel has gain 0: its targets stay at 1e-15
}

void KzFaderBlock::SetMute(std::uint32_t channel, std::uint32_t value) {
    if ((value & 0xFFu) == 1u) {
        muted_[channel] = 1;
        gain_[channel] = 0.0f;
        smoothers_[2 * channel].SetTarget(KZ_ANTI_DENORMAL);
        smoothers_[2 * channel + 1].SetTarget(KZ_ANTI_DENORMAL);
        return;
    }
    muted_[channel] = 0;
    gain_[channel] =
        static_cast<float>(std::pow(10.0, static_cast<double>(gainDb_[channel]) / 20.0));
    ApplyTargets(channel);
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
        meters_[k].ReadDb(&record[kFirstMeterEntry + k]);
    }
    return 0;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateFaderBlock(const KzBlockCreateArgs& args) {  // 0x11b
    return KzNewBlock<KzFaderBlock>(args.host, args.inputs, args.outputs);
}
