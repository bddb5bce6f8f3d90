#pragma once

// The run order of a variant's slots as variant_plan.cpp plans it and variant_run_steps.cpp
// walks it: files of their own, so that the fuzz build can compile the walk, which runs every
// block of every buffer, and the planning, which every variant's construction runs, without the
// compare hooks the messages keep.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel/engine/block.h"
#include "kernel/engine/memory/engine_array.h"
#include "kernel/engine/variant/engine_variant.h"

// The buffers a block reads and writes: bit i for the bus set's buffer i, bit 63 for any other
// buffer (one of another factory's, say, or the shared random generator's state), which orders
// every two blocks that write it.
// `kills`: the buffers whose first touch, in the block's order, is a write of every frame that
// reads nothing of them first.
struct KzBufferFootprint {
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t kills = 0;
};

inline constexpr std::uint64_t kOtherBuffer = std::uint64_t{1} << 63;

// Parts whose footprints a plan compares one by one (a chain has at most 25 children).
inline constexpr std::uint32_t kMaxParts = 32;

// Working buffers the later channel's blocks can have of their own (bits 43 on of a footprint).
inline constexpr std::uint32_t kOwnBuffers = 8;
inline constexpr std::uint32_t kOwnBit = KZ_BUS_BUFFER_COUNT;
inline constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
static_assert(kOwnBit + kOwnBuffers < 63, "the own buffers' bits lie below the other-buffer bit");

// One step of the run order as processing walks it: everything a step needs in one place, so
// that between two blocks the loop touches one entry of one dense array (the slot table and the
// plan's per-slot arrays lie elsewhere, behind the blocks' working sets). The enabled flag is
// read through its address at run time: enabling and disabling make no new plan.
struct KzRunStep {
    KzBlock* block;
    const std::uint8_t* enabled;  // the slot's flag
    std::uint32_t slot;
    std::uint8_t pairedNext;  // runs paired with the next step when both are enabled
    std::uint8_t working;     // the working buffers its block writes (bit i: shared[i])
    std::uint8_t half;        // kWholeBlock, or which half of a block split at `partsEnd` it runs
    std::uint8_t partsEnd;    // a pair's first paired part (ProcessPairFrom), or the split's
};

// A step's `half`: the whole block; the block with the head (parts before partsEnd) of a later
// step's block paired beside its own (RunPlan::headStep names that step); the later block's
// tail, which runs where its head ran in this round.
inline constexpr std::uint8_t kWholeBlock = 0;
inline constexpr std::uint8_t kWithHead = 1;
inline constexpr std::uint8_t kTail = 2;

// Blocks of the later channel whose head runs paired ahead of their tail, and the buffers their
// head works on in place of shared ones, one set per such block.
inline constexpr std::uint32_t kMaxSplits = 24;
inline constexpr std::uint32_t kSplitBuffers = 8;

struct alignas(64) KzSplitBufferSet {
    float buffer[kSplitBuffers][KZ_BLOCK_FRAMES];
};

// The own copies and the split sets lie in one allocation, each group a page of buffers one
// after another, at a chosen offset within the page from the bus set's: the own copies one
// cache line past the bus buffers' page offsets, the split sets two, so that no own or split
// buffer meets a bus buffer (or each other) at one page offset. Left to the allocator, the own
// copies moved with the plan object's size, and patches moved 5 to 10 us with layout alone.
inline constexpr std::size_t kPageBytes = 4096;
inline constexpr std::size_t kBufferBytes = KZ_BLOCK_FRAMES * sizeof(float);
inline constexpr std::size_t kLineBytes = 64;
inline constexpr std::size_t kOwnSkew = kLineBytes;
inline constexpr std::size_t kSplitSkew = 2 * kLineBytes;
static_assert(kOwnBuffers * kBufferBytes == kPageBytes && sizeof(KzSplitBufferSet) == kPageBytes,
              "each group of working buffers fills one page");

