// The planning of a variant's run order: which slots run in which order and which pairs of
// heads run as one, from the buffers each block reads and writes. Apart from the messages and
// the patch streams (engine_variant.cpp) so that the fuzz build can compile it without the
// compare hooks: what it compares are buffer bits and slot indexes, never a message's bytes.
#include <cstdint>
#include <cstring>
#include <new>

#include "kernel/engine/block.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/variant/engine_variant.h"
#include "kernel/engine/variant/variant_run_plan.h"

namespace {

bool Within(std::uintptr_t at, const float* first, std::uint32_t buffers) {
    const auto start = reinterpret_cast<std::uintptr_t>(first);
    return first != nullptr && at >= start &&
           at < start + std::uintptr_t{buffers} * KZ_BLOCK_FRAMES * sizeof(float);
}

// Where blocks' buses point: the bus set's buffers, and the factory's silent buffer (only
// ever read) and scratch buffers (the unbound outputs, which nothing reads), neither of which
// orders two blocks.
struct KzBufferMap {
    std::uint64_t Bit(const float* p) const {
        if (p == nullptr) {
            return 0;
        }
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        if (factory != nullptr && (Within(at, factory->SilentBus(), 1) ||
                                   Within(at, factory->ScratchBus(0), KZ_BLOCK_BUSES))) {
            return 0;
        }
        if (splitCount != 0 && Within(at, splitBuffers[0].buffer[0], splitCount * kSplitBuffers)) {
            // A split block's buffer stands for the one it replaced: the block's footprint reads
            // as before the split, and a change of its answers shows.
            const auto first = reinterpret_cast<std::uintptr_t>(splitBuffers[0].buffer[0]);
            const std::uintptr_t m = (at - first) / (KZ_BLOCK_FRAMES * sizeof(float));
            const KzHeadSplit& split = splits[m / kSplitBuffers];
            return m % kSplitBuffers < split.moves ? split.bit[m % kSplitBuffers] : 0;
        }
        if (Within(at, own, ownCount)) {
            const auto first = reinterpret_cast<std::uintptr_t>(own);
            return std::uint64_t{1} << (ownBit + (at - first) / (KZ_BLOCK_FRAMES * sizeof(float)));
        }
        // The bus set's buffers lie one after another.
        if (buses == nullptr || !Within(at, buses->Buffer(0), KZ_BUS_BUFFER_COUNT)) {
            return kOtherBuffer;
        }
        const auto first = reinterpret_cast<std::uintptr_t>(buses->Buffer(0));
        return std::uint64_t{1} << ((at - first) / (KZ_BLOCK_FRAMES * sizeof(float)));
    }

