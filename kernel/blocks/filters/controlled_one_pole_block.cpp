#include "kernel/blocks/filters/controlled_one_pole_block.h"

#include "kernel/engine/factory/block_creators.h"

KzControlledOnePoleBlock::KzControlledOnePoleBlock(const KzEngineContext* host,
                                                   float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    Reset();
}

void KzControlledOnePoleBlock::Reset() {
    pole_.state = KZ_ANTI_DENORMAL;
}

void KzControlledOnePoleBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    const float* m = in[1];
    float* y = out[0];
    if (enabled_ == 0 || x == nullptr || m == nullptr || y == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        float amount = static_cast<float>(8.0 * static_cast<double>(m[i]));
        if (amount > 1.0f) {
            amount = 1.0f;
        }
        if (!(amount > 0.0f)) {
            amount = 0.0f;  // negative (or NaN) control: hold instead of a pole above 1
        }
        pole_.coefficient = 1.0f - amount;
        // Following x plus the anti-denormal value, the state settles on it in silence.
        y[i] = pole_.Step(x[i] + KZ_ANTI_DENORMAL);
    }
}

std::uint32_t KzControlledOnePoleBlock::Sanitize() {
    return pole_.Sanitize();
}

std::uint32_t KzControlledOnePoleBlock::SetEnabled(std::uint8_t on) {
    enabled_ = on;
    return KZ_ENGINE_OK;
}

KzBlock* KzCreateControlledOnePoleBlock(const KzBlockCreateArgs& args) {  // 0x10003
    return KzNewBlock<KzControlledOnePoleBlock>(args.host, args.inputs, args.outputs);
}
