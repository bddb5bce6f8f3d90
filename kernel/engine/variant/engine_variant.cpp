/*
 * Holds a variant's signal graph as a table of block slots and keeps the run order planned
 * whenever that table or a block's plan answers change. Init builds the empty table and the run
 * plan. Blocks come in through AddFixed, InstallBlock or the patch stream, and leave through
 * ClearSlot, which removes links first and empties the entry under the engine lock before deleting
 * the block. Messages and patch lists arrive through HandleMessage16/64 and DataMessage16/64 and
 * reach slot parameters, link sources or the patch sink. Parameter sets that can change a plan go
 * through SetPlanned, and every message ends with a check of all slots. The processing helpers run
 * slots through the plan and silence buses whose only writer did not run.
 */
#include "kernel/engine/variant/engine_variant.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/links/link_set.h"
#include "kernel/engine/memory/engine_array.h"
#include "kernel/engine/variant/patch_stream.h"
#include "kernel/engine/variant/variant_run_plan.h"
#include "shared/kz_result.h"

KzEngineVariant::KzEngineVariant(KzEngineBusSet* buses, const KzEngineContext* host)
    : host(host), buses(buses) {}

KzEngineVariant::~KzEngineVariant() {
    // Nothing processes a variant that is being destroyed, so its slots need neither the engine
    // lock nor a run order planned after each one is emptied (which would make a teardown
    // quadratic in the slots). The links go first, all at once, so that none outlives its block.
    delete links;
    links = nullptr;
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        delete slots[i].block;
        slots[i].block = nullptr;
    }
    // After the blocks: the factory owns the silent and scratch buffers they may be bound to.
    delete factory;
    factory = nullptr;
    KzEngineDeleteArray(slots, slotCount);
    delete plan_;
}

bool KzEngineVariant::CreateLinkSet() {
    // Any earlier link set is dropped, and the new one is built over the slots and slotCount as
    // they stand now, so it must come after Init has allocated the table. Setting the send gate
    // routes every link value through Deliver.
    delete links;
    links = new (std::nothrow) KzLinkSet(slotCount, slots);
    if (links != nullptr) {
        links->SetSendGate(this);
    }
    return links != nullptr && links->Valid();
}

bool KzEngineVariant::CreateFactory() {
    delete factory;
    factory = new (std::nothrow) KzBlockFactory(buses, host);
    return factory != nullptr;
}

void KzEngineVariant::AddFixed(std::uint32_t slot, std::uint32_t type, const std::uint32_t* inputs,
                               const std::uint32_t* outputs, bool enabled, std::uint32_t argument) {
    if (factory == nullptr) {
        return;
    }
    KzBlock* const block = factory->CreateBlock(type, inputs, outputs, nullptr, nullptr);
    if (block == nullptr) {
        return;
    }
    // An argument of 0 stands for the type, so AddFixed(3, 12, ...) stores argument 12. The slot
    // serves as its own link index. A nonzero answer means InstallBlock did not keep the block, so
    // it is deleted here.
    if (InstallBlock(block, slot, argument != 0 ? argument : type, slot) != 0) {
        delete block;
        return;
    }
    // InstallBlock leaves the slot disabled; the caller's flag is applied only once the block is
    // in place.
    slots[slot].StoreEnabled(enabled ? 1 : 0);
}

bool KzEngineVariant::RunSlot(std::uint32_t slot, std::uint32_t frames) {
    // A false answer tells the caller the block did not run, so it can silence that block's buses.
    if (slot >= slotCount || slots[slot].LoadEnabled() == 0 || slots[slot].block == nullptr) {
        return false;
    }
    slots[slot].block->Process(frames);
    return true;
}

void KzEngineVariant::RunSlotBlock(std::uint32_t slot, std::uint32_t frames) {
    if (slot < slotCount && slots[slot].block != nullptr) {
        slots[slot].block->Process(frames);
    }
}

void KzEngineVariant::SilenceBus(std::uint32_t id, std::uint32_t frames) {
    // The count is clamped to one buffer: with frames = 2 * KZ_BLOCK_FRAMES, only KZ_BLOCK_FRAMES
    // floats are zeroed. A missing bus set or a null bus is skipped.
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    if (float* bus = buses != nullptr ? buses->Bus(id) : nullptr) {
        std::memset(bus, 0, n * sizeof(float));
    }
}

