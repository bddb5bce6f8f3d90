/*
 * Runs a list of child blocks as one block, passing reset, update, sanitize, enable, buffer moves
 * and sectioned parameter ids on to them. Process walks the children through RunChildren, which
 * hands consecutive children that share a series runner to that runner. Two chains that line up
 * can run as a pair: the stretches between paired children run one chain after the other, and
 * paired children go to their pair loop or to one shared series run. PartPairStepFrom numbers
 * those steps the same way RunPairedChildren walks them, so partial pair calls start and stop only
 * where a step begins. Lines the chain adopts are deleted by it unless a writer took them through
 * HandOverLine.
 */
#include "kernel/engine/factory/block_chain.h"

#include "kernel/engine/factory/shared_delay_line.h"

namespace {

// The chains' pair loop: its address is what PairLoop answers.
constexpr char kChainPairLoop = 0;

}  // namespace

KzBlockChain::KzBlockChain(const KzEngineContext* ctx) {
    host = ctx;
}

KzBlockChain::~KzBlockChain() {
    for (KzVariantSlot& entry : children_) {
        delete entry.block;
        entry.block = nullptr;
    }
    for (std::uint32_t i = 0; i < KZ_CHAIN_LINE_SLOTS; ++i) {
        // A taken line belongs to its writer, which may already have been deleted above, so the
        // chain only forgets it.
        if (!lineTaken_[i]) {
            delete lines_[i];
        }
        lines_[i] = nullptr;
    }
}

void KzBlockChain::Reset() {
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (children_[i].block != nullptr) {
            children_[i].block->Reset();
        }
    }
}

void KzBlockChain::Process(std::uint32_t frames) {
    RunChildren(0, count_, frames);
}

void KzBlockChain::RunChildren(std::uint32_t from, std::uint32_t to, std::uint32_t frames) {
    // Every child's head fetched at once: a chain's children are objects of their own, and a
    // call to each would otherwise wait on its first read in turn.
    for (std::uint32_t i = from; i < to; ++i) {
        // A disabled child is handed over as null, so only children that will run are fetched.
        KzFetchBlockHead(children_[i].enabled != 0 ? children_[i].block : nullptr);
    }
    for (std::uint32_t i = from; i < to;) {
        const KzVariantSlot& child = children_[i];
        if (child.enabled == 0 || child.block == nullptr) {
            ++i;
            continue;
        }
        const KzBlockSeriesFn series = series_[i];
        // A runner is used only when the next child carries the same runner; a lone child, the
        // last one in range, or a child without a runner runs through its own Process.
        if (series == nullptr || i + 1 == to || series_[i + 1] != series) {
            child.block->Process(frames);
            ++i;
            continue;
        }
        // The enabled children from here on that share the runner.
        KzBlock* run[KZ_CHAIN_MAX_CHILDREN];
        std::uint32_t n = 0;
        // The run stops at the first disabled or empty child, even if later children share the
        // runner; the outer loop starts a new run after it.
        while (i + n < to && series_[i + n] == series && children_[i + n].enabled != 0 &&
               children_[i + n].block != nullptr) {
            run[n] = children_[i + n].block;
            ++n;
        }
        const std::uint32_t ran = series(run, n, frames);
        // The runner answers how many of the list it ran. An answer of 0 or above n counts as the
        // whole list, so the loop always moves on. For example, n = 4 and ran = 2 move i two
        // places, and the next pass builds a new run from there.
        i += ran >= 1 && ran <= n ? ran : n;
    }
}

const void* KzBlockChain::PairLoop() const {
    return pairLoop_;
}

// Only structure is compared, not the enabled flags; each pairing step checks the flags child by
// child.
bool KzBlockChain::LinesUpWith(const KzBlockChain& other) const {
    if (other.count_ != count_) {
        return false;
    }
    for (std::uint32_t i = 0; i < count_; ++i) {
        if ((children_[i].block == nullptr) != (other.children_[i].block == nullptr) ||
            series_[i] != other.series_[i] || childPairLoop_[i] != other.childPairLoop_[i]) {
            return false;
        }
    }
    return true;
}

