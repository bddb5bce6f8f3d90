/*
 * Turns engine messages into slot operations for a variant whose slots are grouped into ranges.
 * Command16 decodes a message's id, target slot and value, and routes build, clear, run and enable
 * commands, handing any other id to SpecialCommand. A range runs from its first slot to its last
 * and has its own level slot, which the switch and clear helpers handle alongside it.
 * DispatchRangeLevel sends level-setting source messages to the gain in that level slot before
 * ordinary class dispatch sees them.
 */
#include "kernel/engine/variants/command_variant.h"

#include "kernel/engine/variants/effect_builder.h"

namespace {

// Source of a class-3 message that sets a range's output level, and the gain's level parameter.
constexpr std::uint32_t kRangeLevelSource = 5;
constexpr KzParamId kRangeGainLevelParam = 3;

}  // namespace

std::uint32_t KzCommandVariant::Command16(const KzEngineMessage* message) {
    if (message == nullptr) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    const std::uint32_t d = KzMessageTarget(message->word);
    const std::uint32_t value = message->value;
    switch (KzMessageId(message->word)) {
        case kCommandBuild:
            return Build(d, value);
        case kCommandClear:
            return Clear(d);
        // A value of 0 publishes active as 1, and any other value publishes 0; this command always
        // answers OK.
        case kCommandRun:
            KzPublishSwitch(active, value == 0 ? 1u : 0u);
            return KZ_ENGINE_OK;
        case kCommandEnable:
            return Enable(d, value != 0);
        default:
            return SpecialCommand(KzMessageId(message->word), d, value);
    }
}

// Every id not handled above ends here and is answered as unknown, whatever the target and value.
std::uint32_t KzCommandVariant::SpecialCommand(std::uint32_t /*id*/, std::uint32_t /*d*/,
                                               std::uint32_t /*value*/) {
    return KZ_ENGINE_ERR_UNKNOWN;
}

bool KzCommandVariant::InitCommandVariant() {
    // Active is published as 0 before the base setup runs. The link set is created only if the
    // slot table exists, and the factory only if the link set was created, since the && stops at
    // the first failure.
    KzPublishSwitch(active, 0u);
    KzEngineVariant::Init();
    return slots != nullptr && CreateLinkSet() && CreateFactory();
}

const KzCommandVariant::Range* KzCommandVariant::RangeStartingAt(const Range* ranges,
                                                                 std::uint32_t count,
                                                                 std::uint32_t first) {
    // Linear scan: the first range in array order whose first slot equals `first` wins, and null
    // means no range starts there.
    for (std::uint32_t r = 0; r < count; ++r) {
        if (ranges[r].first == first) {
            return &ranges[r];
        }
    }
    return nullptr;
}

const KzCommandVariant::Range* KzCommandVariant::RangeHolding(const Range* ranges,
                                                              std::uint32_t count,
                                                              std::uint32_t d) {
    for (std::uint32_t r = 0; r < count; ++r) {
        // Both ends are inclusive: for a range 4..7, slots 4 and 7 match and 8 does not. Where
        // ranges overlap, the earlier one wins.
        if (d >= ranges[r].first && d <= ranges[r].last) {
            return &ranges[r];
        }
    }
    return nullptr;
}

std::uint32_t KzCommandVariant::EnableSlot(std::uint32_t d, bool on, std::uint32_t partner) {
    if (d >= slotCount) {
        return KZ_ENGINE_ERR_NO_VARIANT;  // no slot table
    }
    KzVariantSlot& entry = slots[d];
    if (entry.block == nullptr) {
        // An empty slot can still carry a flag only at kFullGraphSlot; any other empty slot is an
        // error.
        if (d == kFullGraphSlot) {
            entry.StoreEnabled(on ? 1 : 0);
            return KZ_ENGINE_OK;
        }
        return KZ_ENGINE_ERR_NO_VARIANT;
    }
    if (on) {
        // Switched on, a position starts from clean state, and its partner with it.
        entry.block->Reset();
        // A partner of 0 stands for none, so slot 0 is never handled as a partner.
        if (partner != 0) {
            ResetBlock(partner);
        }
    }
    SwitchBlock(entry, on);
    if (partner != 0 && partner < slotCount) {
        slots[partner].StoreEnabled(on ? 1 : 0);
    }
    return KZ_ENGINE_OK;
}

void KzCommandVariant::ClearPosition(std::uint32_t d, std::uint32_t partner) {
    ClearSlot(d);
    if (partner != 0) {
        ClearSlot(partner);
    }
}

void KzCommandVariant::ClearRange(const Range& range) {
    for (std::uint32_t s = range.first; s <= range.last; ++s) {
        ClearSlot(s);
    }
    if (slots != nullptr) {
        // The level slot is only disabled here, not cleared.
        slots[range.levelSlot].StoreEnabled(0);
    }
}

void KzCommandVariant::SwitchRange(const Range& range, bool on, bool resetLevel) {
    if (slots == nullptr) {
        return;
    }
    const std::uint8_t flag = on ? 1 : 0;
    for (std::uint32_t s = range.first; s <= range.last; ++s) {
        if (slots[s].block == nullptr) {
            continue;  // empty range slots keep their flags
        }
        if (on) {
            // The reset comes before the flag is stored, so the block is already clean when it is
            // seen as enabled.
            slots[s].block->Reset();
        }
        slots[s].StoreEnabled(flag);
    }
    // The level slot's flag follows `on` either way, but its block is reset only when switching on
    // with resetLevel.
    if (on && resetLevel) {
        ResetBlock(range.levelSlot);
    }
    slots[range.levelSlot].StoreEnabled(flag);
}

std::uint32_t KzCommandVariant::DispatchRangeLevel(std::uint32_t word, std::uint32_t value,
                                                   const Range* ranges, std::uint32_t count,
                                                   std::uint32_t alsoLinked) {
    if (KzMessageClass(word) == KZ_ENGINE_CLASS_SOURCE) {
        // A source message with unacceptable float bits is rejected here, even when it targets no
        // range.
        if (!KzIsAcceptableFloatBits(value)) {
            return KZ_ENGINE_ERR_BAD_VALUE;
        }
        const std::uint32_t first = KzMessageId(word);
        const Range* const range = KzMessageTarget(word) == kRangeLevelSource && slots != nullptr
                                       ? RangeStartingAt(ranges, count, first)
                                       : nullptr;
        // With no matching range or an empty level slot, the message goes on to ordinary class
        // dispatch.
        if (KzBlock* const level = range != nullptr ? slots[range->levelSlot].block : nullptr) {
            const std::uint32_t result = level->SetParam(kRangeGainLevelParam, &value);
            // For the range starting at alsoLinked, the message also falls through to class
            // dispatch, so it reaches both the level gain and the ordinary handlers.
            if (first != alsoLinked) {
                return result;
            }
        }
    }
    return KzEngineVariant::DispatchClassMessage(word, value);
}

void KzCommandVariant::AddFixedGain(std::uint32_t slot, std::uint32_t bus, KzParamId param,
                                    float value) {
    // Only the first entry names the bus and the rest are zero; the same array serves as both
    // inputs and outputs.
    const std::uint32_t mono[KZ_BLOCK_BUSES] = {bus};
    AddFixed(slot, KZ_BLOCK_TYPE_GAIN, mono, mono, false);
    // The parameter is set only if AddFixed left a block in the slot.
    if (KzBlock* gain = slots != nullptr && slot < slotCount ? slots[slot].block : nullptr) {
        KzSetFloatParam(*gain, param, value);
    }
}