    KzEngineBusSet* buses;
    KzBlockFactory* factory;
    // The later channel's own working buffers, one after another, from bit ownBit on.
    const float* own;
    std::uint32_t ownCount;
    std::uint32_t ownBit;
    // The split blocks' buffers (RunPlan::splitBuffers), each standing for the buffer it replaced.
    const KzSplitBufferSet* splitBuffers = nullptr;
    const KzHeadSplit* splits = nullptr;
    std::uint32_t splitCount = 0;
};

// Every bus of the block and of its parts, but the outputs its type leaves alone
// (KzBlock::leavesOutputsAlone). An output counts as read too: a block may add into it or leave
// part of it as it was.
void AddFootprint(const KzBufferMap& map, const KzBlock& block, KzBufferFootprint& f) {
    std::uint64_t inputs = 0;
    std::uint64_t outputs = 0;
    std::uint64_t writtenFirst = 0;
    std::uint64_t kept = 0;  // outputs it may leave as they were or add into
    const std::uint8_t marks = block.WritesOutputsFirst();
    for (std::uint32_t i = 0; i < KZ_BLOCK_BUSES; ++i) {
        inputs |= map.Bit(block.in[i]);
        if (i < 8 && ((block.leavesOutputsAlone >> i) & 1u) != 0) {
            continue;  // a bus bound where the block never looks
        }
        const std::uint64_t bit = map.Bit(block.out[i]);
        outputs |= bit;
        if (i < 8 && ((marks >> i) & 1u) != 0) {
            writtenFirst |= bit;
        } else {
            kept |= bit;
        }
    }
    f.kills |= writtenFirst & ~kept & ~inputs & ~(f.reads | f.writes) & ~kOtherBuffer;
    // The shared generator is one more buffer that every draw reads and writes.
    const std::uint64_t random = block.DrawsSharedRandom() ? kOtherBuffer : 0;
    f.reads |= inputs | outputs | random;
    f.writes |= outputs | random;
    const std::uint32_t parts = block.PartCount();
    for (std::uint32_t i = 0; i < parts; ++i) {
        if (const KzBlock* part = block.Part(i)) {
            AddFootprint(map, *part, f);
        }
    }
}

// Two footprints whose blocks must keep their order: one writes what the other touches.
bool Ordered(const KzBufferFootprint& s, const KzBufferFootprint& t) {
    return (s.writes & (t.reads | t.writes)) != 0 || (t.writes & s.reads) != 0;
}

// Where `slot` lies in the run order after position p; `count` where it does not.
std::uint32_t PositionAfter(const std::uint32_t* order, std::uint32_t p, std::uint32_t count,
                            std::uint32_t slot) {
    std::uint32_t q = p + 1;
    while (q < count && order[q] != slot) {
        ++q;
    }
    return q;
}

// Parts [first, end) of a block as one footprint, in their order.
KzBufferFootprint PartsFootprint(const KzBufferMap& map, const KzBlock& block, std::uint32_t first,
                                 std::uint32_t end) {
    KzBufferFootprint f;
    for (std::uint32_t i = first; i < end && i < block.PartCount(); ++i) {
        if (const KzBlock* part = block.Part(i)) {
            AddFootprint(map, *part, f);
        }
    }
    return f;
}

// The parts of a block whose footprint names a buffer outside the bus set or the shared
// generator (bit 63), one bit a part: the part of a block's plan answers that its own footprint
// does not show once another part has the bit.
std::uint32_t PartsOnOther(const KzBufferMap& map, const KzBlock& block) {
    std::uint32_t bits = 0;
    const std::uint32_t parts = block.PartCount();
    for (std::uint32_t i = 0; i < parts; ++i) {
        if (const KzBlock* part = block.Part(i)) {
            KzBufferFootprint f;
            AddFootprint(map, *part, f);
            if ((f.writes & kOtherBuffer) != 0) {
                bits |= std::uint32_t{1} << (i < kMaxParts ? i : kMaxParts - 1);
            }
        }
    }
    return bits;
}

}  // namespace

void KzEngineVariant::BuildRunSteps() {
    RunPlan& plan = *plan_;
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < slotCount; ++k) {
        const std::uint32_t s = plan.order[k];
        if (slots[s].block == nullptr) {
            continue;  // a planned pair's two slots both hold blocks
        }
        const bool paired = plan.pairedNext[k] != 0 && k + 1 < slotCount &&
                            slots[plan.order[k + 1]].block != nullptr;
        const std::uint32_t with = plan.headWith[s];
        const std::uint8_t half = with != kNoSlot        ? kWithHead
                                  : plan.headEnd[s] != 0 ? kTail
                                                         : kWholeBlock;
        const std::uint8_t end = with != kNoSlot ? plan.headEnd[with]
                                 : paired        ? plan.pairedFrom[k]
                                                 : plan.headEnd[s];
        plan.spare[s] = n;  // the slot's step, for the heads below
        plan.headRan[n] = 0;
        plan.steps[n++] = KzRunStep{slots[s].block,
                                    &slots[s].enabled,
                                    s,
                                    static_cast<std::uint8_t>(paired ? 1 : 0),
                                    plan.working[s],
                                    half,
                                    end};
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        const KzRunStep& step = plan.steps[k];
        plan.headStep[k] = step.half == kWithHead ? plan.spare[plan.headWith[step.slot]] : kNoSlot;
    }
    plan.stepCount = n;
}