// Page offset of the own copies (the split sets': `skew` kSplitSkew) for a bus set whose first
// buffer lies at `busBase`: on a cache line of their own whatever the bus set's alignment.
inline std::size_t KzWorkingPageOffset(const float* busBase, std::size_t skew) {
    const std::size_t bus = reinterpret_cast<std::uintptr_t>(busBase) % kPageBytes;
    return (bus / kLineBytes * kLineBytes + skew) % kPageBytes;
}

struct KzWorkingBuffers {
    // The own group within the first two pages, the split sets from the third on.
    static constexpr std::size_t kBytes = (3 + kMaxSplits) * kPageBytes;

    explicit KzWorkingBuffers(const float* busBase)
        : arena(static_cast<unsigned char*>(KzEngineAllocate(kBytes, kPageBytes))) {
        if (arena == nullptr) {
            return;
        }
        std::memset(arena, 0, kBytes);
        own = reinterpret_cast<float(*)[KZ_BLOCK_FRAMES]>(arena +
                                                          KzWorkingPageOffset(busBase, kOwnSkew));
        splits = reinterpret_cast<KzSplitBufferSet*>(arena + 2 * kPageBytes +
                                                     KzWorkingPageOffset(busBase, kSplitSkew));
    }
    ~KzWorkingBuffers() { KzEngineFree(arena, kBytes, kPageBytes); }
    KzWorkingBuffers(const KzWorkingBuffers&) = delete;
    KzWorkingBuffers& operator=(const KzWorkingBuffers&) = delete;

    unsigned char* arena;
    float (*own)[KZ_BLOCK_FRAMES] = nullptr;
    KzSplitBufferSet* splits = nullptr;
};

// One block's head moved ahead: the block, its slot and where each of its buffers came from
// (`from[m]` re-pointed to the set's buffer m); `ownIndex[m]`: the own working buffer the whole
// block left for it (its last writer's frames then come from buffer m), kOwnBuffers where only
// the head moved.
struct KzHeadSplit {
    const KzBlock* block = nullptr;
    std::uint32_t slot = kNoSlot;
    std::uint32_t moves = 0;
    float* from[kSplitBuffers] = {};
    std::uint8_t ownIndex[kSplitBuffers] = {};
    // The buffer bits each moved one stood for, and the tail's kills when the plan was made.
    std::uint64_t bit[kSplitBuffers] = {};
    std::uint64_t tailKills = 0;
};

// Per slot position k of the run order: the slot, whether it runs paired with the next entry;
// per slot: the buffers its block reads, writes and kills, which of the working buffers
// (own[i] for shared[i]) it writes and which it has moved to its own, and the block moved;
// and room to reorder.
struct KzEngineVariant::RunPlan : KzEngineObject {
  private:
    // First of the members: the own copies and the split sets point into it.
    KzWorkingBuffers workingBuffers_;

  public:
    RunPlan(std::uint32_t count, const float* busBase)
        : workingBuffers_(busBase), splitBuffers(workingBuffers_.splits), own(workingBuffers_.own) {
        // Every per-slot array in one allocation: the first pass measures, the second carves.
        // The arrays a round reads (the steps and the heads' bookkeeping) come first, so that
        // they share their first lines.
        slotArraysBytes_ = CarveSlotArrays(nullptr, count);
        slotArrays_ = KzEngineNewArray<std::byte>(slotArraysBytes_);
        if (slotArrays_ != nullptr) {
            CarveSlotArrays(slotArrays_, count);
            for (std::uint32_t k = 0; k < count; ++k) {
                working[k] = 0;
                movedToOwn[k] = 0;
            }
        }
    }
    ~RunPlan() { KzEngineDeleteArray(slotArrays_, slotArraysBytes_); }
    RunPlan(const RunPlan&) = delete;
    RunPlan& operator=(const RunPlan&) = delete;

    bool Valid() const { return slotArrays_ != nullptr && workingBuffers_.arena != nullptr; }
    // The blocks of slots s and t must keep their order: one writes what the other touches.
    bool Ordered(std::uint32_t s, std::uint32_t t) const {
        return (writes[s] & (reads[t] | writes[t])) != 0 || (writes[t] & reads[s]) != 0;
    }

