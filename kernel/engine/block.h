// The block interface every unit of audio processing implements (engine stages, chains and the
// DSP block library), its base answers, the parameter-id rule and KzObject, the small root of
// the engine's member objects (smoothers, notch bank...). Both live in engine memory
// (memory/engine_object.h).
//
// A block owns neither the buffers its bus pointers name (the engine's bus set does) nor its
// host context. It is called only by its owner; Process runs with the engine lock held and must
// not allocate, wait or lock.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/memory/engine_object.h"

// Largest frame count of one processing call; every bus buffer holds this many floats.
inline constexpr std::uint32_t KZ_BLOCK_FRAMES = 128;
// Input and output bus pointers per block.
inline constexpr std::uint32_t KZ_BLOCK_BUSES = 8;

// Parameter id: bits 0-9 the index in its section, bits 10-15 the section (0 = the block's own
// parameters, 1 to 63 = embedded section or child block, counted from 1).
using KzParamId = std::uint32_t;
constexpr KzParamId KzMakeParamId(std::uint32_t section, std::uint32_t index) {
    return ((section & 0x3Fu) << 10) | (index & 0x3FFu);
}
constexpr std::uint32_t KzParamSection(KzParamId id) {
    return (id >> 10) & 0x3Fu;
}
constexpr std::uint32_t KzParamIndex(KzParamId id) {
    return id & 0x3FFu;
}

template <class Owner>
struct KzParamTableOf;
class KzBlock;
// A block's parameter table (block_params.h).
using KzParamTable = KzParamTableOf<KzBlock>;

// Root of the engine's member objects. Slot 0 is the destructor, slot 1 SetHost.
class KzObject : public KzEngineObject {
  public:
    KzObject() = default;
    explicit KzObject(const KzEngineContext* host) : host(host) {}
    virtual ~KzObject() = default;
    virtual void SetHost(const KzEngineContext* ctx) { host = ctx; }

    const KzEngineContext* host = nullptr;
};

// The block interface, operations in slot order. Base answers are those a block gets when it
// does not override an operation.
//
// Parameters: a block declares them in a table (block_params.h) that it returns from Params();
// SetParam reads the table, so no block writes its own parse-and-switch. Blocks whose parameters
// are not a table (chains, which route ids to children) override SetParam instead.
class KzBlock : public KzEngineObject {
  public:
    KzBlock() = default;
    KzBlock(const KzBlock&) = delete;
    KzBlock& operator=(const KzBlock&) = delete;

