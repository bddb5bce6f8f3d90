#include "kernel/blocks/filters/allpass_feedback_block.h"

#include "kernel/blocks/filters/allpass_coefficient.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzAllpassFeedbackBlock::KzAllpassFeedbackBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs, bool chainOutputTwice)
    : KzBlock(host, inputs, outputs), chainOutputTwice_(chainOutputTwice) {
    Reset();
}

void KzAllpassFeedbackBlock::Reset() {
    s0_ = s1_ = s2_ = s3_ = s4_ = KZ_ANTI_DENORMAL;
}

struct KzAllpassFeedbackBlock::Lane {
    explicit Lane(const KzAllpassFeedbackBlock& b)
        : x(b.in[0]),
          coefficient(b.in[1]),
          chainOut(b.out[0]),
          secondOut(b.out[1]),
          chainOutputTwice(b.chainOutputTwice_),
          k(b.k_),
          s0(b.s0_),
          s1(b.s1_),
          s2(b.s2_),
          s3(b.s3_),
          s4(b.s4_) {}

    void Store(KzAllpassFeedbackBlock& b) const {
        b.s0_ = s0;
        b.s1_ = s1;
        b.s2_ = s2;
        b.s3_ = s3;
        b.s4_ = s4;
    }

    // Every bus the loop needs is bound (the second output is written only where it is).
    bool Bound() const { return x != nullptr && coefficient != nullptr && chainOut != nullptr; }

    // One frame from its input and its coefficient (already held in the stable range); writes
    // frame i of the outputs.
    void Step(float input, float g, std::uint32_t i) {
        // The loop input carries the anti-denormal value: the allpasses pass it at unit DC gain,
        // so in silence the stages settle on it instead of decaying through denormals.
        const float u = input + k * s4 + KZ_ANTI_DENORMAL;
        const float third = s3;
        const float t1 = s0 + g * (u - s1);
        s0 = u;
        const float t2 = s1 + g * (t1 - s2);
        const float t3 = s2 + g * (t2 - s3);
        const float t4 = s3 + g * (t3 - s4);
        s1 = t1;
        s2 = t2;
        s3 = t3;
        s4 = t4;
        chainOut[i] = t4;
        if (secondOut != nullptr) {
            secondOut[i] = chainOutputTwice ? t4 : third;
        }
    }

    const float* x;
    const float* coefficient;
    float* chainOut;
    float* secondOut;
    bool chainOutputTwice;
    float k;
    float s0;
    float s1;
    float s2;
    float s3;
    float s4;
};

void KzAllpassFeedbackBlock::Process(std::uint32_t frames) {
    Lane a(*this);
    if (!a.Bound()) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        a.Step(a.x[i], KzStableAllpassCoefficient(a.coefficient[i]), i);
    }
    a.Store(*this);
}

const void* KzAllpassFeedbackBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

bool KzAllpassFeedbackBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other) || KzBlockBusesOverlap(*this, other, frames, 2, 2)) {
        return false;
    }
    auto& partner = static_cast<KzAllpassFeedbackBlock&>(other);
    Lane a(*this);
    Lane b(partner);
    if (!a.Bound() || !b.Bound()) {
        Process(frames);  // a block with an unbound bus does nothing
        partner.Process(frames);
        return true;
    }
    // Each frame reads both blocks' inputs before either writes: neither writes a bus of the
    // other, and each lane keeps its own read-then-write order.
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float xa = a.x[i];
        const float xb = b.x[i];
        const float ga = KzStableAllpassCoefficient(a.coefficient[i]);
        const float gb = KzStableAllpassCoefficient(b.coefficient[i]);
        a.Step(xa, ga, i);
        b.Step(xb, gb, i);
    }
    a.Store(*this);
    b.Store(partner);
    return true;
}

std::uint32_t KzAllpassFeedbackBlock::Sanitize() {
    return KzSanitizeValue(k_, KZ_ANTI_DENORMAL) + KzSanitizeValue(s0_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(s1_, KZ_ANTI_DENORMAL) + KzSanitizeValue(s2_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(s3_, KZ_ANTI_DENORMAL) + KzSanitizeValue(s4_, KZ_ANTI_DENORMAL);
}

const KzParamTable* KzAllpassFeedbackBlock::Params() const {
    // Parameter 3: the feedback gain in dB; 0 dB or more is refused (with a unit-gain allpass
    // loop the feedback would never decay).
    static constexpr KzParamRow kRows[] = {
        {.id = 3,
         .kind = KzParamKind::kDecibel,
         .range = KzParamRange::Below(0.0f),
         .apply = &KzParamStore<&KzAllpassFeedbackBlock::k_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateAllpassFeedbackBlock(const KzBlockCreateArgs& args) {  // 0x20e
    return KzNewBlock<KzAllpassFeedbackBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateAllpassFeedbackVariantBlock(const KzBlockCreateArgs& args) {  // 0x10026
    return KzNewBlock<KzAllpassFeedbackVariantBlock>(args.host, args.inputs, args.outputs);
}
