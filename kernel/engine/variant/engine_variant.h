// The engine variant base: the part of the tone engine that holds a signal graph as a numbered
// table of block slots. The engine creates a variant of a type through a variant catalog (one
// creator per type), then calls Init, and drives it through the operations below (slot order
// matters to nobody but is kept as the variants expect: destructor first).
//
// What the engine itself calls: Init, Reset, Update, Sanitize, Process, IsActive, ReadMeters,
// HandleMessage16/64 (class messages) and DataMessage16/64 (patch-stream lists).
//
// The base also keeps the variant's parameter links (KzLinkSet) and block factory, both owned
// and created by the concrete variant's Init (CreateLinkSet, CreateFactory), and executes the
// patch stream (patch_stream.h) on the slots.
//
// Empty slots: any slot may be cleared (a patch clear command, a variant's clear command), the
// ones a variant's Init filled included. Processing runs only slots that hold a block: an empty
// in-place slot passes its signal on, and a slot that alone writes its output buses (a fan-out
// or a copy) gives silence there while it is empty (SilenceWhileEmpty).
//
// Threads: slots change in the thread that delivers engine messages while processing may run
// on another processor. Emptying or filling a slot entry is done under the engine lock (lock
// callback with flag 0); a removed block is deleted after the lock is released, and its links
// are removed before that, so neither processing nor a link can reach a deleted block.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/links/param_link.h"
#include "kernel/engine/parameter_store.h"

struct KzMeterEntry;
struct KzPatchCommand;
class KzLinkSet;
class KzBlockFactory;

// One slot of a variant's block table.
struct KzVariantSlot {
    // The enabled flag is switched by messages while processing may run on another processor: a
    // switch that processing reads on at its next block, after the state the switch-on reset
    // (parameter_store.h).
    void StoreEnabled(std::uint8_t flag) { KzPublishSwitch(enabled, flag); }
    std::uint8_t LoadEnabled() const { return KzReadSwitch(enabled); }

    KzBlock* block = nullptr;  // owned; null = empty
    std::uint8_t enabled = 0;
    std::uint32_t argument = 0;   // effect code or type the slot was built from
    std::uint32_t linkIndex = 0;  // slot whose link lists serve this slot
};

// The variant is its link set's send gate: a link value for a parameter that can change the
// target's plan answers is set, and the run order planned again, under one hold of the lock.
class KzEngineVariant : private KzLinkSendGate, public KzEngineObject {
  public:
    KzEngineVariant(KzEngineBusSet* buses, const KzEngineContext* host);
    KzEngineVariant(const KzEngineVariant&) = delete;
    KzEngineVariant& operator=(const KzEngineVariant&) = delete;

    // 0: deletes the link set, every slot's block and the factory, frees the slot table.
    virtual ~KzEngineVariant();
    // 1: allocates SlotCount() empty slots (none if memory runs out).
    virtual void Init();
    // Init for a variant nothing processes yet: the run order is planned once, after every block
    // Init installs, instead of after each of them.
    void InitBeforeProcessing();
    // 2: KzBlock::Reset on every slot's block.
    virtual void Reset();
    // 3: sum of KzBlock::Sanitize over the slots that hold a block.
    virtual std::uint32_t Sanitize();
    // 4, 5: class messages (word >= 0x10000000).
    virtual std::uint32_t HandleMessage16(const KzEngineMessage* message);
    virtual std::uint32_t HandleMessage64(KzPackedEngineMessage message);
    // 6: KzBlock::Update on every slot's block; 1 if any answered 1.
    virtual std::uint32_t Update();
    // 7
    virtual void ProcessSlots(std::uint32_t frames);
    // 8: input is the left input bus's buffer, outputs the buffers of stage 0's pair.
    virtual void Process(const float* input, float* left, float* right, std::uint32_t frames);
    // 9: while false the engine outputs silence.
    virtual bool IsActive();
    // 10: patch stream; paired selects the two-bytes-per-unit encoding.
    virtual std::uint32_t ApplyPatchStream(std::uint32_t baseSlot, const std::uint8_t* stream,
                                           std::uint32_t length, std::uint8_t paired);
    // 11: patch-stream list in the 16-byte form; size is the number of bytes received.
    virtual std::uint32_t DataMessage16(const std::uint8_t* list, std::uint32_t size);
    // 12: fills the variant's meter entries (the record holds `entries` entries).
    virtual std::uint32_t ReadMeters(KzMeterEntry* record, std::uint32_t entries);
    // 13: patch-stream list in the packed form; size is the number of bytes received.
    virtual std::uint32_t DataMessage64(const std::uint8_t* list, std::uint32_t size);
    // 14, 15: class-1 commands. The packed form unpacks the message and runs the 16-byte form.
    virtual std::uint32_t Command16(const KzEngineMessage* message);
    virtual std::uint32_t Command64(KzPackedEngineMessage message);
    // 16
    virtual std::uint32_t SlotCount();
    // 17
    virtual std::uint32_t SectionBase(std::uint32_t section);
    // 18: installs a block (disabled) after clearing the slot. 1 for a null block or a slot out
    // of range (the caller keeps the block); 0 otherwise (without a slot table the block is
    // deleted, since nothing can keep it).
    virtual std::uint32_t InstallBlock(KzBlock* block, std::uint32_t slot, std::uint32_t argument,
                                       std::uint32_t linkIndex);
    // 19: removes the slot's links, empties the slot under the engine lock, then deletes the
    // block.
    virtual void ClearSlot(std::uint32_t slot);

