// The patch commands as the variant base executes them on its slots and links. Slot fields
// arrive with the base slot already added; a slot at or above the slot count or an empty slot
// makes a command do nothing, except where noted.
#include "kernel/engine/links/link_set.h"
#include "kernel/engine/variant/engine_variant.h"
#include "kernel/engine/variant/patch_stream.h"

namespace {

// Source level of the set-source command: 127 is exactly 1.0, else level / 128.
float SourceLevel(std::uint32_t level) {
    return level == 127 ? 1.0f : static_cast<float>(level) * 0.0078125f;
}

}  // namespace

std::uint32_t KzEngineVariant::SelectPatchSection(std::uint32_t section) {
    sectionBase = SectionBase(section);
    return sectionBase;
}

bool KzEngineVariant::ExecutePatchCommand(const KzPatchCommand& c) {
    const bool done = RunPatchCommand(c);
    // A parameter set on the slot's block reaches that block alone; a variant command, a link
    // reshaped and applied again or a source's value may reach any slot's.
    switch (c.command) {
        case KZ_PATCH_SET_PARAM:
            FollowPlanAnswers(c.slot, 1);
            break;
        case KZ_PATCH_VARIANT_COMMAND:
        case KZ_PATCH_SHAPE_LINK:
        case KZ_PATCH_SET_SOURCE:
            FollowPlanAnswers(0, slotCount);
            break;
        default:
            break;
    }
    return done;
}

bool KzEngineVariant::RunPatchCommand(const KzPatchCommand& c) {
    const bool inRange = c.slot < slotCount;
    KzBlock* const block = inRange ? slots[c.slot].block : nullptr;
    switch (c.command) {
        case KZ_PATCH_SET_PARAM:
            if (block != nullptr) {
                const std::uint32_t value = c.value;
                SetSlotParam(c.slot, c.number, &value);
            }
            return true;
        case KZ_PATCH_VARIANT_COMMAND: {
            KzEngineMessage message{c.number, 0, c.value, 0};
            Command16(&message);
            return true;
        }
        case KZ_PATCH_CLEAR_SLOT:
            ClearSlot(c.slot);  // does nothing out of range
            return true;
        case KZ_PATCH_SET_ENABLED:
            if (block == nullptr) {
                return false;
            }
            slots[c.slot].StoreEnabled(c.unit == 0 ? 1 : 0);
            return true;
        case KZ_PATCH_CREATE_LINK:
            if (links != nullptr && block != nullptr) {
                links->CreateLink(c.slot, c.number, c.unit, c.sources);
            }
            return true;
        case KZ_PATCH_REMOVE_LINK:
            if (links != nullptr && block != nullptr) {
                links->RemoveLink(c.slot, c.number);
            }
            return true;
        case KZ_PATCH_SHAPE_LINK:
            if (links != nullptr && block != nullptr) {
                links->ShapeLink(c.slot, c.number, c.unit, c.value, c.flag == 1);
            }
            return true;
        case KZ_PATCH_SET_SOURCE:
            if (links != nullptr && block != nullptr) {
                links->SetSourceValue(c.slot, c.unit, SourceLevel(c.flag));
            }
            return true;
        default:
            return false;
    }
}