void KzEngineVariant::SilenceWhileEmpty(std::uint32_t slot,
                                        const std::uint32_t (&outputs)[KZ_BLOCK_BUSES],
                                        std::uint32_t frames) {
    // A slot index out of range counts as empty, so its buses are silenced too.
    if (slot < slotCount && slots[slot].block != nullptr) {
        return;
    }
    for (const std::uint32_t id : outputs) {
        SilenceBus(id, frames);
    }
}

void KzEngineVariant::ResetBlock(std::uint32_t slot) {
    if (slot < slotCount && slots[slot].block != nullptr) {
        slots[slot].block->Reset();
    }
}

void KzEngineVariant::SwitchBlock(KzVariantSlot& entry, bool on) {
    const std::uint8_t flag = on ? 1 : 0;
    // The precondition is that entry.block is non-null. When SetEnabled answers
    // KZ_ENGINE_ERR_UNSUPPORTED, the slot flag follows `on`, and switching off makes processing
    // skip the block. Any other answer means the block does its own bypass, so the flag stays 1
    // and the block keeps running.
    entry.StoreEnabled(entry.block->SetEnabled(flag) == KZ_ENGINE_ERR_UNSUPPORTED ? flag : 1);
}

void KzEngineVariant::RunEnabledSlots(std::uint32_t frames) {
    // Watching slotCount, which names no slot, with a null pointer means nothing is reported back.
    RunPlanned(frames, 0, slotCount, nullptr);
}

void KzEngineVariant::InitBeforeProcessing() {
    // While this flag is set, SetPlanned takes its plain path. The one PlanRunOrder below runs
    // without the lock, since nothing processes yet.
    planningHeld_ = true;
    Init();
    planningHeld_ = false;
    PlanRunOrder();
}

void KzEngineVariant::FollowPlanAnswers(std::uint32_t first, std::uint32_t count) {
    // The lock is taken only when a replan is due, so a message that changes no answers costs no
    // lock.
    if (PlanAnswersChanged(first, count)) {
        KzEngineLockGuard lock(host, 0);
        PlanRunOrder();
    }
}