void KzEngineVariant::PlanRunOrder() {
    if (plan_ == nullptr || planningHeld_) {
        return;
    }
    RunPlan& plan = *plan_;
    // Split blocks' buffers go back first (a head's may stand for an own working buffer).
    for (std::uint32_t j = 0; j < plan.splitCount; ++j) {
        const KzHeadSplit& split = plan.splits[j];
        KzBlock* const block = slots[split.slot].block;
        for (std::uint32_t m = 0; m < split.moves && block != nullptr && block == split.block;
             ++m) {
            block->MoveBuffer(plan.splitBuffers[j].buffer[m], split.from[m]);
        }
        plan.splits[j] = KzHeadSplit{};
    }
    plan.splitCount = 0;
    // Blocks the last plan moved to the own working buffers go back to the shared ones.
    for (std::uint32_t k = 0; k < slotCount; ++k) {
        KzBlock* const block = slots[k].block;
        for (std::uint32_t i = 0; i < kOwnBuffers && block != nullptr; ++i) {
            if (((plan.movedToOwn[k] >> i) & 1u) != 0 && block == plan.movedBlock[k]) {
                block->MoveBuffer(plan.own[i], buses->Buffer(plan.shared[i]));
            }
        }
        plan.movedToOwn[k] = 0;
        plan.working[k] = 0;
        plan.movedBlock[k] = nullptr;
    }
    for (std::uint32_t& shared : plan.shared) {
        shared = kNoSlot;
    }
    const KzBufferMap map{buses,   factory,           plan.own[0], kOwnBuffers,
                          kOwnBit, plan.splitBuffers, plan.splits, 0};
    for (std::uint32_t k = 0; k < slotCount; ++k) {
        plan.twinOf[k] = kNoSlot;
        plan.headWith[k] = kNoSlot;
        plan.headEnd[k] = 0;
        plan.splitOf[k] = 0xFF;
    }
    for (std::uint32_t k = 0; k < slotCount; ++k) {
        const std::uint32_t b = PairPartner(k);
        if (b > k && b < slotCount) {
            plan.twinOf[b] = k;
        }
        plan.order[k] = k;
        plan.pairedNext[k] = 0;
        plan.pairedFrom[k] = 0;
        plan.moved[k] = 0;
        KzBufferFootprint f;
        if (slots[k].block != nullptr) {
            AddFootprint(map, *slots[k].block, f);
        }
        plan.reads[k] = f.reads;
        plan.writes[k] = f.writes;
        plan.kills[k] = f.kills;
        plan.partsOnOther[k] = slots[k].block != nullptr ? PartsOnOther(map, *slots[k].block) : 0;
    }
    if (!pairing_) {
        BuildRunSteps();
        return;
    }
    GiveLaterChannelOwnBuffers();
    // b reads or writes what a writes: the pair may still run as one where its loop keeps a's
    // run before b's. A block's pair keeps it whole; one with parts keeps it step by step, so
    // no part of b may run before a part of a that it depends on (their footprints, now that b
    // works on its own buffers). Answers the first part the pair pairs from (0: all its steps;
    // a later step's start where only fewer paired parts keep the order), kNoSlot for none.
    const auto keepsOrder = [&](const KzBlock& x, const KzBlock& y) {
        if (!x.PairKeepsOrder()) {
            return kNoSlot;
        }
        const std::uint32_t parts = x.PartCount();
        if (parts == 0) {
            return 0u;
        }
        if (parts > kMaxParts || y.PartCount() != parts) {
            return kNoSlot;
        }
        for (std::uint32_t i = 0; i < parts; ++i) {
            plan.partsA[i] = KzBufferFootprint{};
            plan.partsB[i] = KzBufferFootprint{};
            if (const KzBlock* part = x.Part(i)) {
                AddFootprint(map, *part, plan.partsA[i]);
            }
            if (const KzBlock* part = y.Part(i)) {
                AddFootprint(map, *part, plan.partsB[i]);
            }
        }
        for (std::uint32_t first = 0; first < parts; ++first) {
            const std::uint32_t step = x.PartPairStep(first);
            if (first != 0 && (step % 2 == 0 || x.PartPairStep(first - 1) == step)) {
                continue;  // no step begins there
            }
            bool keeps = true;
            for (std::uint32_t j = 0; j < parts && keeps; ++j) {
                for (std::uint32_t i = 0; i < parts && keeps; ++i) {
                    keeps = !(x.PartPairStepFrom(j, first) < x.PartPairStepFrom(i, first) &&
                              Ordered(plan.partsB[j], plan.partsA[i]));
                }
            }
            if (keeps) {
                return first;
            }
        }
        return kNoSlot;
    };
    // Any order that keeps every two blocks that touch one buffer (one of them writing it) in
    // slot order gives the same buses and states, whichever blocks are enabled. For a pair
    // (a, b), the blocks between them that b must follow, directly or through one another,
    // move up before a with b behind a, when each of them may pass what it passes.
    // Pairs a with b when b may move up behind a: true, with p moved to b's new place.
    const auto tryPair = [&](std::uint32_t& p, std::uint32_t a, std::uint32_t b) {
        if (b <= a || b >= slotCount || slots[a].block == nullptr || slots[b].block == nullptr ||
            !KzBlocksPair(*slots[a].block, *slots[b].block)) {
            return false;
        }
        // b lies further on, unless an earlier pair moved it up.
        const std::uint32_t q = PositionAfter(plan.order, p, slotCount, b);
        if (q == slotCount) {
            return false;
        }
        // Mark, from b back to p, every block that b or a marked block must follow; a marked
        // block that must follow a ends the try at once (it could not pass a).
        bool movable = true;
        plan.moved[b] = 1;
        for (std::uint32_t k = q; movable && k-- > p + 1;) {
            const std::uint32_t x = plan.order[k];
            for (std::uint32_t j = k + 1; j <= q && plan.moved[x] == 0; ++j) {
                const std::uint32_t y = plan.order[j];
                if (plan.moved[y] != 0 && slots[x].block != nullptr && plan.Ordered(x, y)) {
                    plan.moved[x] = 1;
                    movable = !plan.Ordered(x, a);
                }
            }
        }
        // A marked block passes a and every unmarked block before it.
        for (std::uint32_t k = p + 1; k < q && movable; ++k) {
            const std::uint32_t x = plan.order[k];
            if (plan.moved[x] == 0 || slots[x].block == nullptr) {
                continue;
            }
            movable = !plan.Ordered(x, a);
            for (std::uint32_t j = p + 1; j < k && movable; ++j) {
                const std::uint32_t y = plan.order[j];
                movable = plan.moved[y] != 0 || !plan.Ordered(x, y);
            }
        }
        // Last, as the costliest check: a pair where b depends on a keeps their order.
        std::uint32_t pairFrom = 0;
        if (movable && plan.Ordered(a, b)) {
            pairFrom = keepsOrder(*slots[a].block, *slots[b].block);
            movable = pairFrom != kNoSlot;
        }
        if (movable) {
            // The marked blocks (b last), then a and b, then the rest, each group in its order.
            std::uint32_t n = 0;
            for (std::uint32_t k = p + 1; k < q; ++k) {
                if (plan.moved[plan.order[k]] != 0) {
                    plan.spare[n++] = plan.order[k];
                }
            }
            const std::uint32_t pairAt = p + n;
            plan.spare[n++] = a;
            plan.spare[n++] = b;
            for (std::uint32_t k = p + 1; k < q; ++k) {
                if (plan.moved[plan.order[k]] == 0) {
                    plan.spare[n++] = plan.order[k];
                }
            }
            for (std::uint32_t k = 0; k < n; ++k) {
                plan.order[p + k] = plan.spare[k];
            }
            plan.pairedNext[pairAt] = 1;
            plan.pairedFrom[pairAt] = static_cast<std::uint8_t>(pairFrom);
            p = pairAt + 1;
        }
        for (std::uint32_t k = 0; k < slotCount; ++k) {
            plan.moved[k] = 0;
        }
        return movable;
    };
    // Where a cannot pair with its twin, the later channel's first block after it with the same
    // pair loop, when that block's own twin has had its turn: a chain of channel B that reads
    // what channel A's last chain of a run leaves pairs with that chain, not with its twin,
    // which the chains in between keep apart from it.
    const auto laterCandidate = [&](std::uint32_t p, std::uint32_t a) {
        for (std::uint32_t k = p + 1; k < slotCount; ++k) {
            const std::uint32_t x = plan.order[k];
            const std::uint32_t c = plan.twinOf[x];
            if (c == kNoSlot || slots[x].block == nullptr ||
                !KzBlocksPair(*slots[a].block, *slots[x].block)) {
                continue;
            }
            for (std::uint32_t j = 0; j < p; ++j) {
                if (plan.order[j] == c) {
                    return x;
                }
            }
            return kNoSlot;
        }
        return kNoSlot;
    };
    for (std::uint32_t p = 0; p + 1 < slotCount; ++p) {
        const std::uint32_t a = plan.order[p];
        const std::uint32_t b = PairPartner(a);
        if (b <= a || b >= slotCount || slots[a].block == nullptr || tryPair(p, a, b)) {
            continue;
        }
        const std::uint32_t other = laterCandidate(p, a);
        if (other != kNoSlot) {
            tryPair(p, a, other);
        }
    }
    PairHeads();
    BuildRunSteps();
}

