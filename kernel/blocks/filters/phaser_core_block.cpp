#include "kernel/blocks/filters/phaser_core_block.h"

#include "kernel/blocks/filters/allpass_coefficient.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"
#include "kernel/engine/param_smoother.h"

namespace {

// Corners lie strictly between 0 and 20000 Hz.
constexpr KzParamRange kCorner = KzParamRange::Open(0.0f, 20000.0f);

}  // namespace

bool KzPhaserLoopIsStable(float fb, float kdc) {
    return 2.0 * static_cast<double>(fb) <
           KzPhaserCoreBlock::kMaxLoopGain * (1.0 + static_cast<double>(kdc));
}

KzPhaserCoreBlock::KzPhaserCoreBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    kdc_ = PoleFor(f2_);
    Reset();
}

float KzPhaserCoreBlock::PoleFor(float corner) const {
    if (host == nullptr) {
        return kdc_;
    }
    return KzSmootherFrequencyCoefficient(corner, host->invRate);
}

void KzPhaserCoreBlock::Reset() {
    for (Stage& s : stages_) {
        s.state = 0.0f;
    }
    dc_ = 0.0f;
    prev_ = 0.0f;
}

struct KzPhaserCoreBlock::Lane {
    explicit Lane(const KzPhaserCoreBlock& b)
        : x(b.in[0]),
          c1(b.in[1]),
          c2(b.in[2]),
          c3(b.in[3]),
          c4(b.in[4]),
          y(b.out[0]),
          z{b.stages_[0].state, b.stages_[1].state, b.stages_[2].state, b.stages_[3].state},
          hp(b.dc_),
          last(b.prev_),
          fb(b.fb_),
          kdc(b.kdc_) {}

    void Store(KzPhaserCoreBlock& b) const {
        for (std::uint32_t s = 0; s < 4; ++s) {
            b.stages_[s].state = z[s];
        }
        b.dc_ = hp;
        b.prev_ = last;
    }

    // One frame from the frame's input and its four stage coefficients (already held in the
    // stable range); gives the output.
    float Step(float input, float k1, float k2, float k3, float k4) {
        // The first stage's sum carries the anti-denormal value (passed at unit DC gain).
        float w = input + fb * hp - k1 * z[0] + KZ_ANTI_DENORMAL;
        float v = k1 * w + z[0];
        z[0] = w;
        const float k[3] = {k2, k3, k4};
        for (std::uint32_t s = 1; s < 4; ++s) {
            w = v - k[s - 1] * z[s];
            v = k[s - 1] * w + z[s];
            z[s] = w;
        }
        // Leaky differentiator; its sum also carries the anti-denormal value, since a constant
        // input would otherwise let it decay towards zero.
        hp = kdc * hp + (v - last) + KZ_ANTI_DENORMAL;
        last = v;
        return v;
    }

    const float* x;
    const float* c1;
    const float* c2;
    const float* c3;
    const float* c4;
    float* y;
    float z[4];
    float hp;
    float last;
    float fb;
    float kdc;
};

bool KzPhaserCoreBlock::Bound() const {
    return in[0] != nullptr && out[0] != nullptr && in[1] != nullptr && in[2] != nullptr &&
           in[3] != nullptr && in[4] != nullptr;
}

void KzPhaserCoreBlock::Process(std::uint32_t frames) {
    if (!Bound()) {
        return;
    }
    Lane a(*this);
    for (std::uint32_t i = 0; i < frames; ++i) {
        a.y[i] =
            a.Step(a.x[i], KzStableAllpassCoefficient(a.c1[i]), KzStableAllpassCoefficient(a.c2[i]),
                   KzStableAllpassCoefficient(a.c3[i]), KzStableAllpassCoefficient(a.c4[i]));
    }
    a.Store(*this);
}

const void* KzPhaserCoreBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

