#include "kernel/blocks/eq/fixed_iir_block.h"

#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzFixedIirBlock::KzFixedIirBlock(const KzEngineContext* host, float* const* inputs,
                                 float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    Reset();
}

void KzFixedIirBlock::Reset() {
    for (std::uint32_t i = 0; i < 4; ++i) {
        x_[i] = KZ_ANTI_DENORMAL;
        y_[i] = KZ_ANTI_DENORMAL;
    }
}

struct KzFixedIirBlock::Lane {
    explicit Lane(const KzFixedIirBlock& b)
        : src(b.in[0]),
          dst(b.out[0]),
          x0(b.x_[0]),
          x1(b.x_[1]),
          x2(b.x_[2]),
          x3(b.x_[3]),
          y0(b.y_[0]),
          y1(b.y_[1]),
          y2(b.y_[2]),
          y3(b.y_[3]) {}

    void Store(KzFixedIirBlock& b) const {
        b.x_[0] = x0;
        b.x_[1] = x1;
        b.x_[2] = x2;
        b.x_[3] = x3;
        b.y_[0] = y0;
        b.y_[1] = y1;
        b.y_[2] = y2;
        b.y_[3] = y3;
    }

    bool Bound() const { return src != nullptr && dst != nullptr; }

    // One frame from its input; writes frame i of the output (which may be the input's bus).
    void Step(float input, std::uint32_t i) {
        x3 = x2;
        x2 = x1;
        x1 = x0;
        y3 = y2;
        y2 = y1;
        y1 = y0;
        x0 = input * kInputScale;
        // The anti-denormal value keeps the recursion on a small normal value in silence.
        y0 = x0 + 3.0f * (x1 + x2) + x3 + kFeedback1 * y1 + kFeedback2 * y2 + kFeedback3 * y3 +
             KZ_ANTI_DENORMAL;
        dst[i] = y0;
    }

    const float* src;
    float* dst;
    float x0;
    float x1;
    float x2;
    float x3;
    float y0;
    float y1;
    float y2;
    float y3;
};

void KzFixedIirBlock::Process(std::uint32_t frames) {
    Lane a(*this);
    if (!a.Bound()) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        a.Step(a.src[i], i);
    }
    a.Store(*this);
}

const void* KzFixedIirBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

bool KzFixedIirBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other) || KzBlockBusesOverlap(*this, other, frames, 1, 1)) {
        return false;
    }
    auto& partner = static_cast<KzFixedIirBlock&>(other);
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
        const float xa = a.src[i];
        const float xb = b.src[i];
        a.Step(xa, i);
        b.Step(xb, i);
    }
    a.Store(*this);
    b.Store(partner);
    return true;
}

std::uint32_t KzFixedIirBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        replaced += KzSanitizeValue(x_[i], KZ_ANTI_DENORMAL);
        replaced += KzSanitizeValue(y_[i], KZ_ANTI_DENORMAL);
    }
    return replaced;
}

KzBlock* KzCreateFixedIirBlock(const KzBlockCreateArgs& args) {  // 0x10c
    return KzNewBlock<KzFixedIirBlock>(args.host, args.inputs, args.outputs);
}