void KzEngineVariant::PairHeads() {
    RunPlan& plan = *plan_;
    // The pairs made whole keep their blocks (`moved` marks the slots taken).
    for (std::uint32_t k = 0; k + 1 < slotCount; ++k) {
        if (plan.pairedNext[k] != 0) {
            plan.moved[plan.order[k]] = 1;
            plan.moved[plan.order[k + 1]] = 1;
        }
    }
    // The later block whose head a takes: its twin while that is free, else the later channel's
    // first free block after it with the same pair loop whose own twin is taken.
    const auto candidate = [&](std::uint32_t p, std::uint32_t a, std::uint32_t b) {
        if (plan.moved[b] == 0) {
            return b;
        }
        for (std::uint32_t k = p + 1; k < slotCount; ++k) {
            const std::uint32_t x = plan.order[k];
            const std::uint32_t c = plan.twinOf[x];
            if (c != kNoSlot && plan.moved[x] == 0 && plan.moved[c] != 0 &&
                slots[x].block != nullptr && KzBlocksPair(*slots[a].block, *slots[x].block)) {
                return x;
            }
        }
        return kNoSlot;
    };
    for (std::uint32_t p = 0; p + 1 < slotCount; ++p) {
        const std::uint32_t a = plan.order[p];
        const std::uint32_t b = PairPartner(a);
        if (b <= a || b >= slotCount || slots[a].block == nullptr || plan.moved[a] != 0) {
            continue;
        }
        const std::uint32_t x = candidate(p, a, b);
        if (x != kNoSlot && TryHeadPair(p, a, x)) {
            plan.moved[a] = 1;
            plan.moved[x] = 1;
        }
    }
    for (std::uint32_t k = 0; k < slotCount; ++k) {
        plan.moved[k] = 0;
    }
}

