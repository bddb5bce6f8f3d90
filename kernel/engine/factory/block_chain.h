// KzBlockChain: a composite block that runs up to 25 child blocks in order. Parameter ids with a
// section s (1 to 63) go to child s - 1 with the index alone. The sectioned chain also takes
// section-0 id 0, which it gives to child 0 and, when that succeeded, to child 2.
//
// The chain owns its children. Its shared delay lines belong to the writer block that sizes
// them (types 0x111 and 0x244 delete their line); the chain deletes, after its children, every
// line that no writer took, so no line is leaked or freed twice.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/factory/block_create_args.h"
#include "kernel/engine/variant/engine_variant.h"

class KzSharedDelayLine;

inline constexpr std::uint32_t KZ_CHAIN_MAX_CHILDREN = 25;
inline constexpr std::uint32_t KZ_CHAIN_LINE_SLOTS = 8;

class KzBlockChain : public KzBlock {
  public:
    explicit KzBlockChain(const KzEngineContext* host);
    // 0: deletes the children, then the lines that no writer took.
    ~KzBlockChain() override;
    // 1: resets each child.
    void Reset() override;
    // 2: runs each enabled child in order; consecutive children that came with the same series
    // runner go to it, which runs those it can together with the same result.
    void Process(std::uint32_t frames) override;
    // 3: the sum of the children's answers.
    std::uint32_t Sanitize() override;
    // 4: section s (1 to 63) goes to child s - 1 with the index; section 0 answers 1; a section
    // at or above the child count, or an empty entry, answers 1.
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) override;
    // The answer of the child that SetParam hands the id to.
    bool ParamChangesPlanAnswers(KzParamId id) const override;
    // 5: every child's SetEnabled(on) and every entry's flag = on; answers 1.
    std::uint32_t SetEnabled(std::uint8_t on) override;
    // 6: updates every child; 1 if any answered non-zero.
    std::uint32_t Update() override;
    // 10, 11: a chain with a child that has a pair loop pairs with another chain: ProcessPair
    // runs the two where their children line up (the same count, the same pair loop at each
    // index), each chain's children in their order, the children with a pair loop two at a time
    // and the stretches between them one chain's after the other's. Children with a pair loop
    // that share a series runner go to the runner as one list, this chain's run then the other's
    // (the order of the two chains one after the other), so that it can overlap all of them. It
    // does not look at the buses of the children without a pair loop: the caller pairs two chains
    // only where no buffer that one of them writes is touched by the other (the variant's run order
    // checks that on the chains' footprints, children included).
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;
    // The pair runs in steps (PartPairStep): the stretch of children before a child with a pair
    // loop, this chain's and then the other's; that child (or the run of such children that share
    // a series runner) and its twins, where the pair loop or the runner keeps this chain's before
    // the other's; and so on. So the pair keeps the order of the two chains one after the other
    // wherever no child of the other chain touches what a child of this one in a later step
    // writes, or writes what it reads: the caller checks that on the children's footprints.
    bool PairKeepsOrder() const override { return pairLoop_ != nullptr; }
    std::uint32_t PartPairStep(std::uint32_t index) const override {
        return PartPairStepFrom(index, 0);
    }
    bool ProcessPairFrom(KzBlock& other, std::uint32_t first, std::uint32_t frames) override;
    std::uint32_t PartPairStepFrom(std::uint32_t index, std::uint32_t first) const override;
    bool ProcessPartsPair(KzBlock& other, std::uint32_t end, std::uint32_t frames) override;
    void ProcessParts(std::uint32_t first, std::uint32_t end, std::uint32_t frames) override {
        RunChildren(first, end < count_ ? end : count_, frames);
    }
    void MovePartsBuffer(std::uint32_t first, std::uint32_t end, const float* from,
                         float* to) override;
    // 14: every child's buses.
    void MoveBuffer(const float* from, float* to) override;

    // 12, 13: the children, empty entries as null.
    std::uint32_t PartCount() const override { return count_; }
    const KzBlock* Part(std::uint32_t index) const override { return Child(index); }

    std::uint32_t ChildCount() const { return count_; }
    const KzVariantSlot& Entry(std::uint32_t index) const { return children_[index]; }
    KzBlock* Child(std::uint32_t index) const {
        return index < count_ ? children_[index].block : nullptr;
    }

    // Building (the factory's BuildChain): the next entry, enabled; the block's SetEnabled(1)
    // is called when there is one. Does nothing once 25 entries exist. `runSeries`: the type's
    // series runner, or null.
    void AppendChild(KzBlock* block, KzBlockSeriesFn runSeries = nullptr);
    // Shared lines: the chain holds line i until a writer takes it.
    void AdoptLine(std::uint32_t index, KzSharedDelayLine* line);
    KzSharedDelayLine* Line(std::uint32_t index) const;
    bool LineTaken(std::uint32_t index) const;
    void HandOverLine(std::uint32_t index);

  protected:
    // Section s of 1 to 63 to child s - 1.
    std::uint32_t SetChildParam(KzParamId id, const std::uint32_t* value);

    KzVariantSlot children_[KZ_CHAIN_MAX_CHILDREN];
    KzBlockSeriesFn series_[KZ_CHAIN_MAX_CHILDREN] = {};
    // Each child's pair loop, taken when it is appended (a block's pair loop is its class's), so
    // that pairing two chains makes no call to find them; the chain's, if any child has one.
    const void* childPairLoop_[KZ_CHAIN_MAX_CHILDREN] = {};
    const void* pairLoop_ = nullptr;
    std::uint32_t count_ = 0;

  private:
    // Children [from, to) as Process runs them.
    void RunChildren(std::uint32_t from, std::uint32_t to, std::uint32_t frames);
    bool LinesUpWith(const KzBlockChain& other) const;
    // The pair walk of ProcessPair over children [begin, end) of both chains.
    void RunPairedChildren(KzBlockChain& b, std::uint32_t begin, std::uint32_t end,
                           std::uint32_t frames);
    // Whether child `index` begins a step of the pair (a child with a pair loop, not in the run
    // of the child before it).
    bool BeginsPairStep(std::uint32_t index) const;
    // The other block as a chain that lines up with this one, or null.
    KzBlockChain* PairableChain(KzBlock& other) const;
    // The run of children from `from` on that share a series runner and have a pair loop, this
    // chain's and b's (lined up) handed to the runner together; answers the index past the run.
    std::uint32_t RunSeriesPair(KzBlockChain& b, std::uint32_t from, std::uint32_t frames);

    KzSharedDelayLine* lines_[KZ_CHAIN_LINE_SLOTS] = {};
    bool lineTaken_[KZ_CHAIN_LINE_SLOTS] = {};
};

class KzSectionedBlockChain : public KzBlockChain {
  public:
    explicit KzSectionedBlockChain(const KzEngineContext* host) : KzBlockChain(host) {}
    // Sections 1 to 63 as the plain chain. Section 0: id 0 goes to child 0 and, when that
    // answered 0, to child 2 (both must exist, else 1); any other index answers 3.
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) override;
    // Section 0's id 0: true only where both children it reaches answer true.
    bool ParamChangesPlanAnswers(KzParamId id) const override;
};