    // InstallBlock for a request from outside. Takes the block in every case: a slot out of
    // range or a missing slot table answers 1 and deletes it. A null block answers 1 and leaves
    // the slot as it was, so a pair build that makes no partner keeps the old one behind it.
    std::uint32_t InstallBlockOnRequest(KzBlock* block, std::uint32_t slot, std::uint32_t argument,
                                        std::uint32_t linkIndex);

    // Pairing (on by default): where a position's two channels hold blocks with one pair loop
    // (KzBlock::PairLoop) and the blocks run between them in slot order touch neither block's
    // buffers, processing runs the two in one call, the later one moved up beside the earlier;
    // every bus and block state comes out as in slot order. The later one may read or write
    // what the earlier writes where the pair keeps their order (KzBlock::PairKeepsOrder; a
    // block with parts step by step, checked on the parts' footprints). Off runs every slot in
    // slot order. A block that cannot pair with its twin may pair with the later channel's first
    // block after it with the same pair loop, once that block's own twin has had its turn (a run
    // of one channel's chains that the other channel's chains all follow). The run order is
    // worked out here and whenever a slot is filled, emptied or
    // re-bound, or a block's plan answers change (FollowPlanAnswers), under the engine lock,
    // never while processing.
    //
    // A buffer of the bus set that every block touching it writes before it reads (a working
    // buffer: KzBlock::WritesOutputsFirst, a chain's children in order) carries nothing from one
    // block to the next; only what its last writer in slot order leaves stays in it. While
    // pairing is on, the later channel's blocks (the slots PairPartner names) get such buffers
    // of their own (moved with KzBlock::MoveBuffer), so the two channels' blocks no longer meet
    // there, and after processing the buffer receives what the last writer in slot order that
    // ran left, wherever that was.
    void SetPairing(bool on);
    // Slots that processing now runs as pairs, each counted once (for tests and benchmarks).
    std::uint32_t PairedSlotCount() const;
    // Blocks of the later channel whose head (their parts before a step of the pair) runs
    // paired beside the earlier channel's block where the two cannot pair whole.
    std::uint32_t PairedHeadCount() const;

    KzLinkSet* linkSet() const { return links; }
    KzBlockFactory* blockFactory() const { return factory; }
    std::uint32_t sectionBaseValue() const { return sectionBase; }

    std::uint32_t slotCountValue() const { return slotCount; }
    const KzVariantSlot* slot(std::uint32_t index) const {
        return slots != nullptr && index < slotCount ? &slots[index] : nullptr;
    }