bool KzEngineVariant::TryHeadPair(std::uint32_t p, std::uint32_t a, std::uint32_t b) {
    RunPlan& plan = *plan_;
    if (b <= a || b >= slotCount || plan.splitCount == kMaxSplits || plan.headEnd[b] != 0) {
        return false;
    }
    KzBlock* const x = slots[a].block;
    KzBlock* const y = slots[b].block;
    if (x == nullptr || y == nullptr || !KzBlocksPair(*x, *y)) {
        return false;
    }
    const std::uint32_t parts = x->PartCount();
    if (parts < 2 || parts > kMaxParts || y->PartCount() != parts) {
        return false;
    }
    const std::uint32_t q = PositionAfter(plan.order, p, slotCount, b);
    if (q == slotCount) {
        return false;
    }
    const KzBufferMap map{buses,   factory,           plan.own[0], kOwnBuffers,
                          kOwnBit, plan.splitBuffers, plan.splits, plan.splitCount};
    // What b's head passes when it runs at a's step: the blocks between, then a's tail.
    KzBufferFootprint between;
    for (std::uint32_t k = p + 1; k < q; ++k) {
        between.reads |= plan.reads[plan.order[k]];
        between.writes |= plan.writes[plan.order[k]];
    }
    for (std::uint32_t i = 0; i < parts; ++i) {
        plan.partsA[i] = KzBufferFootprint{};
        plan.partsB[i] = KzBufferFootprint{};
        if (const KzBlock* part = x->Part(i)) {
            AddFootprint(map, *part, plan.partsA[i]);
        }
        if (const KzBlock* part = y->Part(i)) {
            AddFootprint(map, *part, plan.partsB[i]);
        }
    }
    std::uint64_t ownInUse = 0;
    for (std::uint32_t i = 0; i < kOwnBuffers; ++i) {
        ownInUse |= plan.shared[i] != kNoSlot ? std::uint64_t{1} << (kOwnBit + i) : 0;
    }
    // The latest step start that lets b's head pass, with at least one paired step before it
    // and only paired parts from it on: the tail is then no more than the pair's steps the
    // order holds back. A tail with stretches of its own runs its work apart from its head's,
    // which cost more than the head's pairs saved (template 0x21e: 2 to 10 us in variant 9).
    std::uint32_t tailFrom = parts;
    while (tailFrom > 0 &&
           (y->Part(tailFrom - 1) == nullptr || x->PartPairStep(tailFrom - 1) % 2 == 1)) {
        --tailFrom;
    }
    for (std::uint32_t end = parts - 1; end >= 1 && end >= tailFrom; --end) {
        const std::uint32_t step = x->PartPairStep(end);
        if (step < 3 || step % 2 == 0 || x->PartPairStep(end - 1) == step) {
            continue;
        }
        const KzBufferFootprint head = PartsFootprint(map, *y, 0, end);
        const KzBufferFootprint tail = PartsFootprint(map, *y, end, parts);
        const KzBufferFootprint tailA = PartsFootprint(map, *x, end, parts);
        // The buffers the head writes first go to buffers of b's own: those the tail writes
        // first for the head alone (what the head left there reaches no one), own working
        // buffers for the whole block (its tail reads what its head left; the last writer's
        // frames are copied back after the round).
        const std::uint64_t moved = head.kills & (tail.kills | ownInUse);
        if (static_cast<std::uint32_t>(__builtin_popcountll(moved)) > kSplitBuffers) {
            continue;
        }
        const KzBufferFootprint left{head.reads & ~moved, head.writes & ~moved, 0};
        bool passes = !Ordered(left, between) && !Ordered(left, tailA);
        for (std::uint32_t j = 0; j < end && passes; ++j) {
            const KzBufferFootprint partB{plan.partsB[j].reads & ~moved,
                                          plan.partsB[j].writes & ~moved, 0};
            for (std::uint32_t i = 0; i < end && passes; ++i) {
                passes =
                    !(x->PartPairStep(j) < x->PartPairStep(i) && Ordered(partB, plan.partsA[i]));
            }
        }
        if (!passes) {
            continue;
        }
        const std::uint32_t j = plan.splitCount++;
        KzHeadSplit& split = plan.splits[j];
        split = KzHeadSplit{};
        split.block = y;
        split.slot = b;
        split.tailKills = tail.kills;
        for (std::uint32_t bit = 0; bit < 63; ++bit) {
            if (((moved >> bit) & 1u) == 0) {
                continue;
            }
            const std::uint32_t m = split.moves++;
            float* const from = bit < kOwnBit ? buses->Buffer(bit) : plan.own[bit - kOwnBit];
            float* const to = plan.splitBuffers[j].buffer[m];
            const bool whole = ((tail.kills >> bit) & 1u) == 0;
            if (whole) {
                y->MoveBuffer(from, to);
            } else {
                y->MovePartsBuffer(0, end, from, to);
            }
            split.from[m] = from;
            split.bit[m] = std::uint64_t{1} << bit;
            split.ownIndex[m] = static_cast<std::uint8_t>(whole ? bit - kOwnBit : kOwnBuffers);
        }
        plan.splitOf[b] = static_cast<std::uint8_t>(j);
        plan.headWith[a] = b;
        plan.headEnd[b] = static_cast<std::uint8_t>(end);
        return true;
    }
    return false;
}