std::uint32_t KzEngineVariant::SetSlotParam(std::uint32_t slot, KzParamId id,
                                            const std::uint32_t* value) {
    KzBlock* const block = slot < slotCount ? slots[slot].block : nullptr;
    if (block == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    return SetPlanned(slot, *block, id, [&] { return block->SetParam(id, value); });
}

template <typename Set>
std::uint32_t KzEngineVariant::SetPlanned(std::uint32_t slot, const KzBlock& block, KzParamId id,
                                          Set set) {
    // The plain path without the lock applies when there is no plan (slot order), when planning is
    // held, when pairing is off, or when the parameter cannot change the block's answers.
    if (plan_ == nullptr || planningHeld_ || !pairing_ || !block.ParamChangesPlanAnswers(id)) {
        return set();
    }
    // Processing sees the new setting only with the plan made for it.
    KzEngineLockGuard lock(host, 0);
    // The set and the answer check for this one slot share a single hold of the lock, so
    // processing never runs the new setting under the old plan.
    const std::uint32_t result = set();
    if (PlanAnswersChanged(slot, 1)) {
        PlanRunOrder();
    }
    return result;
}

std::uint32_t KzEngineVariant::Deliver(KzParamLink& link, KzLinkDelivery delivery,
                                       const void* context) {
    // A link's target is the block its slot held when the link was made, and the variant removes
    // a slot's links before it replaces the block: the slot's footprints are the target's.
    if (link.target == nullptr || link.slot >= slotCount || slots[link.slot].block != link.target) {
        // A link whose target is no longer the slot's current block, or whose slot is out of
        // range, is delivered directly without planning.
        return delivery(link, context);
    }
    return SetPlanned(link.slot, *link.target, link.paramId,
                      [&] { return delivery(link, context); });
}

void KzEngineVariant::SetPairing(bool on) {
    // Turning pairing on or off changes the run order, so it is planned again under the lock.
    KzEngineLockGuard lock(host, 0);
    pairing_ = on;
    PlanRunOrder();
}

std::uint32_t KzEngineVariant::PairedSlotCount() const {
    std::uint32_t count = 0;
    // The loop condition answers 0 when there is no plan.
    for (std::uint32_t k = 0; plan_ != nullptr && k < slotCount; ++k) {
        count += plan_->pairedNext[k];
    }
    return count;
}

std::uint32_t KzEngineVariant::PairedHeadCount() const {
    return plan_ != nullptr ? plan_->splitCount : 0;
}

void KzEngineVariant::RunFullGraphOrCopies(std::uint32_t frames, std::uint32_t copyA,
                                           std::uint32_t copyB, std::uint32_t stageWriter) {
    // An empty table runs nothing and leaves the stage buses untouched.
    if (slotCount == 0) {
        return;
    }
    bool stageWritten = false;
    // Slot 0's flag chooses between the two modes. Say slot 0 is disabled: only copyA and copyB
    // run, stageWritten stays false, and both stage-3 buses are zeroed. The same zeroing happens
    // in full-graph mode when stageWriter is disabled or empty.
    if (slots[0].LoadEnabled() != 0) {
        RunPlanned(frames, 1, stageWriter, &stageWritten);
    } else {
        RunSlotBlock(copyA, frames);
        RunSlotBlock(copyB, frames);
    }
    if (!stageWritten) {
        // The last output stage scales 37/38 in place on every block: left alone they would
        // repeat (or, above unity stage gain, grow) the writer's last block.
        SilenceBus(KZ_BUS_STAGE3_LEFT, frames);
        SilenceBus(KZ_BUS_STAGE3_RIGHT, frames);
    }
}

void KzEngineVariant::Init() {
    // The virtual SlotCount is read before the old table is freed, and the new table is sized from
    // it.
    const std::uint32_t count = SlotCount();
    KzEngineDeleteArray(slots, slotCount);
    slots = nullptr;
    slotCount = 0;
    if (count == 0) {
        return;
    }
    slots = KzEngineNewArray<KzVariantSlot>(count);
    if (slots == nullptr) {
        // Here slotCount is already 0, and every range check fails from then on.
        return;  // every slot operation then does nothing
    }
    slotCount = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each slot starts empty, disabled and with argument 0, and serves as its own link index.
        slots[i] = KzVariantSlot{nullptr, 0, 0, i};
    }
    // Without memory for the run order, processing keeps to slot order.
    delete plan_;
    // The plan is sized to the slot count and given buffer 0 of the bus set. A plan that cannot be
    // made valid is discarded, and processing keeps to slot order.
    plan_ = new (std::nothrow) RunPlan(count, buses != nullptr ? buses->Buffer(0) : nullptr);
    if (plan_ != nullptr && !plan_->Valid()) {
        delete plan_;
        plan_ = nullptr;
    }
    PlanRunOrder();
}

void KzEngineVariant::Reset() {
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        if (slots[i].block != nullptr) {
            slots[i].block->Reset();
        }
    }
}

std::uint32_t KzEngineVariant::Sanitize() {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        if (slots[i].block != nullptr) {
            count += slots[i].block->Sanitize();
        }
    }
    return count;
}

