/*
 * Drives one ramp between -1 and 1 and writes its absolute value to output 0, a triangle falling
 * from 1 to 0 and back once per ramp period, and the absolute value of the ramp shifted by the
 * phase offset to output 1. Frequency parameters go through the ramp's checked setter, and Update
 * rederives the increment from the current rate.
 */
#include "kernel/blocks/modulation/oscillator_block.h"

#include <cmath>

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzOscillatorBlock::KzOscillatorBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    ramp_.SetHost(host);
    if (ramp_.phase > 1.0f) {
        ramp_.phase = -1.0f;
    }
    // The 2 is the default range: 100 Hz at 44100 Hz gives about 0.004535 per frame.
    ramp_.increment = ramp_.frequency * 2.0f / ramp_.Rate();
}

const KzParamTable* KzOscillatorBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzOscillatorBlock::SetFrequency>},
        {.id = 64, .apply = &KzParamCall<&KzOscillatorBlock::SetFrequency>},
        {.id = 2,
         .range = KzParamRange::Closed(-180.0f, 180.0f),
         .apply = &KzParamCall<&KzOscillatorBlock::SetPhaseOffset>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzOscillatorBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    ramp_.SetHost(ctx);
}

void KzOscillatorBlock::Reset() {
    // Phase 0 is the ramp's middle, so output 0 restarts near 0.
    ramp_.phase = 0.0f;
}

void KzOscillatorBlock::Process(std::uint32_t frames) {
    float* first = out[0];
    float* second = out[1];
    // The ramp runs on locals and its phase is stored once: as members, every store to an
    // output would make the compiler reload them, since a bus could alias the block.
    const float increment = ramp_.increment;
    const float maximum = ramp_.maximum;
    const float range = ramp_.range;
    const float offset = offset_;
    float phase = ramp_.phase;
    for (std::uint32_t i = 0; i < frames; ++i) {
        phase = phase + increment;
        if (phase > maximum) {
            phase = phase - range;
        }
        // An offset of 0.5 is a quarter of the ramp's period of 2: phase 0.8 with offset 0.5 gives
        // 1.3, wrapped to -0.7, so output 1 reads 0.7.
        float q = phase + offset;
        if (q > 1.0f) {
            q = q - 2.0f;
        } else if (q < -1.0f) {
            q = q + 2.0f;
        }
        // Each output is checked every frame, so either may be unbound while the other is written.
        if (first != nullptr) {
            first[i] = std::fabs(phase);
        }
        if (second != nullptr) {
            second[i] = std::fabs(q);
        }
    }
    ramp_.phase = phase;
}

std::uint32_t KzOscillatorBlock::Sanitize() {
    return ramp_.Sanitize() + KzSanitizeValue(offset_, 0.0f);
}

std::uint32_t KzOscillatorBlock::Update() {
    // A frequency the setter would refuse, such as the 0 that Sanitize can leave, keeps the last
    // increment.
    if (ramp_.IsUsableFrequency(ramp_.frequency)) {
        ramp_.RecomputeIncrement();
    }
    return 0;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateOscillatorBlock(const KzBlockCreateArgs& args) {  // 0x229
    return KzNewBlock<KzOscillatorBlock>(args.host, args.inputs, args.outputs);
}