  protected:
    // Shared by both message forms: class dispatch of one (word, value) message. Variants that
    // route some class messages themselves override it and hand the rest to this one.
    virtual std::uint32_t DispatchClassMessage(std::uint32_t word, std::uint32_t value);
    // Shared by both list forms: checks the list word and hands the payload on.
    std::uint32_t DataMessage(std::uint32_t listWord, const std::uint8_t* payload,
                              std::uint32_t length);

    // For the concrete variants' Init: the link set over the slot table and the factory over
    // the engine's bus set and host context (each replaces an earlier one). False without
    // memory.
    bool CreateLinkSet();
    bool CreateFactory();
    // For the concrete variants' Init: a block of the factory's making installed in its own slot
    // (argument = its type unless one is given) with the given enabled flag. Without a factory
    // or memory the slot stays empty, and processing skips it.
    void AddFixed(std::uint32_t slot, std::uint32_t type, const std::uint32_t* inputs,
                  const std::uint32_t* outputs, bool enabled = true, std::uint32_t argument = 0);

    // ReadMeters of the variants whose meter source is one slot's block (a fader): its ReadData
    // answer, or KZ_E_NO_METER_SOURCE while the slot is empty.
    std::uint32_t ReadSlotMeters(std::uint32_t slot, KzMeterEntry* record, std::uint32_t entries);

    // Processing helpers. RunSlot runs the slot's block when the slot holds one and is enabled
    // (true when it ran); RunSlotBlock runs it whatever the flag. SilenceBus writes `frames`
    // zeros (at most one buffer) to a bus whose only writer did not run, so that an output stage
    // scaling it in place does not repeat that writer's last block.
    bool RunSlot(std::uint32_t slot, std::uint32_t frames);
    void RunSlotBlock(std::uint32_t slot, std::uint32_t frames);
    void SilenceBus(std::uint32_t id, std::uint32_t frames);
    // For a slot that alone writes its output buses: while it holds no block, those buses (ids,
    // 0 = unbound) carry silence instead of the last block it wrote.
    void SilenceWhileEmpty(std::uint32_t slot, const std::uint32_t (&outputs)[KZ_BLOCK_BUSES],
                           std::uint32_t frames);
    // For the enable commands: resets the slot's block, if it holds one; and switches the slot's
    // block on or off. A block that handles bypass itself (SetEnabled answers anything but 1)
    // stays in the graph with flag 1; one that cannot is switched by the slot's flag.
    void ResetBlock(std::uint32_t slot);
    void SwitchBlock(KzVariantSlot& entry, bool on);
    // Every slot in order, each if enabled and holding a block (ProcessSlots of the routing
    // variants).
    void RunEnabledSlots(std::uint32_t frames);
    // Process of the routing variants: with slot 0's flag set (the full graph) slots 1 to the
    // last in order, each if enabled and holding a block; otherwise only the blocks of slots
    // copyA and copyB, whatever their flags. stageWriter is the one slot that writes the last
    // output stage's pair (KZ_BUS_STAGE3_*): whenever it does not run, they carry silence.
    void RunFullGraphOrCopies(std::uint32_t frames, std::uint32_t copyA, std::uint32_t copyB,
                              std::uint32_t stageWriter);

