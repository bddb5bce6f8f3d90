/*
 * Amplitude-modulates input 0 into output 0 with a sine carrier. The modulation depth follows a
 * one-pole envelope, which a gate on the input's magnitude drives. Process keeps the envelope and
 * carrier state in locals and stores it back once at the end. Update re-applies the carrier
 * frequency and refreshes the envelope, and Reset restarts only the envelope.
 */
#include "kernel/blocks/modulation/gated_modulator_block.h"

#include <cmath>

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

// Hosts are attached before the carrier frequency and envelope time are set, so that both are set
// up with this host.
KzGatedModulatorBlock::KzGatedModulatorBlock(const KzEngineContext* host, float* const* inputs,
                                             float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    envelope_.SetHost(host);
    carrier_.SetHost(host);
    carrier_.SetFrequency(1000.0f);
    depth_ = std::pow(10.0f, -2.0f);
    envelope_.SetTimeConstant(kDefaultEnvelopeTime, kEnvelopeFactor);
    Reset();
}

const KzParamTable* KzGatedModulatorBlock::Params() const {
    static constexpr KzParamRange kLevelDb = KzParamRange::Closed(-40.0f, 0.0f);
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .range = KzParamRange::Closed(1.0f, 18000.0f),
         .apply = &KzParamCall<&KzGatedModulatorBlock::SetCarrier>},
        {.id = 2,
         .kind = KzParamKind::kDecibel,
         .range = kLevelDb,
         .apply = &KzParamStore<&KzGatedModulatorBlock::threshold_>},
        {.id = 3,
         .kind = KzParamKind::kDecibel,
         .range = kLevelDb,
         .apply = &KzParamStore<&KzGatedModulatorBlock::depth_>},
        {.id = 4,
         .range = KzParamRange::Closed(0.01f, 5.0f),
         .apply = &KzParamCall<&KzGatedModulatorBlock::SetEnvelopeTime>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_OK, .nonFinite = KZ_ENGINE_OK});
    return &kTable;
}

void KzGatedModulatorBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    envelope_.SetHost(ctx);
    carrier_.SetHost(ctx);
}

void KzGatedModulatorBlock::Reset() {
    envelope_.Reset();
}  // the carrier keeps running

void KzGatedModulatorBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    // With either bus unbound nothing runs, and the envelope and carrier keep their state.
    if (src == nullptr || dst == nullptr) {
        return;
    }
    // Envelope and carrier state in locals, stored once: as members they would go through
    // memory every frame, since the output could alias them as far as the compiler knows.
    const float threshold = threshold_;
    const float depth = depth_;
    const float envCoefficient = envelope_.coefficient;
    const float increment = carrier_.increment;
    float env = envelope_.state;
    float sine = carrier_.sine;
    float cosine = carrier_.cosine;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        // A NaN sample fails the comparison and closes the gate, and so does a magnitude exactly
        // at the threshold.
        const float gate = std::fabs(x) - threshold > 0.0f ? 1.0f : 0.0f;
        const float g = gate * depth + KZ_ANTI_DENORMAL;
        // One-pole glide of env toward g: with coefficient 0.9, env 0 and g 0.01, one frame gives
        // 0.001 and the next gives 0.0019.
        env = (env - g) * envCoefficient + g;
        sine = sine + increment * cosine;
        // The cosine update must use the sine just computed: from sine 0 and cosine 1 with
        // increment e, one frame gives sine e and cosine 1 - e*e.
        cosine = cosine - increment * sine;
        // x is read before dst[i] is written, so the block also works in place.
        dst[i] = (env * sine + 1.0f) * x;
    }
    envelope_.state = env;
    carrier_.sine = sine;
    carrier_.cosine = cosine;
}

// Sums the repair counts of both members and of depth and threshold, and replaces either of the
// last two with 0 when it is non-finite.
std::uint32_t KzGatedModulatorBlock::Sanitize() {
    return envelope_.Sanitize() + carrier_.Sanitize() + KzSanitizeValue(depth_, 0.0f) +
           KzSanitizeValue(threshold_, 0.0f);
}

std::uint32_t KzGatedModulatorBlock::Update() {
    // A negative stored frequency is skipped, and any other is passed through SetFrequency again.
    if (carrier_.frequency >= 0.0f) {
        carrier_.SetFrequency(carrier_.frequency);
    }
    envelope_.Update();
    return 0;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateGatedModulatorBlock(const KzBlockCreateArgs& args) {  // 0x105
    return KzNewBlock<KzGatedModulatorBlock>(args.host, args.inputs, args.outputs);
}