bool KzEngineVariant::PlanAnswersChanged(std::uint32_t first, std::uint32_t count) const {
    if (plan_ == nullptr || planningHeld_ || !pairing_ || first >= slotCount) {
        return false;
    }
    const RunPlan& plan = *plan_;
    const KzBufferMap map{buses,   factory,           plan.own[0], kOwnBuffers,
                          kOwnBit, plan.splitBuffers, plan.splits, plan.splitCount};
    const std::uint32_t end = count < slotCount - first ? first + count : slotCount;
    for (std::uint32_t k = first; k < end; ++k) {
        const KzBlock* const block = slots[k].block;
        if (block == nullptr) {
            continue;
        }
        KzBufferFootprint f;
        AddFootprint(map, *block, f);
        if (f.reads != plan.reads[k] || f.writes != plan.writes[k] || f.kills != plan.kills[k] ||
            PartsOnOther(map, *block) != plan.partsOnOther[k]) {
            return true;
        }
        // A split block's head buffers hold only while its tail writes them first.
        if (plan.headEnd[k] != 0 &&
            PartsFootprint(map, *block, plan.headEnd[k], block->PartCount()).kills !=
                plan.splits[plan.splitOf[k]].tailKills) {
            return true;
        }
    }
    return false;
}

void KzEngineVariant::GiveLaterChannelOwnBuffers() {
    RunPlan& plan = *plan_;
    if (buses == nullptr) {
        return;
    }
    // The later slot of every position pair (marked in `moved`, cleared again below).
    for (std::uint32_t a = 0; a < slotCount; ++a) {
        const std::uint32_t b = PairPartner(a);
        if (b > a && b < slotCount) {
            plan.moved[b] = 1;
        }
    }
    // Working buffers: those of the bus set that every block touching them kills, and that a
    // later slot's block touches.
    std::uint64_t touched = 0;
    std::uint64_t keptFromBefore = 0;
    std::uint64_t touchedLater = 0;
    for (std::uint32_t k = 0; k < slotCount; ++k) {
        const std::uint64_t t = plan.reads[k] | plan.writes[k];
        touched |= t;
        keptFromBefore |= t & ~plan.kills[k];
        touchedLater |= plan.moved[k] != 0 ? t : 0;
    }
    const std::uint64_t busBits = (std::uint64_t{1} << KZ_BUS_BUFFER_COUNT) - 1;
    std::uint64_t candidates = touched & touchedLater & ~keptFromBefore & busBits;
    for (std::uint32_t i = 0; i < kOwnBuffers && candidates != 0; ++i) {
        std::uint32_t x = 0;
        while (((candidates >> x) & 1u) == 0) {
            ++x;
        }
        candidates &= ~(std::uint64_t{1} << x);
        plan.shared[i] = x;
        const std::uint64_t sharedBit = std::uint64_t{1} << x;
        const std::uint64_t ownBit = std::uint64_t{1} << (kOwnBit + i);
        for (std::uint32_t k = 0; k < slotCount; ++k) {
            if (((plan.reads[k] | plan.writes[k]) & sharedBit) == 0) {
                continue;
            }
            plan.working[k] |= static_cast<std::uint8_t>(1u << i);
            if (plan.moved[k] == 0) {
                continue;
            }
            slots[k].block->MoveBuffer(buses->Buffer(x), plan.own[i]);
            plan.movedToOwn[k] |= static_cast<std::uint8_t>(1u << i);
            plan.movedBlock[k] = slots[k].block;
            const auto swap = [&](std::uint64_t& bits) {
                if ((bits & sharedBit) != 0) {
                    bits = (bits & ~sharedBit) | ownBit;
                }
            };
            swap(plan.reads[k]);
            swap(plan.writes[k]);
            swap(plan.kills[k]);
        }
    }
    for (std::uint32_t k = 0; k < slotCount; ++k) {
        plan.moved[k] = 0;
    }
}
