/*
 * Two first-order allpasses make a three-band tone control. The constructor sets the first targets
 * and calls Reset so the smoothers start settled. Params sends ids 1 to 3 to SetBandGain and ids 4
 * and 5 to SetCrossover. Process steps all five smoothers once per call, turns the two smoothed
 * crossovers into allpass coefficients at the current host rate, and runs both allpasses frame by
 * frame, keeping their states in s1_ and s2_ between calls.
 */
#include "kernel/blocks/eq/shelving_tone_block.h"

#include <cmath>

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::uint32_t kSmootherCount = 5;
// The crossover's tangent stays finite when the rate drops below twice a crossover that was
// accepted at a higher rate.
constexpr double kMaxCrossoverRatio = 0.499;

// First-order allpass coefficient (t - 1) / (t + 1), t = tan(pi F / fs), formed in double.
float AllpassCoefficient(float frequency, float rate) {
    double ratio = static_cast<double>(frequency) / static_cast<double>(rate);
    // Example: a crossover of 18000 Hz accepted at 48000 Hz and then run at 8000 Hz gives a ratio
    // of 2.25, clamped to 0.499, where tan is about 318.3 and the coefficient about 0.9937.
    if (ratio > kMaxCrossoverRatio) {
        ratio = kMaxCrossoverRatio;
    }
    const double t = std::tan(ratio * kPi);
    // Example: 200 Hz at 48000 Hz gives t of about 0.01309 and a coefficient of about -0.9742; the
    // coefficient rises from -1 toward +1 as F nears half the rate.
    return static_cast<float>((t - 1.0) / (t + 1.0));
}

}  // namespace

KzShelvingToneBlock::KzShelvingToneBlock(const KzEngineContext* host, float* const* inputs,
                                         float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    input_ = in[0];
    output_ = out[0];
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        Smoothers(i)->SetHost(host);
        Smoothers(i)->SetFrequency(kSmoothing);
    }
    gain1_.SetTarget(0.001f);  // -60 dB
    gain2_.SetTarget(1.0f);    // 0 dB
    gain3_.SetTarget(0.001f);
    frequency1_.SetTarget(200.0f);
    frequency2_.SetTarget(2000.0f);
    Reset();
}

const KzParamTable* KzShelvingToneBlock::Params() const {
    // Boosts, crossovers outside 1 .. 18000 Hz or at half the rate, and unknown ids answer 1.
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .count = 3,
         .kind = KzParamKind::kDecibel,
         .range = KzParamRange::Closed(kMinDb, 0.0f),
         .refused = KZ_ENGINE_ERR_UNSUPPORTED,
         .apply = &KzParamCall<&KzShelvingToneBlock::SetBandGain>},
        {.id = 4,
         .count = 2,
         .range = KzParamRange::CutoffWithin(kMinFrequency, kMaxFrequency),
         .refused = KZ_ENGINE_ERR_UNSUPPORTED,
         .apply = &KzParamCall<&KzShelvingToneBlock::SetCrossover>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED});
    return &kTable;
}

KzParamSmoother* KzShelvingToneBlock::Smoothers(std::uint32_t i) {
    // This order is the index SetBandGain uses, so bands 0 to 2 land on gain1_ to gain3_; the
    // kSmootherCount loops rely on all five being listed.
    KzParamSmoother* all[kSmootherCount] = {&gain1_, &gain2_, &gain3_, &frequency1_, &frequency2_};
    return all[i];
}

void KzShelvingToneBlock::Reset() {
    s1_ = 0.0f;
    s2_ = 0.0f;
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        Smoothers(i)->state = Smoothers(i)->target;
    }
}

void KzShelvingToneBlock::Process(std::uint32_t frames) {
    if (input_ == nullptr || output_ == nullptr || host == nullptr) {
        return;
    }
    // Each smoother steps once per call, so one gain and one coefficient hold for every frame of
    // the block.
    lowGain_ = gain1_.Step();
    middleGainPlusOne_ = gain2_.Step() + 1.0f;
    highGain_ = gain3_.Step();
    c1_ = AllpassCoefficient(frequency1_.Step(), host->rate);
    c2_ = AllpassCoefficient(frequency2_.Step(), host->rate);

    float z1 = s1_;
    float z2 = s2_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = input_[i];
        // Each allpass sum carries the anti-denormal value so that silence settles on a small
        // normal state instead of decaying through denormals.
        const float w1 = x - c1_ * z1 + KZ_ANTI_DENORMAL;
        const float a1 = c1_ * w1 + z1;
        z1 = w1;
        // At DC the allpass passes x, so x + a1 = 2x; at half the rate it inverts, so x + a1 = 0.
        // u is the scaled low part minus the dry input, and it feeds the second allpass.
        const float u = lowGain_ * (x + a1) - x;
        const float w2 = u - c2_ * z2 + KZ_ANTI_DENORMAL;
        const float a2 = c2_ * w2 + z2;
        z2 = w2;
        // By the same reasoning a2 - u is 0 at DC and -2u at half the rate, so highGain acts
        // toward the top; the +1 in middleGainPlusOne cancels the -x inside u.
        output_[i] = (a2 - u) * highGain_ + u + middleGainPlusOne_ * x;
    }
    s1_ = z1;
    s2_ = z2;
}

std::uint32_t KzShelvingToneBlock::Sanitize() {
    // Sums what each KzSanitizeValue call returns. A replaced coefficient or gain lasts only until
    // the next Process rebuilds it from the smoothers.
    std::uint32_t replaced =
        KzSanitizeValue(c1_, 0.0f) + KzSanitizeValue(c2_, 0.0f) + KzSanitizeValue(lowGain_, 0.0f) +
        KzSanitizeValue(middleGainPlusOne_, 0.0f) + KzSanitizeValue(highGain_, 0.0f) +
        KzSanitizeValue(s1_, 0.0f) + KzSanitizeValue(s2_, 0.0f);
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        replaced += Smoothers(i)->Sanitize();
    }
    return replaced;
}

std::uint32_t KzShelvingToneBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        Smoothers(i)->Update();
    }
    return KZ_ENGINE_OK;
}

KzBlock* KzCreateShelvingToneBlock(const KzBlockCreateArgs& args) {  // 0x100
    return KzNewBlock<KzShelvingToneBlock>(args.host, args.inputs, args.outputs);
}