    // 0: ends the block (delete frees it).
    virtual ~KzBlock() = default;
    // 1: clear state; concrete blocks fill delay memory with KZ_ANTI_DENORMAL.
    virtual void Reset() {}
    // 2: read n (1..128) samples from each bound input, write n to each bound output.
    virtual void Process(std::uint32_t /*frames*/) {}
    // 3: replace every state value that fails the finite-float rule; answer how many.
    virtual std::uint32_t Sanitize() { return 0; }
    // 4: value points at the caller's 32-bit value (a float unless the parameter is an integer);
    // answers an engine result. By the block's parameter table; 1 for a block without one.
    virtual std::uint32_t SetParam(KzParamId id, const std::uint32_t* value);
    // 5
    virtual std::uint32_t SetEnabled(std::uint8_t /*on*/) { return KZ_ENGINE_ERR_UNSUPPORTED; }
    // 6: recompute coefficients from the host rate; 0 done, 1 failed.
    virtual std::uint32_t Update() { return 1; }
    // 7
    virtual void SetHost(const KzEngineContext* ctx) { host = ctx; }
    // 8: copies both sets of KZ_BLOCK_BUSES pointers (a null set leaves that side unbound).
    virtual void BindBuses(float* const* inputs, float* const* outputs) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_BUSES; ++i) {
            in[i] = inputs != nullptr ? inputs[i] : nullptr;
            out[i] = outputs != nullptr ? outputs[i] : nullptr;
        }
    }
    // 9: copy block data into the caller's buffer; the block defines the unit of bufferSize (the
    // fader, the one block with data, counts meter entries).
    virtual std::uint32_t ReadData(void* /*buffer*/, std::uint32_t /*bufferSize*/) { return 0; }
    // 10: the pair loop a block's class runs two of its blocks in (an address unique to that
    // loop), or null. Only a block whose time is one long recursion has one: two independent
    // instances then overlap their chains. A class that changes Process answers its own.
    virtual const void* PairLoop() const { return nullptr; }
    // 11: runs this block and `other` (same pair loop) for `frames` in one loop, each block's
    // samples and state bit for bit what its own Process gives; false (neither run) when the
    // loops differ or a bus of one overlaps a bus of the other (a chain compares its children's
    // shape and leaves the buses of the unpaired ones to its caller, block_chain.h). The caller
    // runs them in one step only where no block between them in its order reads or writes their
    // buses; a block with a pair loop reaches no shared buffer but those its bus pointers name, and
    // uses no unbound output (the factory's scratch) as a working buffer.
    virtual bool ProcessPair(KzBlock& /*other*/, std::uint32_t /*frames*/) { return false; }
    // 12, 13: the blocks a composite block runs (a chain's children; an empty entry is null).
    // Whoever works out which buffers a block touches visits these beside its own buses.
    virtual std::uint32_t PartCount() const { return 0; }
    virtual const KzBlock* Part(std::uint32_t /*index*/) const { return nullptr; }
    // The block's plan answers: what whoever reorders blocks (the variant's run order) plans
    // from besides the buses. They may follow the block's settings, on this contract:
    //  - each answers for the settings Process runs with now, on every path Process takes with
    //    them (every other parameter value, bypass, non-finite input, 1 to 128 frames);
    //  - only SetParam changes them (a chain's: a child's SetParam through the chain's), and
    //    answering them is cheap and changes nothing;
    //  - whoever plans from them reads them again after every parameter change it delivers and
    //    plans again, under the engine lock, when they changed;
    //  - a parameter that can change them answers ParamChangesPlanAnswers, so that whoever
    //    plans sets it under the engine lock and plans again before the lock is released:
    //    processing then never runs the new settings on the old plan.
    //
    // The outputs whose every one of the `frames` samples Process writes before it reads any of
    // them, leaving the rest of the buffer alone, bit k for output k: such an output that is not
    // also one of its inputs carries nothing of what was there before, which lets the variant
    // give a block a buffer of its own in place of a shared one. An output a block never writes
    // (a ramp's second) has no bit: it keeps what was there. The base answers the mark the
    // factory set from the block's type (writesOutputsFirst).
    virtual std::uint8_t WritesOutputsFirst() const { return writesOutputsFirst; }
    // Whether the block may draw from or reseed the one generator all blocks share
    // (KzRandom::Shared) while it processes: two such blocks run in another order take each
    // other's values, so whoever reorders blocks keeps every two of them in their order, as if
    // they wrote one buffer.
    virtual bool DrawsSharedRandom() const { return false; }
    // Whether SetParam(id) may change the plan answers (a chain asks the child the id reaches).
    // SetParam of such an id runs with the engine lock held, so it must not take it itself (the
    // lock is not re-entrant) nor allocate or wait.
    virtual bool ParamChangesPlanAnswers(KzParamId /*id*/) const { return false; }
    // Whether ProcessPair leaves exactly what this block's Process and then the other's leave,
    // even where the other reads or writes what this one writes. Whoever pairs two blocks that
    // way must otherwise keep them apart. A block with parts whose pair loop runs them in steps
    // (PartPairStep) keeps the order only where no part of the other block in an earlier step
    // touches what a part of this one in a later step writes, or reads what it writes; whoever
    // pairs checks that on the parts' footprints.
    virtual bool PairKeepsOrder() const { return false; }
    // The step of ProcessPair in which part `index` runs: the pair runs its steps in increasing
    // order, in each step this block's parts of that step before the other block's (or together,
    // with the same result). 0 for every part of a block whose pair keeps no steps.
    virtual std::uint32_t PartPairStep(std::uint32_t /*index*/) const { return 0; }
    // ProcessPair with the parts before `first` (which must begin a step) run as one stretch,
    // this block's then the other's, and the pair's steps from `first` on: fewer parts paired,
    // where the pair's full steps would not keep the order. The base: ProcessPair for first 0.
    virtual bool ProcessPairFrom(KzBlock& other, std::uint32_t first, std::uint32_t frames) {
        return first == 0 && ProcessPair(other, frames);
    }
    // PartPairStep of ProcessPairFrom(first): 0 for the parts before `first`.
    virtual std::uint32_t PartPairStepFrom(std::uint32_t index, std::uint32_t first) const {
        return first == 0 ? PartPairStep(index) : 0;
    }
    // A block with parts run in two halves: parts [0, end) of this block and of `other` as
    // ProcessPair runs them (its steps up to `end`, which must begin a step), then this block's
    // parts from `end` on; the other's later parts run apart (ProcessParts). False (nothing run)
    // where the two cannot pair or `end` begins no step.
    virtual bool ProcessPartsPair(KzBlock& /*other*/, std::uint32_t /*end*/,
                                  std::uint32_t /*frames*/) {
        return false;
    }
    // Parts [first, end) as Process runs them; a block without parts runs Process for first 0.
    virtual void ProcessParts(std::uint32_t first, std::uint32_t /*end*/, std::uint32_t frames) {
        if (first == 0) {
            Process(frames);
        }
    }
    // 14: re-points every bus pointer that lies in the KZ_BLOCK_FRAMES floats at `from` to the
    // same place at `to`, through BindBuses (a block that binds members to its buses follows);
    // a chain re-points its children. Called with the engine lock held, never while processing.
    virtual void MoveBuffer(const float* from, float* to);
    // MoveBuffer for parts [first, end) only (a block without parts: itself for first 0).
    virtual void MovePartsBuffer(std::uint32_t first, std::uint32_t /*end*/, const float* from,
                                 float* to) {
        if (first == 0) {
            MoveBuffer(from, to);
        }
    }

    float* in[KZ_BLOCK_BUSES] = {};
    float* out[KZ_BLOCK_BUSES] = {};
    const KzEngineContext* host = nullptr;
    // Set by the factory from the block's type: the outputs the type writes first on every path
    // whatever its settings (WritesOutputsFirst, which a class whose answer follows its settings
    // overrides).
    std::uint8_t writesOutputsFirst = 0;
    // Set by the factory from the block's type: the outputs (bit k for output k) the type
    // neither reads nor writes on any path. Whoever works out which buffers a block touches
    // leaves the buses bound there out.
    std::uint8_t leavesOutputsAlone = 0;

  protected:
    // Construction with the host context and the sixteen bus pointers (either set may be null:
    // that side stays unbound).
    KzBlock(const KzEngineContext* ctx, float* const* inputs, float* const* outputs) : host(ctx) {
        KzBlock::BindBuses(inputs, outputs);
    }

    // The block's parameter table; null: no parameters (SetParam answers 1).
    virtual const KzParamTable* Params() const { return nullptr; }

    // The host's sample rate, or the default rate of a host context while none is set.
    float Rate() const { return host != nullptr ? host->rate : KzEngineContext{}.rate; }
};

// Fetches the head of a block's object (its table pointer, host and buses: what a call reads
// first) into the cache, for a run loop to call a step or two ahead: a patch's blocks together
// outgrow the cache, and that first read would otherwise wait on memory. Changes nothing.
inline void KzFetchBlockHead(const KzBlock* block) {
    if (block != nullptr) {
        const char* const head = reinterpret_cast<const char*>(block);
        __builtin_prefetch(head);
        __builtin_prefetch(head + 64);
        __builtin_prefetch(head + 128);
    }
}

// True when a and b are two blocks with one pair loop.
inline bool KzBlocksPair(const KzBlock& a, const KzBlock& b) {
    return &a != &b && a.PairLoop() != nullptr && a.PairLoop() == b.PairLoop();
}

// True when, over `frames` samples, one of the first `outputs` outputs of one block overlaps
// one of the first `inputs` inputs or `outputs` outputs of the other: the buses a pair loop
// uses (its blocks' other outputs are the factory's scratch buffers, which a pair loop leaves
// alone, as two blocks that share no written buffer can run in either order or interleaved).
bool KzBlockBusesOverlap(const KzBlock& a, const KzBlock& b, std::uint32_t frames,
                         std::uint32_t inputs, std::uint32_t outputs);
