#include "kernel/engine/variants/variant_t4.h"

#include <new>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/variant_creators.h"

namespace {

constexpr std::uint32_t kFanOut[KZ_BLOCK_BUSES] = {
    KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT, KZ_BUS_STAGE3_LEFT, KZ_BUS_STAGE3_RIGHT,
    KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT, KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT};

}  // namespace

void KzEngineVariantT4::Init() {
    KzPublishSwitch(active, std::uint8_t{0});
    KzEngineVariant::Init();
    if (slots == nullptr || !CreateFactory()) {
        return;
    }
    static constexpr std::uint32_t kInput[KZ_BLOCK_BUSES] = {KZ_BUS_INPUT_LEFT};
    AddFixed(kGainSlot, KZ_BLOCK_TYPE_GAIN, kInput, kInput);
    if (KzBlock* gain = slots[kGainSlot].block) {
        KzSetFloatParam(*gain, 1, kInputGainDb);
    }
    AddFixed(kTunerSlot, KZ_BLOCK_TYPE_TUNER, kInput, kInput);
    static constexpr std::uint32_t kFanIn[KZ_BLOCK_BUSES] = {
        KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT,
        KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT};
    AddFixed(kFanOutSlot, KZ_BLOCK_TYPE_PASS_THROUGH, kFanIn, kFanOut);
    Reset();
    KzPublishSwitch(active, std::uint8_t{1});  // the tuner variant runs from its creation on
}

void KzEngineVariantT4::Process(const float* /*input*/, float* /*left*/, float* /*right*/,
                                std::uint32_t frames) {
    // A patch clear can empty any slot: the gain and the tuner work in place and an empty one
    // passes the input on; the fan-out alone writes the output buses.
    SilenceWhileEmpty(kFanOutSlot, kFanOut, frames);
    for (std::uint32_t s = kGainSlot; s <= kFanOutSlot; ++s) {
        RunSlot(s, frames);
    }
}

std::uint32_t KzEngineVariantT4::Command(std::uint32_t word, std::uint32_t value) {
    switch (KzMessageId(word)) {
        case 0:  // build, clear and enable are accepted and change nothing
        case 1:
        case 3:
            return KZ_ENGINE_OK;
        case kCommandMute: {
            KzBlock* const tuner = kTunerSlot < slotCount ? slots[kTunerSlot].block : nullptr;
            if (tuner == nullptr) {
                return KZ_ENGINE_ERR_NO_VARIANT;
            }
            return tuner->SetParam(kTunerMuteParam, &value);
        }
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

std::uint32_t KzEngineVariantT4::Command16(const KzEngineMessage* message) {
    if (message == nullptr) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    return Command(message->word, message->value);
}

KzEngineVariant* KzCreateEngineVariantT4(KzEngineBusSet* buses, const KzEngineContext* host) {
    return new (std::nothrow) KzEngineVariantT4(buses, host);
}