KzBlockChain* KzBlockChain::PairableChain(KzBlock& other) const {
    // A chain never pairs with itself, and a chain with no child pair loop pairs with nothing.
    if (&other == this || PairLoop() == nullptr || other.PairLoop() != PairLoop()) {
        return nullptr;
    }
    // Only a chain answers the chains' pair loop.
    KzBlockChain& b = static_cast<KzBlockChain&>(other);
    return LinesUpWith(b) ? &b : nullptr;
}

bool KzBlockChain::BeginsPairStep(std::uint32_t index) const {
    const std::uint32_t step = PartPairStep(index);
    // Paired steps are odd, and a child with the same step as the one before it lies inside a
    // series run. For example, child 0 without a loop and children 1 and 2 with loops that share a
    // runner have steps 0, 1, 1, so only index 1 begins a step.
    return index < count_ && step % 2 == 1 && (index == 0 || PartPairStep(index - 1) != step);
}

bool KzBlockChain::ProcessPair(KzBlock& other, std::uint32_t frames) {
    KzBlockChain* const b = PairableChain(other);
    if (b == nullptr) {
        return false;
    }
    RunPairedChildren(*b, 0, count_, frames);
    return true;
}

bool KzBlockChain::ProcessPairFrom(KzBlock& other, std::uint32_t first, std::uint32_t frames) {
    KzBlockChain* const b = PairableChain(other);
    // first = 0 is always accepted; any other first must begin a paired step, so the plain prefix
    // can run apart without splitting a run.
    if (b == nullptr || (first != 0 && !BeginsPairStep(first))) {
        return false;
    }
    // The prefix [0, first) runs as two plain chains, this chain's children before the other's,
    // and pairing resumes at first.
    RunChildren(0, first, frames);
    b->RunChildren(0, first, frames);
    RunPairedChildren(*b, first, count_, frames);
    return true;
}

bool KzBlockChain::ProcessPartsPair(KzBlock& other, std::uint32_t end, std::uint32_t frames) {
    KzBlockChain* const b = PairableChain(other);
    // end must begin a paired step, so the paired part stops just before a child that would have
    // paired; after it, only this chain's remaining children run.
    if (b == nullptr || !BeginsPairStep(end)) {
        return false;
    }
    RunPairedChildren(*b, 0, end, frames);
    RunChildren(end, count_, frames);
    return true;
}

void KzBlockChain::RunPairedChildren(KzBlockChain& b, std::uint32_t begin, std::uint32_t end,
                                     std::uint32_t frames) {
    // from is the first child not yet run in either chain; unpaired children build up until the
    // next child with a pair loop.
    std::uint32_t from = begin;
    for (std::uint32_t i = begin; i < end; ++i) {
        KzBlock* const x = children_[i].block;
        KzBlock* const y = b.children_[i].block;
        // Only this chain's entry is checked, because LinesUpWith ensured the other chain has the
        // same block presence and pair loop at each index.
        if (x == nullptr || childPairLoop_[i] == nullptr) {
            continue;
        }
        RunChildren(from, i, frames);
        b.RunChildren(from, i, frames);
        if (series_[i] != nullptr) {
            from = RunSeriesPair(b, i, frames);
            // RunSeriesPair answers the index past the run; i is set one below it so that the
            // loop's ++i resumes there.
            i = from - 1;
            continue;
        }
        const bool xOn = children_[i].enabled != 0;
        const bool yOn = b.children_[i].enabled != 0;
        // Pairing needs both children enabled and the pair loop to accept. Otherwise each enabled
        // child runs alone, this chain's first, which keeps the one-after-the-other order.
        if (!(xOn && yOn && x->ProcessPair(*y, frames))) {
            if (xOn) {
                x->Process(frames);
            }
            if (yOn) {
                y->Process(frames);
            }
        }
        from = i + 1;
    }
    // This runs the stretch after the last paired child.
    RunChildren(from, end, frames);
    b.RunChildren(from, end, frames);
}

