#include "kernel/blocks/eq/section_filter_blocks.h"

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

// ---- KzBiquadBlock ----

KzBiquadBlock::KzBiquadBlock(const KzEngineContext* host, float* const* inputs,
                             float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    section_.SetHost(host);
    Reset();
}

void KzBiquadBlock::Reset() {
    section_.Reset();
}

void KzBiquadBlock::Process(std::uint32_t frames) {
    if (in[0] == nullptr || out[0] == nullptr || host == nullptr) {
        return;
    }
    section_.Design();
    section_.ProcessBlock(in[0], out[0], frames);
}

namespace {

// The biquads' pair loop: its address is what PairLoop answers.
constexpr char kBiquadPairLoop = 0;
// Sections a series runs in step: a 4-section step's working set fits the registers.
constexpr std::uint32_t kMaxInStep = 4;

bool BiquadBound(const KzBlock& block) {
    return block.in[0] != nullptr && block.out[0] != nullptr && block.host != nullptr;
}

// Two cascades of N sections, A's from inA to outA and B's from inB to outB, stepped in one
// loop. Each takes exactly the steps KzSectionLanes<N>::Run takes (its first and last N - 1
// steps as StepAt, the rest as StepFull), so each leaves the samples and states it leaves run
// alone, as long as neither writes what the other reads and nothing in flight is a NaN of its
// own bits (two NaNs that meet in a sum give the bits of whichever operand the compiled code
// puts first, and the loops may order operands differently; with finite inputs and states every
// NaN a step makes is the processor's one default NaN). A cascade alone waits on its sections'
// recursion every step; the other's step fills those cycles. Kept out of line for the reason
// KzRunSectionsInStep is: the vectors must stay in registers.
template <std::uint32_t N>
[[gnu::noinline]] void RunTwoCascadesInStep(KzSecondOrderWords* const (&a)[N],
                                            KzSecondOrderWords* const (&b)[N], const float* inA,
                                            float* outA, const float* inB, float* outB,
                                            std::uint32_t n) {
    if (n == 0) {
        return;
    }
    KzSectionLanes<N> la(a);
    KzSectionLanes<N> lb(b);
    constexpr std::uint32_t kBehind = N - 1;
    const std::uint32_t steps = n + kBehind;
    std::uint32_t t = 0;
    for (; t < kBehind; ++t) {
        la.StepAt(t < n ? inA[t] : 0.0f, t, n);
        lb.StepAt(t < n ? inB[t] : 0.0f, t, n);
    }
    for (; t < n; ++t) {
        const float ya = la.StepFull(inA[t]);
        const float yb = lb.StepFull(inB[t]);
        outA[t - kBehind] = ya;
        outB[t - kBehind] = yb;
    }
    for (; t < steps; ++t) {
        const float ya = la.StepAt(0.0f, t, n);
        const float yb = lb.StepAt(0.0f, t, n);
        outA[t - kBehind] = ya;
        outB[t - kBehind] = yb;
    }
    la.Store(a);
    lb.Store(b);
}

// The two series' words (designed) in, their states back out.
template <std::uint32_t N>
void RunTwoSeries(KzBiquadSection* const* a, KzBiquadSection* const* b, const float* inA,
                  float* outA, const float* inB, float* outB, std::uint32_t frames) {
    KzSecondOrderWords wordsA[N];
    KzSecondOrderWords wordsB[N];
    KzSecondOrderWords* sa[N];
    KzSecondOrderWords* sb[N];
    for (std::uint32_t k = 0; k < N; ++k) {
        wordsA[k] = a[k]->Words();
        wordsB[k] = b[k]->Words();
        sa[k] = &wordsA[k];
        sb[k] = &wordsB[k];
    }
    RunTwoCascadesInStep<N>(sa, sb, inA, outA, inB, outB, frames);
    for (std::uint32_t k = 0; k < N; ++k) {
        a[k]->StoreState(wordsA[k]);
        b[k]->StoreState(wordsB[k]);
    }
}

}  // namespace

const void* KzBiquadBlock::PairLoop() const {
    return &kBiquadPairLoop;
}

bool KzBiquadBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (&other == this || other.PairLoop() != PairLoop() ||
        KzBlockBusesOverlap(*this, other, frames, 1, 1)) {
        return false;
    }
    // A lone biquad's ProcessBlock beats two recursions side by side where its design has no
    // feedback, and matches them otherwise: each runs its own. The pair loop is for the series
    // of a chain's pair (ProcessSeries).
    Process(frames);
    other.Process(frames);
    return true;
}

std::uint32_t KzBiquadBlock::SeriesLength(const KzBlock* const* blocks, std::uint32_t count) {
    const KzBlock* const first = blocks[0];
    float* const bus = first->out[0];
    if (!BiquadBound(*first)) {
        return 1;
    }
    std::uint32_t n = 1;
    while (n < count && n < kMaxInStep) {
        const KzBlock* const next = blocks[n];
        if (next->in[0] != bus || next->out[0] != bus || next->host == nullptr) {
            break;
        }
        ++n;
    }
    return n;
}

