/*
 * Bass, middle and treble come from two one-pole low-passes held in lowPass1_ and lowPass2_. The
 * setters turn dB into linear targets, and the treble setter also rebuilds the middle target
 * because gain2_ carries middle plus treble. Corners go to frequency1_ and frequency2_. Process
 * steps the five smoothers once per call and hands the smoothed corners to the low-passes. It then
 * runs the filter loop on locals and writes the low-pass states back.
 */
#include "kernel/blocks/eq/three_band_tone_block.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/db_law.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr std::uint32_t kThreeBandSmootherCount = 5;

}  // namespace

KzThreeBandToneBlock::KzThreeBandToneBlock(const KzEngineContext* host, float* const* inputs,
                                           float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    // The corners are set here, before any Process, to the same 200 and 2000 Hz the corner
    // smoothers target.
    lowPass1_.SetHost(host);
    lowPass1_.SetFrequency(200.0f);
    lowPass2_.SetHost(host);
    lowPass2_.SetFrequency(2000.0f);
    for (std::uint32_t i = 0; i < kThreeBandSmootherCount; ++i) {
        Smoothers(i)->SetHost(host);
        Smoothers(i)->SetFrequency(kSmoothing);
    }
    gain1_.SetTarget(0.001f);
    // gain3_ must be targeted before gain2_, whose target adds gain3_.target.
    gain3_.SetTarget(0.001f);
    gain2_.SetTarget(KzGainFromDbNoFloor(0.0f) + gain3_.target);
    frequency1_.SetTarget(200.0f);
    frequency2_.SetTarget(2000.0f);
}

const KzParamTable* KzThreeBandToneBlock::Params() const {
    static constexpr KzParamRange kGainDb = KzParamRange::Closed(kMinDb, 0.0f);
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .range = kGainDb, .apply = &KzParamCall<&KzThreeBandToneBlock::SetBassDb>},
        {.id = 2, .range = kGainDb, .apply = &KzParamCall<&KzThreeBandToneBlock::SetMiddleDb>},
        {.id = 3, .range = kGainDb, .apply = &KzParamCall<&KzThreeBandToneBlock::SetTrebleDb>},
        {.id = 4,
         .count = 2,
         .range = KzParamRange::Closed(kMinFrequency, kMaxFrequency),
         .apply = &KzParamCall<&KzThreeBandToneBlock::SetCorner>},
    };
    // A value that fails the finite-float rule answers 3 here, an unknown id 2.
    static constexpr KzParamTable kTable = KzParamTableFrom(
        kRows, {.unknown = KZ_ENGINE_ERR_BAD_VALUE, .nonFinite = KZ_ENGINE_ERR_UNKNOWN});
    return &kTable;
}

KzParamSmoother* KzThreeBandToneBlock::Smoothers(std::uint32_t i) {
    KzParamSmoother* all[kThreeBandSmootherCount] = {&gain1_, &gain2_, &gain3_, &frequency1_,
                                                     &frequency2_};
    return all[i];
}

void KzThreeBandToneBlock::Reset() {
    lowPass1_.Reset();
    lowPass2_.Reset();
    for (std::uint32_t i = 0; i < kThreeBandSmootherCount; ++i) {
        Smoothers(i)->state = Smoothers(i)->target;
    }
}

void KzThreeBandToneBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr || host == nullptr) {
        return;
    }
    g1_ = gain1_.Step();
    g2_ = gain2_.Step();
    g3_ = gain3_.Step();
    // Both calls come before c1 and c2 are read from the low-passes below.
    lowPass1_.SetFrequency(frequency1_.Step());
    lowPass2_.SetFrequency(frequency2_.Step());

    // Gains, coefficients and low-pass states in locals, the states stored once: as members they
    // would go through memory every frame, since the output could alias them as far as the
    // compiler knows.
    const float g1 = g1_;
    const float g2 = g2_;
    const float g3 = g3_;
    const float c1 = lowPass1_.coefficient;
    const float c2 = lowPass2_.coefficient;
    float lp1 = lowPass1_.state;
    float lp2 = lowPass2_.state;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        // The low-passes follow the input plus the anti-denormal value, so in silence they settle
        // on it instead of decaying into denormals.
        const float u = x + KZ_ANTI_DENORMAL;
        // This is lp = c * lp + (1 - c) * u. With c = 0.9, lp = 0 and u = 1, lp becomes 0.1, then
        // 0.19; a larger c gives a slower low-pass.
        lp1 = (lp1 - u) * c1 + u;
        lp2 = (lp2 - u) * c2 + u;
        // Example: with bass, middle and treble all at 1, g2 is 2, and a DC input of 1 settles to
        // 1 + 2 - 1 = 2: bass plus middle, with no treble.
        dst[i] = g1 * lp1 + g2 * x - g3 * lp2;
    }
    lowPass1_.state = lp1;
    lowPass2_.state = lp2;
}

std::uint32_t KzThreeBandToneBlock::Sanitize() {
    // Counts replacements in the two low-passes and the five smoothers. g1_ to g3_ are left out
    // because Process overwrites them before use.
    std::uint32_t replaced = lowPass1_.Sanitize() + lowPass2_.Sanitize();
    for (std::uint32_t i = 0; i < kThreeBandSmootherCount; ++i) {
        replaced += Smoothers(i)->Sanitize();
    }
    return replaced;
}

void KzThreeBandToneBlock::SetBassDb(float db) {
    db1_ = db;
    gain1_.SetTarget(KzGainFromDbNoFloor(db));
}

// The middle smoother holds the middle gain plus the treble gain.
void KzThreeBandToneBlock::SetMiddleDb(float db) {
    // db2_ is kept so SetTrebleDb can rebuild the sum without the middle setter being called
    // again.
    db2_ = db;
    gain2_.SetTarget(KzGainFromDbNoFloor(db) + gain3_.target);
}

void KzThreeBandToneBlock::SetTrebleDb(float db) {
    db3_ = db;
    gain3_.SetTarget(KzGainFromDbNoFloor(db));
    // A treble change moves gain3_'s target, so gain2_'s target must move with it: the remembered
    // middle dB plus the new treble gain. Otherwise the effective middle gain would shift by the
    // change in treble gain.
    gain2_.SetTarget(KzGainFromDbNoFloor(db2_) + gain3_.target);
}

std::uint32_t KzThreeBandToneBlock::Update() {
    if (host == nullptr) {
        // Without a host nothing is updated and the call answers 1.
        return 1;
    }
    lowPass1_.Update();
    lowPass2_.Update();
    for (std::uint32_t i = 0; i < kThreeBandSmootherCount; ++i) {
        Smoothers(i)->Update();
    }
    return KZ_ENGINE_OK;
}

KzBlock* KzCreateThreeBandToneBlock(const KzBlockCreateArgs& args) {  // 0x101
    return KzNewBlock<KzThreeBandToneBlock>(args.host, args.inputs, args.outputs);
}
