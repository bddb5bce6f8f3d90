#include "kernel/blocks/modulation/lfo_bank_block.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzLfoBankBlock::KzLfoBankBlock(const KzEngineContext* host, float* const* inputs,
                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    runner_.Start(host);
    lfos_[0].waveform = KzLfoRunner::kSine;
    lfos_[0].stateA = 1.0f;
}

const KzParamTable* KzLfoBankBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0x10,
         .count = kLfos,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzLfoBankBlock::SetWaveform>},
        {.id = 0x20, .count = kLfos, .apply = &KzParamCall<&KzLfoBankBlock::SetFrequency>},
        {.id = 0x30, .count = kLfos, .apply = &KzParamCall<&KzLfoBankBlock::SetCutoff>},
        {.id = 0x40, .count = kLfos, .apply = &KzParamCall<&KzLfoBankBlock::SetAmplitude>},
        {.id = 0x50, .count = kLfos, .apply = &KzParamCall<&KzLfoBankBlock::SetOffset>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.nonFinite = KZ_ENGINE_OK, .valueFirst = false, .idMask = 0xFFu});
    return &kTable;
}

void KzLfoBankBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    runner_.SetHost(ctx);
}

void KzLfoBankBlock::Reset() {
    for (KzLfo& lfo : lfos_) {
        runner_.Prepare(lfo);
    }
}

void KzLfoBankBlock::Process(std::uint32_t frames) {
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        if (out[k] != nullptr) {
            runner_.Run(lfos_[k], out[k], frames);
        }
    }
}

std::uint8_t KzLfoBankBlock::WritesOutputsFirst() const {
    std::uint32_t mask = 0;
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        if (lfos_[k].waveform <= kSilent) {
            mask |= 1u << k;
        }
    }
    return static_cast<std::uint8_t>(mask);
}

bool KzLfoBankBlock::DrawsSharedRandom() const {
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        const std::uint32_t w = lfos_[k].waveform;
        if (out[k] != nullptr && w >= kRandomStep && w <= kRandomWalk) {
            return true;
        }
    }
    return false;
}

std::uint32_t KzLfoBankBlock::Sanitize() {
    return runner_.Sanitize(lfos_, kLfos);
}

void KzLfoBankBlock::SetWaveform(std::uint32_t k, std::uint32_t word) {
    lfos_[k].waveform = word & 0xFu;
    runner_.Prepare(lfos_[k]);
}

void KzLfoBankBlock::SetFrequency(std::uint32_t k, float f) {
    lfos_[k].frequency = f;
    runner_.Prepare(lfos_[k]);
}

void KzLfoBankBlock::SetCutoff(std::uint32_t k, float v) {
    lfos_[k].cutoff = v * 100.0f;
    runner_.Prepare(lfos_[k]);
}

// ---- Creators (block type table) ----

KzBlock* KzCreateLfoBankBlock(const KzBlockCreateArgs& args) {  // 0x245
    return KzNewBlock<KzLfoBankBlock>(args.host, args.inputs, args.outputs);
}