bool KzBiquadBlock::SeriesRunSideBySide(KzBlock* const* a, KzBlock* const* b, std::uint32_t n,
                                        std::uint32_t frames) {
    if (!BiquadBound(*a[0]) || !BiquadBound(*b[0]) ||
        KzBlockBusesOverlap(*a[0], *b[0], frames, 1, 1) || !KzAllFinite(a[0]->in[0], frames) ||
        !KzAllFinite(b[0]->in[0], frames)) {
        return false;
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        if (!static_cast<KzBiquadBlock*>(a[k])->section_.StateFinite() ||
            !static_cast<KzBiquadBlock*>(b[k])->section_.StateFinite()) {
            return false;
        }
    }
    return true;
}

std::uint32_t KzBiquadBlock::ProcessSeries(KzBlock* const* blocks, std::uint32_t count,
                                           std::uint32_t frames) {
    const std::uint32_t n = SeriesLength(blocks, count);
    KzBlock* const* const second = blocks + n;
    // A lone section runs its own ProcessBlock, which has faster loops than the recursion where
    // the design allows (no feedback, or states the anti-denormal value cannot reach): two of
    // them stay apart.
    const bool twin = n >= 2 && n < count && SeriesLength(second, count - n) == n &&
                      SeriesRunSideBySide(blocks, second, n, frames);
    if (n == 1 && !twin) {
        static_cast<KzBiquadBlock*>(blocks[0])->KzBiquadBlock::Process(frames);
        return 1;
    }
    KzBiquadSection* sections[2 * kMaxInStep];
    const std::uint32_t designed = twin ? 2 * n : n;
    for (std::uint32_t k = 0; k < designed; ++k) {
        sections[k] = &static_cast<KzBiquadBlock*>(blocks[k])->section_;
        // Each Design reads only its own section's settings: designing all first changes nothing.
        sections[k]->Design();
    }
    if (twin) {
        const float* inA = blocks[0]->in[0];
        float* outA = blocks[0]->out[0];
        const float* inB = second[0]->in[0];
        float* outB = second[0]->out[0];
        KzBiquadSection* const* b = sections + n;
        switch (n) {
            case 2:
                RunTwoSeries<2>(sections, b, inA, outA, inB, outB, frames);
                break;
            case 3:
                RunTwoSeries<3>(sections, b, inA, outA, inB, outB, frames);
                break;
            default:
                RunTwoSeries<4>(sections, b, inA, outA, inB, outB, frames);
                break;
        }
        return 2 * n;
    }
    const float* in = blocks[0]->in[0];
    float* out = blocks[0]->out[0];
    if (n == 2) {
        KzBiquadSection* const two[] = {sections[0], sections[1]};
        KzBiquadSection::ProcessCascade(two, in, out, frames);
    } else if (n == 3) {
        KzBiquadSection* const three[] = {sections[0], sections[1], sections[2]};
        KzBiquadSection::ProcessCascade(three, in, out, frames);
    } else {
        KzBiquadSection* const four[] = {sections[0], sections[1], sections[2], sections[3]};
        KzBiquadSection::ProcessCascade(four, in, out, frames);
    }
    return n;
}

std::uint32_t KzBiquadBlock::Sanitize() {
    return section_.Sanitize();
}

const KzParamTable* KzBiquadBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0,
         .count = KZ_PARAM_FROM_HERE,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamForward<&KzBiquadBlock::section_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

std::uint32_t KzBiquadBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    section_.Update();
    return KZ_ENGINE_OK;
}

// ---- KzMultiModeFilterBlock ----

KzMultiModeFilterBlock::KzMultiModeFilterBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    section_.SetHost(host);
    Reset();
}

void KzMultiModeFilterBlock::Reset() {
    section_.Reset();
}

void KzMultiModeFilterBlock::Process(std::uint32_t frames) {
    if (in[0] == nullptr || out[0] == nullptr || host == nullptr) {
        return;
    }
    section_.Design();
    section_.ProcessBlock(in[0], out[0], frames);
}

std::uint32_t KzMultiModeFilterBlock::Sanitize() {
    return section_.Sanitize();
}

const KzParamTable* KzMultiModeFilterBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0,
         .count = KZ_PARAM_FROM_HERE,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamForward<&KzMultiModeFilterBlock::section_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

std::uint32_t KzMultiModeFilterBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    section_.Update();
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateBiquadBlock(const KzBlockCreateArgs& args) {  // 0x102
    return KzNewBlock<KzBiquadBlock>(args.host, args.inputs, args.outputs);
}

std::uint32_t KzRunBiquadSeries(KzBlock* const* blocks, std::uint32_t count,
                                std::uint32_t frames) {  // 0x102
    return KzBiquadBlock::ProcessSeries(blocks, count, frames);
}

KzBlock* KzCreateMultiModeFilterBlock(const KzBlockCreateArgs& args) {  // 0x239
    return KzNewBlock<KzMultiModeFilterBlock>(args.host, args.inputs, args.outputs);
}