    // The slot of the other channel's block at the same position as slot d, when d is the
    // earlier of the two in slot order; 0 for none (the base: no channels).
    virtual std::uint32_t PairPartner(std::uint32_t /*d*/) const { return 0; }
    // Works out the run order again (with the engine lock held, or before processing starts).
    void PlanRunOrder();
    // The later slots' blocks onto the own working buffers (PlanRunOrder, pairing on).
    void GiveLaterChannelOwnBuffers();
    // After the whole pairs (PlanRunOrder, pairing on): the earlier channel's blocks left
    // unpaired take the head of a later block left unpaired (TryHeadPair), the order unchanged.
    void PairHeads();
    // b's parts before a step of the pair run paired with a's at a's step (position p of the
    // run order), its later parts at its own place, where the footprints let b's head pass
    // what lies between (its buffers written first moved to buffers of its own).
    bool TryHeadPair(std::uint32_t p, std::uint32_t a, std::uint32_t b);
    // After parameters reached the blocks of slots [first, first + count) (a message, a patch
    // command, a link): where a block's plan answers (KzBlock::WritesOutputsFirst,
    // DrawsSharedRandom, its parts' included) no longer give the footprints the run order was
    // planned from, plans it again under the engine lock, as a slot change does. Every message
    // checks every slot: a link or a variant's own routing of a message may reach any of them.
    void FollowPlanAnswers(std::uint32_t first, std::uint32_t count);
    // Whether FollowPlanAnswers would plan again.
    bool PlanAnswersChanged(std::uint32_t first, std::uint32_t count) const;
    // SetParam on the slot's block (KZ_ENGINE_ERR_UNSUPPORTED for an empty slot); a parameter
    // that can change the block's plan answers (KzBlock::ParamChangesPlanAnswers) is set under
    // the engine lock, and the run order planned again before it is released where they changed.
    std::uint32_t SetSlotParam(std::uint32_t slot, KzParamId id, const std::uint32_t* value);
    // What SetSlotParam does, for any way of setting parameter `id` of the slot's `block`:
    // `set` runs under the engine lock, and the run order is planned again before it is
    // released, where the parameter can change the block's plan answers (with a plan, pairing
    // on and planning not held); otherwise `set` runs as it is.
    template <typename Set>
    std::uint32_t SetPlanned(std::uint32_t slot, const KzBlock& block, KzParamId id, Set set);
    // KzLinkSendGate: a link's value goes through SetPlanned for its slot and target.
    std::uint32_t Deliver(KzParamLink& link, KzLinkDelivery delivery, const void* context) override;

    // Patch commands (patch_commands.cpp): one decoded command on the slots; true when the
    // frame succeeded.
    bool ExecutePatchCommand(const KzPatchCommand& command);
    bool RunPatchCommand(const KzPatchCommand& command);
    // Section command: sectionBase = SectionBase(section); answers it.
    std::uint32_t SelectPatchSection(std::uint32_t section);
    friend class KzVariantPatchSink;

    std::uint32_t sectionBase = 0;
    std::uint32_t slotCount = 0;
    const KzEngineContext* host;
    KzVariantSlot* slots = nullptr;
    KzEngineBusSet* buses;
    KzLinkSet* links = nullptr;
    KzBlockFactory* factory = nullptr;

  private:
    // Runs the slots from `first` on in the run order, each if enabled and holding a block, a
    // planned pair in one call where both run; `watched` tells whether slot `watch` ran.
    void RunPlanned(std::uint32_t frames, std::uint32_t first, std::uint32_t watch, bool* watched);
    // RunPlanned's loop over the plan's steps; kWatch: `watched` is to be set.
    template <bool kWatch>
    void RunSteps(std::uint32_t frames, std::uint32_t first, std::uint32_t watch, bool* watched);
    // Step k of a split pair: the earlier block with the later one's head, or the later one's tail.
    template <bool kWatch, typename Writers>
    void RunHalf(std::uint32_t k, std::uint32_t frames, std::uint32_t first, std::uint32_t watch,
                 bool* watched, Writers& writers);
    // The steps processing walks, from the run order just planned: each filled slot's block,
    // flag address, pairing and working buffers (PlanRunOrder, at its end).
    void BuildRunSteps();

    // The run order and what working it out takes (variant_run_plan.h; planned in
    // variant_plan.cpp, walked in variant_run_steps.cpp); null without memory, and processing
    // keeps to slot order.
    struct RunPlan;
    RunPlan* plan_ = nullptr;
    bool pairing_ = true;
    bool planningHeld_ = false;  // InitBeforeProcessing: PlanRunOrder waits for its end
};

// Creates a variant of one type (not yet initialised), or null when memory runs out.
using KzEngineVariantCreateFn = KzEngineVariant* (*)(KzEngineBusSet* buses,
                                                     const KzEngineContext* host);

// One creator per variant type; a null entry means the type cannot be built.
struct KzEngineVariantCatalog {
    KzEngineVariantCreateFn create[KZ_VARIANT_TYPE_COUNT] = {};
};

// The variant types that the system builds (KZ_VARIANT_* in engine_ids.h).
const KzEngineVariantCatalog& KzStandardVariantCatalog();