std::uint32_t KzBlockChain::PartPairStepFrom(std::uint32_t index, std::uint32_t first) const {
    // As ProcessPairFrom walks the children: the stretch before `first`, then a paired child (or
    // a series run of them, as RunSeriesPair takes it), then the next stretch, and so on.
    std::uint32_t step = 0;
    for (std::uint32_t i = first; i < count_ && i <= index; ++i) {
        if (children_[i].block == nullptr || childPairLoop_[i] == nullptr) {
            continue;
        }
        // A child with a runner extends over the following children that share the runner and have
        // a pair loop, the same extent RunSeriesPair takes.
        std::uint32_t to = i + 1;
        if (series_[i] != nullptr) {
            while (to < count_ && series_[to] == series_[i] && childPairLoop_[to] != nullptr) {
                ++to;
            }
        }
        if (index < to) {
            return step + 1;
        }
        // Every paired step has a stretch step before it. For example, loops at children 2 and 5
        // with no runner give steps 0, 0, 1, 2, 2, 3 for children 0 to 5.
        step += 2;
        i = to - 1;
    }
    // An index past the last paired child at or before it lies in a stretch, so its step is even.
    return step;
}

std::uint32_t KzBlockChain::RunSeriesPair(KzBlockChain& b, std::uint32_t from,
                                          std::uint32_t frames) {
    const KzBlockSeriesFn series = series_[from];
    std::uint32_t to = from + 1;
    // This loop must match PartPairStepFrom's extent, or the step numbers would not fit what runs.
    while (to < count_ && series_[to] == series && childPairLoop_[to] != nullptr) {
        ++to;
    }
    // This chain's enabled children of the run, then the other's: the order of the two chains
    // run one after the other, which the runner keeps (a disabled child runs nothing).
    KzBlock* run[2 * KZ_CHAIN_MAX_CHILDREN];
    std::uint32_t n = 0;
    const KzBlockChain* const chains[] = {this, &b};
    for (const KzBlockChain* chain : chains) {
        for (std::uint32_t k = from; k < to; ++k) {
            if (chain->children_[k].enabled != 0 && chain->children_[k].block != nullptr) {
                run[n++] = chain->children_[k].block;
            }
        }
    }
    // The runner may run only part of the list; the rest goes back to it from where it stopped. A
    // zero or oversized answer ends the loop, and with every entry disabled, n is 0 and nothing
    // runs.
    for (std::uint32_t k = 0; k < n;) {
        const std::uint32_t ran = series(run + k, n - k, frames);
        k += ran >= 1 && ran <= n - k ? ran : n - k;
    }
    return to;
}

void KzBlockChain::MovePartsBuffer(std::uint32_t first, std::uint32_t end, const float* from,
                                   float* to) {
    for (std::uint32_t i = first; i < count_ && i < end; ++i) {
        if (children_[i].block != nullptr) {
            children_[i].block->MoveBuffer(from, to);
        }
    }
}

void KzBlockChain::MoveBuffer(const float* from, float* to) {
    // The base class handles the chain itself before each child, enabled or not, moves its buses.
    KzBlock::MoveBuffer(from, to);
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (children_[i].block != nullptr) {
            children_[i].block->MoveBuffer(from, to);
        }
    }
}

std::uint32_t KzBlockChain::Sanitize() {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (children_[i].block != nullptr) {
            count += children_[i].block->Sanitize();
        }
    }
    return count;
}

std::uint32_t KzBlockChain::SetChildParam(KzParamId id, const std::uint32_t* value) {
    const std::uint32_t section = KzParamSection(id);
    // Sections count from 1: section 0 and sections above the child count answer unsupported. For
    // example, section 3 reaches child 2 with only the index.
    if (section == 0 || section > count_ || children_[section - 1].block == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    return children_[section - 1].block->SetParam(KzParamIndex(id), value);
}

std::uint32_t KzBlockChain::SetParam(KzParamId id, const std::uint32_t* value) {
    return SetChildParam(id, value);
}

// This uses the same routing as SetChildParam, so section 0 and a missing child answer false.
bool KzBlockChain::ParamChangesPlanAnswers(KzParamId id) const {
    const std::uint32_t section = KzParamSection(id);
    const KzBlock* const child = section != 0 ? Child(section - 1) : nullptr;
    return child != nullptr && child->ParamChangesPlanAnswers(KzParamIndex(id));
}

std::uint32_t KzBlockChain::SetEnabled(std::uint8_t on) {
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (children_[i].block != nullptr) {
            children_[i].block->SetEnabled(on);
        }
        // The flag is set on empty entries too; the answer is unsupported whatever the children
        // answered.
        children_[i].enabled = on;
    }
    return KZ_ENGINE_ERR_UNSUPPORTED;
}