bool KzPhaserCoreBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other) || KzBlockBusesOverlap(*this, other, frames, 5, 1)) {
        return false;
    }
    auto& partner = static_cast<KzPhaserCoreBlock&>(other);
    if (!Bound() || !partner.Bound()) {
        Process(frames);  // a core with an unbound bus does nothing
        partner.Process(frames);
        return true;
    }
    // Each frame reads both cores' inputs before either writes: neither writes a bus of the
    // other, and each lane keeps its own read-then-write order.
    Lane a(*this);
    Lane b(partner);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float xa = a.x[i];
        const float xb = b.x[i];
        const float a1 = KzStableAllpassCoefficient(a.c1[i]);
        const float b1 = KzStableAllpassCoefficient(b.c1[i]);
        const float a2 = KzStableAllpassCoefficient(a.c2[i]);
        const float b2 = KzStableAllpassCoefficient(b.c2[i]);
        const float a3 = KzStableAllpassCoefficient(a.c3[i]);
        const float b3 = KzStableAllpassCoefficient(b.c3[i]);
        const float a4 = KzStableAllpassCoefficient(a.c4[i]);
        const float b4 = KzStableAllpassCoefficient(b.c4[i]);
        const float ya = a.Step(xa, a1, a2, a3, a4);
        const float yb = b.Step(xb, b1, b2, b3, b4);
        a.y[i] = ya;
        b.y[i] = yb;
    }
    a.Store(*this);
    b.Store(partner);
    return true;
}

std::uint32_t KzPhaserCoreBlock::Sanitize() {
    std::uint32_t replaced = KzSanitizeValue(fb_, 0.0f) + KzSanitizeValue(dc_, 0.0f) +
                             KzSanitizeValue(prev_, 0.0f) + KzSanitizeValue(kdc_, 0.0f) +
                             KzSanitizeValue(f1_, 1.0f) + KzSanitizeValue(f2_, 1.0f);
    for (Stage& s : stages_) {
        replaced += KzSanitizeValue(s.state, 0.0f) + KzSanitizeValue(s.spare, 0.0f);
    }
    return replaced;
}

const KzParamTable* KzPhaserCoreBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .range = kCorner, .apply = &KzParamCall<&KzPhaserCoreBlock::SetF1>},
        {.id = 2, .range = kCorner, .apply = &KzParamCall<&KzPhaserCoreBlock::SetF2>},
        {.id = 3,
         .kind = KzParamKind::kDecibel,
         .range = KzParamRange::Closed(-60.0f, 0.0f),
         .apply = &KzParamCall<&KzPhaserCoreBlock::SetFeedback>},
    };
    // Non-finite values and other ids change nothing and answer 0.
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_OK, .nonFinite = KZ_ENGINE_OK});
    return &kTable;
}

void KzPhaserCoreBlock::SetF1(float f) {
    f1_ = f;  // kept; no effect on the sound
    kdc_ = PoleFor(f2_);
}

// Settings that would break the loop's stability bound are refused.
std::uint32_t KzPhaserCoreBlock::SetLoop(float gain, float f) {
    const float pole = PoleFor(f);
    if (!KzPhaserLoopIsStable(gain, pole)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    fb_ = gain;
    f2_ = f;
    kdc_ = pole;
    return KZ_ENGINE_OK;
}

std::uint32_t KzPhaserCoreBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    kdc_ = PoleFor(f2_);
    if (!KzPhaserLoopIsStable(fb_, kdc_)) {
        // The new rate moved the pole: lower the gain to the largest stable one.
        fb_ = static_cast<float>(0.5 * kMaxLoopGain * (1.0 + static_cast<double>(kdc_)) * 0.999);
    }
    return KZ_ENGINE_OK;
}

KzBlock* KzCreatePhaserCoreBlock(const KzBlockCreateArgs& args) {  // 0x230
    return KzNewBlock<KzPhaserCoreBlock>(args.host, args.inputs, args.outputs);
}