    std::uint32_t* order = nullptr;
    std::uint8_t* pairedNext = nullptr;
    // Per position with pairedNext: the part the pair pairs from (KzBlock::ProcessPairFrom).
    std::uint8_t* pairedFrom = nullptr;
    std::uint64_t* reads = nullptr;
    std::uint64_t* writes = nullptr;
    std::uint64_t* kills = nullptr;
    std::uint8_t* working = nullptr;
    std::uint8_t* movedToOwn = nullptr;
    const KzBlock** movedBlock = nullptr;
    std::uint8_t* moved = nullptr;
    std::uint32_t* spare = nullptr;
    // The run order's filled slots, in order (BuildRunSteps).
    KzRunStep* steps = nullptr;
    std::uint32_t stepCount = 0;
    // Per slot: PartsOnOther of its block when the plan was made (beside reads, writes and
    // kills, what the plan was made from that a parameter can change).
    std::uint32_t* partsOnOther = nullptr;
    // Per later slot: the earlier slot of its position (PairPartner's inverse); kNoSlot for none.
    std::uint32_t* twinOf = nullptr;
    // Per earlier slot: the later slot whose head runs paired beside it (kNoSlot: none). Per
    // later slot: the part its tail starts at (0: not split) and its split (0xFF: none).
    std::uint32_t* headWith = nullptr;
    std::uint8_t* headEnd = nullptr;
    std::uint8_t* splitOf = nullptr;
    // Per step with kWithHead: the later block's step; per tail step: whether its head ran in
    // this round (written by processing).
    std::uint32_t* headStep = nullptr;
    std::uint8_t* headRan = nullptr;
    KzSplitBufferSet* splitBuffers;
    KzHeadSplit splits[kMaxSplits];
    std::uint32_t splitCount = 0;
    // The parts' footprints of the two blocks of an ordered pair being checked.
    KzBufferFootprint partsA[kMaxParts];
    KzBufferFootprint partsB[kMaxParts];
    // Working buffer i: the bus set's buffer (kNoSlot: none) and the later channel's own copy.
    std::uint32_t shared[kOwnBuffers] = {kNoSlot, kNoSlot, kNoSlot, kNoSlot,
                                         kNoSlot, kNoSlot, kNoSlot, kNoSlot};
    // own[i]: working buffer i's copy.
    float (*own)[KZ_BLOCK_FRAMES];

  private:
    // Points each per-slot array into `base` (null: only measures); answers the bytes they take.
    std::size_t CarveSlotArrays(std::byte* base, std::uint32_t count) {
        std::size_t offset = 0;
        Carve(base, offset, count, steps);
        Carve(base, offset, count, headStep);
        Carve(base, offset, count, headRan);
        Carve(base, offset, count, order);
        Carve(base, offset, count, reads);
        Carve(base, offset, count, writes);
        Carve(base, offset, count, kills);
        Carve(base, offset, count, movedBlock);
        Carve(base, offset, count, spare);
        Carve(base, offset, count, partsOnOther);
        Carve(base, offset, count, twinOf);
        Carve(base, offset, count, headWith);
        Carve(base, offset, count, pairedNext);
        Carve(base, offset, count, pairedFrom);
        Carve(base, offset, count, working);
        Carve(base, offset, count, movedToOwn);
        Carve(base, offset, count, moved);
        Carve(base, offset, count, headEnd);
        Carve(base, offset, count, splitOf);
        return offset;
    }
    template <typename T>
    static void Carve(std::byte* base, std::size_t& offset, std::uint32_t count, T*& array) {
        offset = (offset + alignof(T) - 1) / alignof(T) * alignof(T);
        if (base != nullptr) {
            array = reinterpret_cast<T*>(base + offset);
        }
        offset += sizeof(T) * count;
    }

    std::byte* slotArrays_ = nullptr;
    std::size_t slotArraysBytes_ = 0;
};