std::uint32_t KzBlockChain::Update() {
    std::uint32_t result = 0;
    for (std::uint32_t i = 0; i < count_; ++i) {
        // Every child is updated even after one answered non-zero; the result only records that
        // one did.
        if (children_[i].block != nullptr && children_[i].block->Update() != 0) {
            result = 1;
        }
    }
    return result;
}

void KzBlockChain::AppendChild(KzBlock* block, KzBlockSeriesFn runSeries) {
    // A 26th child is deleted at once, so the chain disposes of every block it is given.
    if (count_ >= KZ_CHAIN_MAX_CHILDREN) {
        delete block;
        return;
    }
    children_[count_] = KzVariantSlot{block, 1, 0, 0};
    // An empty entry gets neither a runner nor a pair loop, so it never joins a series run or a
    // paired step.
    series_[count_] = block != nullptr ? runSeries : nullptr;
    childPairLoop_[count_] = block != nullptr ? block->PairLoop() : nullptr;
    // One child with a pair loop makes the chain pairable. The tag is the same for every chain, so
    // two chains pair once they line up.
    if (childPairLoop_[count_] != nullptr) {
        pairLoop_ = &kChainPairLoop;
    }
    if (block != nullptr) {
        block->SetEnabled(1);
    }
    ++count_;
}

void KzBlockChain::AdoptLine(std::uint32_t index, KzSharedDelayLine* line) {
    // An index out of range deletes the line, so it is not leaked.
    if (index >= KZ_CHAIN_LINE_SLOTS) {
        delete line;
        return;
    }
    // The slot's previous line is deleted only if the chain still held it; the new line starts as
    // held.
    if (!lineTaken_[index]) {
        delete lines_[index];
    }
    lines_[index] = line;
    lineTaken_[index] = false;
}

KzSharedDelayLine* KzBlockChain::Line(std::uint32_t index) const {
    return index < KZ_CHAIN_LINE_SLOTS ? lines_[index] : nullptr;
}

bool KzBlockChain::LineTaken(std::uint32_t index) const {
    return index < KZ_CHAIN_LINE_SLOTS && lineTaken_[index];
}

void KzBlockChain::HandOverLine(std::uint32_t index) {
    // Only a line that is present can be handed over; after that, neither AdoptLine nor the
    // destructor deletes it.
    if (index < KZ_CHAIN_LINE_SLOTS && lines_[index] != nullptr) {
        lineTaken_[index] = true;
    }
}

std::uint32_t KzSectionedBlockChain::SetParam(KzParamId id, const std::uint32_t* value) {
    if (KzParamSection(id) != 0) {
        return SetChildParam(id, value);
    }
    // Section 0 with any index other than 0 answers unknown.
    if (KzParamIndex(id) != 0) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    // This needs at least three entries, with children 0 and 2 present.
    if (count_ < 3 || children_[0].block == nullptr || children_[2].block == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    // Child 2 is set only after child 0 accepted the value; if child 2 then fails, child 0 keeps
    // the new value.
    const std::uint32_t first = children_[0].block->SetParam(0, value);
    if (first != KZ_ENGINE_OK) {
        return first;
    }
    return children_[2].block->SetParam(0, value);
}

bool KzSectionedBlockChain::ParamChangesPlanAnswers(KzParamId id) const {
    if (KzParamSection(id) != 0) {
        return KzBlockChain::ParamChangesPlanAnswers(id);
    }
    // Id 0 reaches two children: under the lock only where both answer true, since one that
    // answers false may take the lock itself (its change is then followed after SetParam).
    const auto answers = [id](const KzBlock* child) {
        return child != nullptr && child->ParamChangesPlanAnswers(id);
    };
    return KzParamIndex(id) == 0 && answers(Child(0)) && answers(Child(2));
}
