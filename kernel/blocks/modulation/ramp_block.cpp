/*
 * Produces a sawtooth on output 0 whose bounds come from the two creation parameters and whose
 * frequency follows parameters 2 and 64. The bounds are taken only together, as acceptable float
 * patterns with the minimum not above the maximum; otherwise the ramp stays at -1 to 1.
 */
#include "kernel/blocks/modulation/ramp_block.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

KzRampBlock::KzRampBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs,
                         std::uint32_t minimumBits, std::uint32_t maximumBits)
    : KzBlock(host, inputs, outputs) {
    ramp_.SetHost(host);
    // Computed first for the default range, and again below once the bounds change it.
    ramp_.RecomputeIncrement();
    if (KzIsAcceptableFloatBits(minimumBits) && KzIsAcceptableFloatBits(maximumBits)) {
        const float minimum = KzFloatFromBits(minimumBits);
        const float maximum = KzFloatFromBits(maximumBits);
        // Equal bounds give range and increment 0: with both at 0.5 the phase stays at 0 for good,
        // since it never climbs past the maximum.
        if (minimum <= maximum) {
            ramp_.minimum = minimum;
            ramp_.maximum = maximum;
            ramp_.range = maximum - minimum;
            ramp_.RecomputeIncrement();
            if (maximum < 0.0f) {
                // Phase 0 would lie above such a maximum, and Advance takes off only one range per
                // frame, so a narrow ramp would need several frames to come into its bounds.
                ramp_.phase = minimum;  // a ramp entirely below 0 starts at its minimum
            }
        }
    }
}

const KzParamTable* KzRampBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 2, .apply = &KzParamCall<&KzRampBlock::SetFrequency>},
        {.id = 64, .apply = &KzParamCall<&KzRampBlock::SetFrequency>},
        {.id = 1, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        {.id = 5, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        {.id = 128,
         .count = KZ_PARAM_FROM_HERE,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamAnswer<KZ_ENGINE_ERR_UNKNOWN>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows, {.nonFinite = KZ_ENGINE_OK});
    return &kTable;
}

void KzRampBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    ramp_.SetHost(ctx);
}

void KzRampBlock::Reset() {
    ramp_.phase = ramp_.minimum;
}

void KzRampBlock::Process(std::uint32_t frames) {
    float* dst = out[0];
    // With no output bound the phase does not move.
    if (dst == nullptr) {
        return;
    }
    // The phase runs in a local and is stored once: as a member it would go through memory
    // every frame, since the output bus could alias it as far as the compiler knows.
    KzOscillator::Ramp ramp = ramp_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Each sample is the phase after its step, so after Reset the first sample is the minimum
        // plus the increment.
        dst[i] = ramp.Advance();
    }
    ramp_.phase = ramp.phase;
}

std::uint32_t KzRampBlock::Sanitize() {
    return ramp_.Sanitize();
}

std::uint32_t KzRampBlock::Update() {
    if (ramp_.IsUsableFrequency(ramp_.frequency)) {
        ramp_.RecomputeIncrement();
    }
    return 0;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateRampBlock(const KzBlockCreateArgs& args) {  // 0x2
    return KzNewBlock<KzRampBlock>(args.host, args.inputs, args.outputs, args.parameters[0],
                                   args.parameters[1]);
}