std::uint32_t KzEngineVariant::DispatchClassMessage(std::uint32_t word, std::uint32_t value) {
    // One word carries three fields: the class selects the route, the id names the slot, and the
    // target names the parameter or source.
    const std::uint32_t slotIndex = KzMessageId(word);
    switch (KzMessageClass(word)) {
        case KZ_ENGINE_CLASS_BLOCK_PARAM: {
            if (slotIndex >= slotCount || slots[slotIndex].block == nullptr) {
                return KZ_ENGINE_ERR_UNSUPPORTED;
            }
            // The value is copied into a local so that SetSlotParam can be given its address.
            const std::uint32_t v = value;
            return SetSlotParam(slotIndex, KzMessageTarget(word), &v);
        }
        case KZ_ENGINE_CLASS_SOURCE:
            // Float bits that are not acceptable are rejected before the link set is touched.
            if (!KzIsAcceptableFloatBits(value)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            if (links == nullptr) {
                return KZ_ENGINE_ERR_NO_VARIANT;
            }
            // Out-of-range slots and sources are ignored by the link set (answer 0).
            links->SetSourceValue(slotIndex, KzMessageTarget(word), KzFloatFromBits(value));
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

std::uint32_t KzEngineVariant::HandleMessage16(const KzEngineMessage* message) {
    // Words below KZ_ENGINE_VARIANT_WORD_MIN are not class messages, so they are answered as
    // unknown without any check of plan answers.
    if (message == nullptr || message->word < KZ_ENGINE_VARIANT_WORD_MIN) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    std::uint32_t result;
    if (KzMessageClass(message->word) == KZ_ENGINE_CLASS_VARIANT) {
        KzEngineMessage copy = *message;
        result = Command16(&copy);
    } else {
        result = DispatchClassMessage(message->word, message->value);
    }
    // This runs whatever the result was.
    FollowPlanAnswers(0, slotCount);
    return result;
}

std::uint32_t KzEngineVariant::HandleMessage64(KzPackedEngineMessage message) {
    const std::uint32_t word = KzPackedWord(message);
    if (word < KZ_ENGINE_VARIANT_WORD_MIN) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    const std::uint32_t result = KzMessageClass(word) == KZ_ENGINE_CLASS_VARIANT
                                     ? Command64(message)
                                     : DispatchClassMessage(word, KzPackedValue(message));
    FollowPlanAnswers(0, slotCount);
    return result;
}

std::uint32_t KzEngineVariant::Update() {
    std::uint32_t result = 0;
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        // The loop never stops early, so every block gets its Update. Only an answer of exactly 1
        // sets the result.
        if (slots[i].block != nullptr && slots[i].block->Update() == 1) {
            result = 1;
        }
    }
    return result;
}

void KzEngineVariant::ProcessSlots(std::uint32_t /*frames*/) {}

void KzEngineVariant::Process(const float* /*input*/, float* /*left*/, float* /*right*/,
                              std::uint32_t /*frames*/) {}

bool KzEngineVariant::IsActive() {
    return false;
}

// Hands the decoded patch commands to the variant.
class KzVariantPatchSink : public KzPatchSink {
  public:
    explicit KzVariantPatchSink(KzEngineVariant& variant) : variant_(variant) {}
    bool ExecutePatchCommand(const KzPatchCommand& command) override {
        return variant_.ExecutePatchCommand(command);
    }
    std::uint32_t SelectPatchSection(std::uint32_t section) override {
        return variant_.SelectPatchSection(section);
    }

  private:
    KzEngineVariant& variant_;
};

std::uint32_t KzEngineVariant::ApplyPatchStream(std::uint32_t baseSlot, const std::uint8_t* stream,
                                                std::uint32_t length, std::uint8_t paired) {
    // The sink lives only for this call, and `paired` is narrowed to a bool.
    KzVariantPatchSink sink(*this);
    return KzApplyPatchStream(sink, baseSlot, stream, length, paired != 0);
}

std::uint32_t KzEngineVariant::DataMessage(std::uint32_t listWord, const std::uint8_t* payload,
                                           std::uint32_t length) {
    // Sub-id 3 carries a plain stream and 4 a paired one. The target field gives the base slot, so
    // sub-id 4 with target 8 applies a paired stream from slot 8.
    if (KzMessageClass(listWord) != KZ_ENGINE_CLASS_VARIANT) {
        return KZ_ENGINE_ERR_NO_VARIANT;
    }
    const std::uint32_t subId = KzMessageId(listWord);
    if (subId != 3 && subId != 4) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    return ApplyPatchStream(KzMessageTarget(listWord), payload, length, subId == 4 ? 1 : 0);
}

namespace {

// memcpy allows an unaligned read and takes the host's byte order.
std::uint32_t ReadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

}  // namespace

std::uint32_t KzEngineVariant::DataMessage16(const std::uint8_t* list, std::uint32_t size) {
    // The header holds the list word at offset 0 and the payload length at offset 8, and the
    // payload begins at offset 16. Since size >= 16, size - kHeader cannot wrap. With size 20 and
    // length 5, the check 5 > 4 rejects the list.
    constexpr std::uint32_t kHeader = 16;
    if (list == nullptr || size < kHeader) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    const std::uint32_t length = ReadU32(list + 8);
    if (length > size - kHeader) {
        return KZ_ENGINE_ERR_BAD_VALUE;  // the stated length runs past what was received
    }
    return DataMessage(ReadU32(list), list + kHeader, length);
}

std::uint32_t KzEngineVariant::DataMessage64(const std::uint8_t* list, std::uint32_t size) {
    // The packed header holds the list word at offset 0 and the length at offset 4, and the
    // payload begins at offset 8.
    constexpr std::uint32_t kHeader = 8;
    if (list == nullptr || size < kHeader) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    const std::uint32_t length = ReadU32(list + 4);
    if (length > size - kHeader) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    return DataMessage(ReadU32(list), list + kHeader, length);
}

std::uint32_t KzEngineVariant::ReadMeters(KzMeterEntry* /*record*/, std::uint32_t /*entries*/) {
    return 0;
}

std::uint32_t KzEngineVariant::ReadSlotMeters(std::uint32_t slot, KzMeterEntry* record,
                                              std::uint32_t entries) {
    // An out-of-range slot is treated like an empty one.
    KzBlock* const source = slot < slotCount ? slots[slot].block : nullptr;
    if (source == nullptr) {
        return KZ_E_NO_METER_SOURCE;
    }
    return source->ReadData(record, entries);
}

std::uint32_t KzEngineVariant::Command16(const KzEngineMessage* /*message*/) {
    return KZ_ENGINE_ERR_UNSUPPORTED;
}

std::uint32_t KzEngineVariant::Command64(KzPackedEngineMessage message) {
    // Unpacking first means an override of Command16 serves both message forms.
    const KzEngineMessage unpacked = KzUnpackMessage(message);
    return Command16(&unpacked);
}

std::uint32_t KzEngineVariant::SlotCount() {
    return 0;
}

std::uint32_t KzEngineVariant::SectionBase(std::uint32_t /*section*/) {
    return 0;
}

std::uint32_t KzEngineVariant::InstallBlock(KzBlock* block, std::uint32_t slot,
                                            std::uint32_t argument, std::uint32_t linkIndex) {
    // A null block answers 1, and nothing is deleted.
    if (block == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    // With no table, a slot below SlotCount() deletes the block and answers 0, while a slot beyond
    // it answers 1 and the caller keeps the block.
    if (slots == nullptr) {
        // No slot table: the variant cannot keep the block, and the caller believes it handed
        // ownership over, so it ends here.
        if (slot < SlotCount()) {
            delete block;
            return 0;
        }
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    if (slot >= slotCount) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    // Clearing first removes the old block's links and deletes it before the new block takes the
    // entry.
    ClearSlot(slot);
    // A link index names the slot whose link lists serve this one; one out of range would send
    // the link set outside its lists, so the slot then serves itself.
    const std::uint32_t lists = linkIndex < slotCount ? linkIndex : slot;
    {
        KzEngineLockGuard lock(host, 0);
        // The new entry is disabled. The run order is planned under the same hold of the lock, so
        // processing never meets the new block without a plan made for it.
        slots[slot] = KzVariantSlot{block, 0, argument, lists};
        PlanRunOrder();
    }
    return 0;
}

void KzEngineVariant::ClearSlot(std::uint32_t slot) {
    if (slot >= slotCount) {
        return;
    }
    // Links point at the slot's block: they go first, so that no link outlives it.
    if (links != nullptr) {
        links->RemoveSlotLinks(slot);
    }
    KzBlock* const block = slots[slot].block;
    if (block != nullptr) {
        // Processing may run on another processor: empty the slot under the engine lock.
        {
            KzEngineLockGuard lock(host, 0);
            // The slot's linkIndex is left as it was.
            slots[slot].block = nullptr;
            slots[slot].StoreEnabled(0);
            slots[slot].argument = 0;
            PlanRunOrder();
        }
        delete block;
    }
}

std::uint32_t KzEngineVariant::InstallBlockOnRequest(KzBlock* block, std::uint32_t slot,
                                                     std::uint32_t argument,
                                                     std::uint32_t linkIndex) {
    // Nothing was handed over, so there is nothing to delete, and the slot stays as it was.
    if (block == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    // With no slot table, slotCount is 0, so this branch also covers that case and deletes the
    // block. InstallBlock alone would leave the block with the caller.
    if (slot >= slotCount) {
        delete block;
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    return InstallBlock(block, slot, argument, linkIndex);
}
