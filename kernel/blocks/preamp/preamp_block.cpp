#include "kernel/blocks/preamp/preamp_block.h"

#include <immintrin.h>
#include <cstddef>
#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/filters/section_lane_pair.h"
#include "kernel/blocks/preamp/sixfold_lane_pair.h"
#include "kernel/blocks/shaper/dc_blocker_lane_pair.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/db_law.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Above this a dB value no longer converts to a finite gain.
constexpr float kLargestGainDb = 770.0f;

constexpr std::uint32_t kPreSections = 1;  // sections 1 to 4
constexpr std::uint32_t kShaperSection = 5;
constexpr std::uint32_t kMixSection = 6;
constexpr std::uint32_t kPostSections = 7;  // sections 7 to 10
constexpr std::uint32_t kPlainSection = 11;
constexpr std::uint32_t kLevelSection = 12;

// Frames the preamp's chain finishes at a time (a multiple of four, for the lanes): more chunks
// overlap more of the two equalisers, but each costs a call of the shaper.
constexpr std::uint32_t kChunkFrames = 32;
// RunOverlapped's chunks: each loop that overlaps the three recursions runs one chunk.
constexpr std::uint32_t kOverlapFrames = 32;
// RunOverlappedPair's chunks: 64 frames measured about 3% faster than 32 (16 and 24 slower, 48
// and 128 no better). Its loop does two preamps' work a frame, so each chunk's own costs (states
// into and out of their lanes, the shapers' calls) weigh less.
constexpr std::uint32_t kPairOverlapFrames = 64;
// How many frames RunOverlapped's post-equaliser steps behind the frames the decimators finish:
// a step on a frame finished in the same pass would wait on the decimators' whole path.
constexpr std::uint32_t kPostLag = 4;
// How many frames the decimators' third-band steps run ahead of their half-band steps in
// RunOverlapped's paired loop: a frame's half-band step then finds its sums formed rather than
// waiting on the third-band step's path (as in the oversampler's own decimation loop), 2 to 3%
// faster; three and four frames measured the same, and so did the same lead in the last chunk's
// loops (here and in PostsBesideDecimators), which keep decimating frame by frame.
constexpr std::uint32_t kThirdBandAhead = 2;

}  // namespace

const KzParamRow KzPreampBlock::kMixRows[4] = {
    {.id = 1,
     .kind = KzParamKind::kDecibel,
     .range = KzParamRange::AtMost(kLargestGainDb),
     .apply = &KzParamCall<&KzPreampBlock::SetDry>},
    {.id = 64,
     .kind = KzParamKind::kDecibel,
     .range = KzParamRange::AtMost(kLargestGainDb),
     .apply = &KzParamCall<&KzPreampBlock::SetDry>},
    {.id = 2,
     .kind = KzParamKind::kDecibel,
     .range = KzParamRange::AtMost(kLargestGainDb),
     .apply = &KzParamCall<&KzPreampBlock::SetWet>},
    {.id = 65,
     .kind = KzParamKind::kDecibel,
     .range = KzParamRange::AtMost(kLargestGainDb),
     .apply = &KzParamCall<&KzPreampBlock::SetWet>},
};
// Other indices answer 0 without a change; a non-finite value answers 2 whatever the index.
const KzParamTable KzPreampBlock::kMixParams =
    KzParamTableFrom(kMixRows, {.unknown = KZ_ENGINE_OK});

const KzParamRow KzPreampBlock::kLevelRows[1] = {
    {.id = 1,
     .kind = KzParamKind::kDecibel,
     .range = KzParamRange::AtMost(kLargestGainDb),
     .apply = &KzParamCall<&KzPreampBlock::SetLevel>},
};
// Other indices, and non-finite values, answer 0 without a change.
const KzParamTable KzPreampBlock::kLevelParams =
    KzParamTableFrom(kLevelRows, {.unknown = KZ_ENGINE_OK, .nonFinite = KZ_ENGINE_OK});

const KzParamTable* KzPreampBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0, .sections = true, .kind = KzParamKind::kRaw, .apply = &KzParamAnswer<0>},
        {.id = kPreSections,
         .count = kSectionsPerEqualiser,
         .sections = true,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamCall<&KzPreampBlock::SetPreSection>},
        {.id = kShaperSection,
         .sections = true,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamForward<&KzPreampBlock::shaper_>},
        {.id = kMixSection,
         .sections = true,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamSubTable<&KzPreampBlock::kMixParams>},
        {.id = kPostSections,
         .count = kSectionsPerEqualiser,
         .sections = true,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamCall<&KzPreampBlock::SetPostSection>},
        // Accepted and ignored, but a non-finite value is refused.
        {.id = kPlainSection, .sections = true, .apply = &KzParamAnswer<0>},
        {.id = kLevelSection,
         .sections = true,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamSubTable<&KzPreampBlock::kLevelParams>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED, .valueFirst = false});
    return &kTable;
}

std::uint32_t KzPreampBlock::SetPreSection(const KzParamArg& arg) {
    return pre_.Section(arg.index)->SetParam(arg.id, arg.raw);
}

std::uint32_t KzPreampBlock::SetPostSection(const KzParamArg& arg) {
    return post_.Section(arg.index)->SetParam(arg.id, arg.raw);
}

KzPreampBlock::KzPreampBlock(const KzEngineContext* host, float* const* inputs,
                             float* const* outputs)
    : KzBlock(host, inputs, outputs),
      shaper_(host, outputs, outputs),
      overlapped_(KzWideVectorsAvailable()) {
    pre_.SetHost(host);
    post_.SetHost(host);
    const float mix = KzGainFromDbNoFloor(kDefaultMixDb);
    dry_.Start3ms(host, mix);
    wet_.Start3ms(host, mix);
    level_.SetHost(host);
    level_.SetTarget(1.0f);
    pre_.Reset();
    post_.Reset();
}

void KzPreampBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    dry_.SetHost(ctx);
    wet_.SetHost(ctx);
    level_.SetHost(ctx);
    shaper_.SetHost(ctx);
}

void KzPreampBlock::BindBuses(float* const* inputs, float* const* outputs) {
    KzBlock::BindBuses(inputs, outputs);
    shaper_.BindBuses(outputs, outputs);
}

void KzPreampBlock::AllowWideVectors(bool allow) {
    overlapped_ = allow && KzWideVectorsAvailable();
    shaper_.AllowWideVectors(allow);
}

void KzPreampBlock::Reset() {
    pre_.Reset();
    post_.Reset();
    for (KzParamSmoother* s : {&dry_, &wet_, &level_}) {
        s->state = s->target;
    }
    shaper_.Reset();
}

std::uint32_t KzPreampBlock::Update() {
    pre_.Update();
    post_.Update();
    dry_.Update();
    wet_.Update();
    level_.Update();
    shaper_.Update();  // its answer (1 at a rate without tables) is not the preamp's
    Reset();
    return KZ_ENGINE_OK;
}

std::uint32_t KzPreampBlock::Sanitize() {
    return pre_.Sanitize() + post_.Sanitize() + dry_.Sanitize() + wet_.Sanitize() +
           level_.Sanitize() + shaper_.Sanitize();
}

namespace {

// The gains of the three smoothers for each frame, stepped together so that their recursions
// overlap; a settled smoother's gain is its state throughout.
inline void GainCurves(KzParamSmoother* const (&smoothers)[3], float (&gains)[3][KZ_BLOCK_FRAMES],
                       std::uint32_t n) {
    if (KzSmootherSettled(*smoothers[0]) && KzSmootherSettled(*smoothers[1]) &&
        KzSmootherSettled(*smoothers[2])) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            const float g = smoothers[k]->state;
            for (std::uint32_t i = 0; i < n; ++i) {
                gains[k][i] = g;
            }
        }
        return;
    }
    KzParamSmoother& a = *smoothers[0];
    KzParamSmoother& b = *smoothers[1];
    KzParamSmoother& c = *smoothers[2];
    float sa = a.state;
    float sb = b.state;
    float sc = c.state;
    for (std::uint32_t i = 0; i < n; ++i) {
        sa = sa * a.coefficient + a.increment;
        sb = sb * b.coefficient + b.increment;
        sc = sc * c.coefficient + c.increment;
        gains[0][i] = sa;
        gains[1][i] = sb;
        gains[2][i] = sc;
    }
    a.state = sa;
    b.state = sb;
    c.state = sc;
}

// GainCurves as a call of its own, for RunOverlapped's first steps: inlined there, it read the
// preamp some 4% slower (DesignPostAndGains keeps it inlined, which the pair loop measured
// faster).
[[gnu::noinline]] void GainCurvesApart(KzParamSmoother* const (&smoothers)[3],
                                       float (&gains)[3][KZ_BLOCK_FRAMES], std::uint32_t n) {
    GainCurves(smoothers, gains, n);
}

// The dry/wet mix of frames [from, to): m = (dry + 1e-15) dryGain + (wet + 1e-15) wetGain.
void Mix(const float* dry, float* wet, const float* dryGain, const float* wetGain,
         std::uint32_t from, std::uint32_t to) {
    KzForEachLane(to - from, [=](auto lane, std::uint32_t k) {
        using V = decltype(lane);
        const std::uint32_t i = from + k;
        const V offset = KzSplat<V>(KZ_ANTI_DENORMAL);
        KzStore(wet + i, (KzLoad<V>(dry + i) + offset) * KzLoad<V>(dryGain + i) +
                             (KzLoad<V>(wet + i) + offset) * KzLoad<V>(wetGain + i));
    });
}

// Mix's sum on one frame at a time, for loops that mix each frame as it comes out of the shaper:
// frame k from the given start, each buffer's address a pointer plus the loop's own index.
struct FrameMix {
    const float* dry;
    const float* dryGain;
    const float* wetGain;
    float* out;

    FrameMix(const float* d, const float* dg, const float* wg, float* o, std::uint32_t from)
        : dry(d + from), dryGain(dg + from), wetGain(wg + from), out(o + from) {}

    void Put(std::size_t k, float wet) const {
        out[k] = (dry[k] + KZ_ANTI_DENORMAL) * dryGain[k] + (wet + KZ_ANTI_DENORMAL) * wetGain[k];
    }

    // Put on frames k to k + 3, the four wet samples in a vector.
    void PutFour(std::size_t k, __m128 wet) const {
        const __m128 ad = _mm_set1_ps(KZ_ANTI_DENORMAL);
        const __m128 dryPart =
            _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(dry + k), ad), _mm_loadu_ps(dryGain + k));
        const __m128 wetPart = _mm_mul_ps(_mm_add_ps(wet, ad), _mm_loadu_ps(wetGain + k));
        _mm_storeu_ps(out + k, _mm_add_ps(dryPart, wetPart));
    }
};

// A cascade's steps of delay: step t reads frame t of its input and gives frame t - kBehind of
// its output.
constexpr std::uint32_t kBehind = KzPreampBlock::kSectionsPerEqualiser - 1;

// Step t of a cascade over a block of n frames (input 0 past its end), its output stored once
// there is one. `in` and `out` may be the same buffer.
inline void CascadeStep(KzSectionLanes<KzPreampBlock::kSectionsPerEqualiser>& lanes,
                        const float* in, float* out, std::uint32_t t, std::uint32_t n) {
    const float y = lanes.StepAt(t < n ? in[t] : 0.0f, t, n);
    if (t >= kBehind) {
        out[t - kBehind] = y;
    }
}

}  // namespace

// The stages one after another over the whole block.
void KzPreampBlock::RunInTurn(const float* src, float* wet, float* dry,
                              const float (&gains)[3][KZ_BLOCK_FRAMES], std::uint32_t n) {
    pre_.Run(src, wet, n);
    shaper_.ProcessFrames(wet, wet, dry, n);
    Mix(dry, wet, gains[0], gains[1], 0, n);
    post_.Run(wet, wet, n);
}

// The chain runs as a pipeline over chunks of kChunkFrames frames: the post-equaliser's steps for
// the chunk before run in one loop with the pre-equaliser's steps for this chunk, so that the two
// cascades' recursions overlap; then the shaper and the mix finish this chunk. Each cascade takes
// the steps KzSectionLanes::Run would take over the whole block (its wavefront carried from chunk
// to chunk), and the shaper's calls on consecutive chunks give what one call gives, so every
// sample is the one the stages run one after another give.
void KzPreampBlock::Process(std::uint32_t frames) {
    if (!Bound()) {
        return;
    }
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    float gains[3][KZ_BLOCK_FRAMES];
    // The path rests on the input and the sections' states, which DesignPostAndGains leaves as
    // they are.
    pre_.Design();
    const Path path = ChoosePath(n);
    if (path == Path::kOverlapped) {
        RunOverlapped(in[0], out[0], out[1], gains, n, true);
    } else {
        DesignPostAndGains(gains, n);
        RunChain(path, gains, n);
    }
    ApplyLevel(gains, n);
}

void KzPreampBlock::DesignPostAndGains(float (&gains)[3][KZ_BLOCK_FRAMES], std::uint32_t n) {
    post_.Design();
    GainCurves({&dry_, &wet_, &level_}, gains, n);
}

// Two NaNs that meet in a sum or product give the bits of one or the other depending on which
// operand the compiled code puts first, and the pipeline's code orders some operands differently
// from the stages' own loops. Where an input or a section's state is not finite (the only way a
// NaN other than the one invalid operations make can enter), the stages run one after another,
// so that even a NaN's bits stay those of the stages' own loops.
KzPreampBlock::Path KzPreampBlock::ChoosePath(std::uint32_t n) const {
    if (!KzAllFinite(in[0], n) || !pre_.StatesFinite() || !post_.StatesFinite()) {
        return Path::kInTurn;
    }
    return overlapped_ && shaper_.Factor() == 6 ? Path::kOverlapped : Path::kPipelined;
}

void KzPreampBlock::RunChain(Path path, float (&gains)[3][KZ_BLOCK_FRAMES], std::uint32_t n) {
    const float* src = in[0];
    float* wet = out[0];
    float* dry = out[1];
    if (path == Path::kInTurn) {
        RunInTurn(src, wet, dry, gains, n);
    } else if (path == Path::kOverlapped) {
        RunOverlapped(src, wet, dry, gains, n, false);
    } else {
        RunPipelined(src, wet, dry, gains, n);
    }
}

void KzPreampBlock::ApplyLevel(const float (&gains)[3][KZ_BLOCK_FRAMES], std::uint32_t n) {
    float* wet = out[0];
    const float* levelGain = gains[2];
    KzForEachLane(n, [=](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        KzStore(wet + i, KzLoad<V>(levelGain + i) * KzLoad<V>(wet + i));
    });
}

const void* KzPreampBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

namespace {

// Whether n floats from p and from q share any.
bool SpansMeet(const float* p, const float* q, std::uint32_t n) {
    if (p == nullptr || q == nullptr || n == 0) {
        return false;
    }
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto b = reinterpret_cast<std::uintptr_t>(q);
    const std::uintptr_t bytes = n * sizeof(float);
    return a < b + bytes && b < a + bytes;
}

}  // namespace

// The variants bind the second output of every single block of both channels to one working
// bus, so two twin preamps name one buffer as output 1, where each keeps its dry path (written
// and read back within its own Process). Run one after the other, the second preamp's samples
// are what the buffer holds at the end; so where only output 1 is shared, and shared whole, the
// first preamp of the pair keeps its dry path in a buffer of its own.
KzPreampBlock::PairBuses KzPreampBlock::BusesBeside(const KzPreampBlock& other,
                                                    std::uint32_t n) const {
    const float* const mine[3] = {in[0], out[0], out[1]};
    const float* const theirs[3] = {other.in[0], other.out[0], other.out[1]};
    // A written bus (outputs 0 and 1) of one against every bus of the other, output 1 against
    // output 1 aside.
    for (std::uint32_t w = 1; w < 3; ++w) {
        for (std::uint32_t t = 0; t < 3; ++t) {
            if (!(w == 2 && t == 2) &&
                (SpansMeet(mine[w], theirs[t], n) || SpansMeet(theirs[w], mine[t], n))) {
                return PairBuses::kMeet;
            }
        }
    }
    if (!SpansMeet(out[1], other.out[1], n)) {
        return PairBuses::kApart;
    }
    return out[1] == other.out[1] ? PairBuses::kSharedDry : PairBuses::kMeet;
}

bool KzPreampBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    if (!KzBlocksPair(*this, other)) {
        return false;
    }
    auto& partner = static_cast<KzPreampBlock&>(other);
    const PairBuses buses = BusesBeside(partner, n);
    if (buses == PairBuses::kMeet) {
        return false;
    }
    if (!Bound() || !partner.Bound()) {
        Process(frames);  // a preamp with an unbound bus does nothing
        partner.Process(frames);
        return true;
    }
    // Neither preamp reads or writes a bus of the other (but a shared output 1, above), and each
    // keeps its own states: each one's Process in parts, the two interleaved, gives what the two
    // Process calls give.
    float gains[3][KZ_BLOCK_FRAMES];
    float partnerGains[3][KZ_BLOCK_FRAMES];
    // The paths rest on the inputs and the sections' states, which DesignPostAndGains leaves as
    // they are; RunOverlappedPair takes it after the first chunk's steps, as RunOverlapped does.
    pre_.Design();
    partner.pre_.Design();
    const Path path = ChoosePath(n);
    const Path partnerPath = partner.ChoosePath(n);
    if (path == Path::kOverlapped && partnerPath == Path::kOverlapped) {
        float dryPath[KZ_BLOCK_FRAMES];
        RunOverlappedPair(partner, gains, partnerGains,
                          buses == PairBuses::kSharedDry ? dryPath : out[1], n);
    } else {
        DesignPostAndGains(gains, n);
        partner.DesignPostAndGains(partnerGains, n);
        RunChain(path, gains, n);
        partner.RunChain(partnerPath, partnerGains, n);
    }
    ApplyLevel(gains, n);
    partner.ApplyLevel(partnerGains, n);
    return true;
}

void KzPreampBlock::RunPipelined(const float* src, float* wet, float* dry,
                                 const float (&gains)[3][KZ_BLOCK_FRAMES], std::uint32_t n) {
    const float* dryGain = gains[0];
    const float* wetGain = gains[1];
    KzSectionLanes<kSectionsPerEqualiser> pre = pre_.Lanes();
    KzSectionLanes<kSectionsPerEqualiser> post = post_.Lanes();
    const auto preStep = [&](std::uint32_t t) { CascadeStep(pre, src, wet, t, n); };
    const auto postStep = [&](std::uint32_t t) { CascadeStep(post, wet, wet, t, n); };
    std::uint32_t preAt = 0;
    std::uint32_t postAt = 0;
    for (std::uint32_t from = 0; from < n; from += kChunkFrames) {
        const std::uint32_t to = from + kChunkFrames < n ? from + kChunkFrames : n;
        // The pre-equaliser through frame to - 1; the post-equaliser through the mixed frames.
        const std::uint32_t preEnd = to + kBehind;
        for (; preAt < preEnd && postAt < from; ++preAt, ++postAt) {
            preStep(preAt);
            postStep(postAt);
        }
        for (; preAt < preEnd; ++preAt) {
            preStep(preAt);
        }
        shaper_.ProcessFrames(wet + from, wet + from, dry + from, to - from);
        Mix(dry, wet, dryGain, wetGain, from, to);
    }
    for (const std::uint32_t steps = n == 0 ? 0 : n + kBehind; postAt < steps; ++postAt) {
        postStep(postAt);
    }
    pre_.StoreLanes(pre);
    post_.StoreLanes(post);
}

namespace {

// The decimators' next frame with their third-band steps kThirdBandAhead frames ahead of their
// half-band steps: `ahead` holds the sums of the next kThirdBandAhead frames and is left holding
// those of the frames after this one.
[[gnu::always_inline]] KZ_WIDE_VECTORS inline float DecimateAhead(
    KzSixfoldDecimationLanes& decimators,
    KzSixfoldDecimationLanes::Lanes (&ahead)[kThirdBandAhead]) {
    const KzSixfoldDecimationLanes::Lanes sums = decimators.NextThirdBand();
    const float frame = decimators.HalfBand(ahead[0]);
    for (std::uint32_t j = 0; j + 1 < kThirdBandAhead; ++j) {
        ahead[j] = ahead[j + 1];
    }
    ahead[kThirdBandAhead - 1] = sums;
    return frame;
}

}  // namespace

// The pipeline of RunPipelined one stage further: while the pre-equaliser takes the steps of
// the next chunk, the shaper's decimators (and its DC blocker) take this chunk's frames in the
// same loop, each frame is mixed as it comes out, and the post-equaliser takes its step on the
// frame mixed kPostLag frames before, the three recursions overlapping; the shaper's front end and
// interpolator run for the next chunk after the loop. The shaper's halves still run chunk after
// chunk in order (up, down, up, down), each cascade takes the same steps, and a frame mixed on its
// own is the sum Mix forms, so every sample is the one RunPipelined gives. Where both cascades take
// full steps they run as the two halves of 256-bit vectors (KzSectionLanePair): the loop is
// bound by the processor's float operations as much as by any one recursion, and that halves
// the cascades' share. The post-equaliser following the decimators a few frames behind (not a
// chunk behind) pairs the cascades in every chunk but the last and leaves only its last
// kPostLag + 3 steps to run on their own. Its coefficients and states, and the decimators', want
// more than SSE2's sixteen vector registers (with another phase in the equalisers' loop the states
// went to the stack): it is built for processors with 32 (wide_vectors.h).
KZ_WIDE_VECTORS void KzPreampBlock::RunOverlapped(const float* src, float* wet, float* dry,
                                                  float (&gains)[3][KZ_BLOCK_FRAMES],
                                                  std::uint32_t n, bool designRest) {
    if (n == 0) {
        if (designRest) {
            DesignPostAndGains(gains, n);
        }
        return;
    }
    const float* dryGain = gains[0];
    const float* wetGain = gains[1];
    KzSectionLanes<kSectionsPerEqualiser> pre = pre_.Lanes();
    KzOversampler& oversampler = shaper_.Decimators();
    KzDcBlocker& dcBlocker = shaper_.DcBlocker();
    const auto preStep = [&](std::uint32_t t) { CascadeStep(pre, src, wet, t, n); };
    std::uint32_t preAt = 0;
    std::uint32_t postAt = 0;
    // The first chunk's pre-equaliser and shaper front end on their own.
    const std::uint32_t first = n < kOverlapFrames ? n : kOverlapFrames;
    // DesignPostAndGains's two parts wait on none of these steps: each goes in between them
    // (the post-equaliser's design after a sixth, the gains after half), so that the chain of the
    // steps still to come runs beside it; after all the steps it waited at their end.
    const std::uint32_t headEnd = first + kBehind;
    const std::uint32_t designAt = headEnd / 6;
    const std::uint32_t gainsAt = headEnd / 2;
    for (; preAt < designAt; ++preAt) {
        preStep(preAt);
    }
    if (designRest) {
        post_.Design();
    }
    for (; preAt < gainsAt; ++preAt) {
        preStep(preAt);
    }
    if (designRest) {
        GainCurvesApart({&dry_, &wet_, &level_}, gains, n);
    }
    for (; preAt < headEnd; ++preAt) {
        preStep(preAt);
    }
    KzSectionLanes<kSectionsPerEqualiser> post = post_.Lanes();
    shaper_.UpsampleFrames(wet, dry, first);
    for (std::uint32_t from = 0; from < n; from += kOverlapFrames) {
        const std::uint32_t to = from + kOverlapFrames < n ? from + kOverlapFrames : n;
        const std::uint32_t next = to + kOverlapFrames < n ? to + kOverlapFrames : n;
        // The pre-equaliser through frame next - 1; the decimators, the mix and the
        // post-equaliser's steps on the mixed frames over [from, to).
        const std::uint32_t preEnd = next + kBehind;
        KzSixfoldDecimationLanes decimators = oversampler.BeginSixfoldLanes();
        KzDcBlocker::Steps dc = dcBlocker.Begin();
        const std::uint32_t count = to - from;
        std::uint32_t i = 0;
        // Frame from + i decimated and mixed (Mix's sum on one frame).
        const FrameMix chunkMix(dry, dryGain, wetGain, wet, from);
        const auto decimate = [&] {
            chunkMix.Put(i, dc.Step(decimators.NextFrame()));
            ++i;
        };
        // The post-equaliser steps kPostLag frames behind the decimators. Steps where every
        // section has a sample (kBehind <= t < n) run without StepAt's branches: the
        // post-equaliser's first steps go first, on their own.
        for (; i < count && from + i < kPostLag;) {
            decimate();
        }
        for (; postAt < kBehind && i < count; ++postAt) {
            decimate();
            CascadeStep(post, wet, wet, postAt, n);
        }
        const std::uint32_t preEndFull = preEnd < n ? preEnd : n;
        const std::uint32_t preFull =
            preAt >= kBehind && preAt < preEndFull ? preEndFull - preAt : 0;
        if (const std::uint32_t m = preFull < count - i ? preFull : count - i) {
            // The two cascades' steps as one, in the eight lanes of a wide vector. The loop
            // takes decimate()'s and the steps' loads and stores in their order, but every
            // address is a pointer set here plus one index (the decimators' input a pointer
            // that moves on): with 32-bit frame indices the compiler formed each address anew,
            // some ten instructions a frame in a loop that its instruction count bounds.
            KzSectionLanePair pair(pre, post);
            const float* preIn = src + preAt;
            float* preOut = wet + preAt - kBehind;
            const float* postIn = wet + postAt;
            float* postOut = wet + postAt - kBehind;
            const FrameMix mix(dry, dryGain, wetGain, wet, from + i);
            // The cascades' steps are written out at each frame rather than called: a lambda
            // that captured the pair kept its lanes in memory (some 15% slower).
            std::size_t k = 0;
            if (m > kThirdBandAhead) {
                // The decimators' third-band steps kThirdBandAhead frames ahead of their
                // half-band steps, each stage on its frames in order; the last frames'
                // half-band steps after the loop.
                KzSixfoldDecimationLanes::Lanes ahead[kThirdBandAhead];
                for (KzSixfoldDecimationLanes::Lanes& sums : ahead) {
                    sums = decimators.NextThirdBand();
                }
                for (; k + kThirdBandAhead < m; ++k) {
                    mix.Put(k, dc.Step(DecimateAhead(decimators, ahead)));
                    pair.StepFullTo(preIn[k], postIn[k], preOut + k, postOut + k);
                }
                for (const KzSixfoldDecimationLanes::Lanes& sums : ahead) {
                    mix.Put(k, dc.Step(decimators.HalfBand(sums)));
                    float a;
                    float b;
                    pair.StepFull(preIn[k], postIn[k], a, b);
                    preOut[k] = a;
                    postOut[k] = b;
                    ++k;
                }
            }
            for (; k < m; ++k) {
                mix.Put(k, dc.Step(decimators.NextFrame()));
                float a;
                float b;
                pair.StepFull(preIn[k], postIn[k], a, b);
                preOut[k] = a;
                postOut[k] = b;
            }
            pair.Store(pre, post);
            i += m;
            preAt += m;
            postAt += m;
        }
        if (const std::uint32_t m = count - i) {
            // The post-equaliser's steps alone beside the decimators (the last chunk), the
            // paired loop's addressing.
            const float* postIn = wet + postAt;
            float* postOut = wet + postAt - kBehind;
            const FrameMix mix(dry, dryGain, wetGain, wet, from + i);
            // The post-equaliser in the low half of the cascades' wide vectors (the high half a
            // copy of it on silence, never stored back), and the decimators' third-band steps
            // ahead: the paired loop's steps. With the post-equaliser's own four lanes and the
            // decimators frame by frame this loop took 22% of RunOverlapped's time, now 17%.
            KzSectionLanes<kSectionsPerEqualiser> idle = post;
            KzSectionLanePair pair(post, idle);
            float idleOut[4];
            std::size_t k = 0;
            if (m > kThirdBandAhead) {
                KzSixfoldDecimationLanes::Lanes ahead[kThirdBandAhead];
                for (KzSixfoldDecimationLanes::Lanes& sums : ahead) {
                    sums = decimators.NextThirdBand();
                }
                for (; k + kThirdBandAhead < m; ++k) {
                    mix.Put(k, dc.Step(DecimateAhead(decimators, ahead)));
                    pair.StepFullTo(postIn[k], 0.0f, postOut + k, idleOut + 3);
                }
                for (const KzSixfoldDecimationLanes::Lanes& sums : ahead) {
                    mix.Put(k, dc.Step(decimators.HalfBand(sums)));
                    pair.StepFullTo(postIn[k], 0.0f, postOut + k, idleOut + 3);
                    ++k;
                }
            }
            for (; k < m; ++k) {
                mix.Put(k, dc.Step(decimators.NextFrame()));
                pair.StepFullTo(postIn[k], 0.0f, postOut + k, idleOut + 3);
            }
            pair.Store(post, idle);
            i += m;
            postAt += m;
        }
        for (; preAt < preEnd; ++preAt) {
            preStep(preAt);
        }
        oversampler.EndSixfold(decimators, count);
        dcBlocker.End(dc);
        if (next > to) {
            shaper_.UpsampleFrames(wet + to, dry + to, next - to);
        }
    }
    for (const std::uint32_t steps = n + kBehind; postAt < steps; ++postAt) {
        CascadeStep(post, wet, wet, postAt, n);
    }
    pre_.StoreLanes(pre);
    post_.StoreLanes(post);
}

// One preamp's part of RunOverlappedPair: its buffers and gains, and its cascades as lanes.
struct KzPreampBlock::Overlap {
    Overlap(KzPreampBlock& b, const float (&gains)[3][KZ_BLOCK_FRAMES], float* dryPath)
        : block(b),
          src(b.in[0]),
          wet(b.out[0]),
          dry(dryPath),
          dryGain(gains[0]),
          wetGain(gains[1]),
          pre(b.pre_.Lanes()),
          post(pre) {}  // the post-equaliser's own lanes once it is designed

    void Store() {
        block.pre_.StoreLanes(pre);
        block.post_.StoreLanes(post);
    }

    KzPreampBlock& block;
    const float* src;
    float* wet;
    float* dry;
    const float* dryGain;
    const float* wetGain;
    KzSectionLanes<KzPreampBlock::kSectionsPerEqualiser> pre;
    KzSectionLanes<KzPreampBlock::kSectionsPerEqualiser> post;
};

namespace {

// Steps [t, end) of two cascades over blocks of n frames each (CascadeStep's steps on each):
// where every section of both has a sample they run as the halves of 256-bit vectors.
KZ_WIDE_VECTORS inline void CascadeStepsSideBySide(
    KzSectionLanes<KzPreampBlock::kSectionsPerEqualiser>& a, const float* inA, float* outA,
    KzSectionLanes<KzPreampBlock::kSectionsPerEqualiser>& b, const float* inB, float* outB,
    std::uint32_t t, std::uint32_t end, std::uint32_t n) {
    for (; t < end && t < kBehind; ++t) {
        CascadeStep(a, inA, outA, t, n);
        CascadeStep(b, inB, outB, t, n);
    }
    const std::uint32_t fullEnd = end < n ? end : n;
    if (t < fullEnd) {
        KzSectionLanePair pair(a, b);
        // Four steps at a time, their samples and outputs as vectors: each step reads its sample
        // before a later step writes there (a cascade running in place writes kBehind behind).
        for (; t + 4 <= fullEnd; t += 4) {
            __m128 ya;
            __m128 yb;
            pair.StepFour(_mm_loadu_ps(inA + t), _mm_loadu_ps(inB + t), ya, yb);
            _mm_storeu_ps(outA + t - kBehind, ya);
            _mm_storeu_ps(outB + t - kBehind, yb);
        }
        for (; t < fullEnd; ++t) {
            float ya;
            float yb;
            pair.StepFull(inA[t], inB[t], ya, yb);
            outA[t - kBehind] = ya;
            outB[t - kBehind] = yb;
        }
        pair.Store(a, b);
    }
    for (; t < end; ++t) {
        CascadeStep(a, inA, outA, t, n);
        CascadeStep(b, inB, outB, t, n);
    }
}

// Both preamps' frame k decimated, through its DC blocker and mixed.
KZ_WIDE_VECTORS inline void DecimateAndMixOne(KzSixfoldLanePair& decimators,
                                              KzDcBlocker::Steps& dcA, KzDcBlocker::Steps& dcB,
                                              const FrameMix& mixA, const FrameMix& mixB,
                                              std::size_t k) {
    float ea;
    float eb;
    decimators.NextFrame(ea, eb);
    mixA.Put(k, dcA.Step(ea));
    mixB.Put(k, dcB.Step(eb));
}

// Both preamps' frames k to k + 3 decimated, through their DC blockers and mixed: A's frames
// in lane 0 and B's in lane 4 of each frame's vector, gathered in frame order (A's four in the
// low half, B's in the high one) for the mixes.
KZ_WIDE_VECTORS inline void DecimateAndMixFour(KzSixfoldLanePair& decimators,
                                               KzDcBlockerLanePair& dcs, const FrameMix& mixA,
                                               const FrameMix& mixB, std::size_t k) {
    const __m256 d0 = dcs.Step(decimators.NextFrameLanes());
    const __m256 d1 = dcs.Step(decimators.NextFrameLanes());
    const __m256 d2 = dcs.Step(decimators.NextFrameLanes());
    const __m256 d3 = dcs.Step(decimators.NextFrameLanes());
    const __m256 frames =
        _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(_mm256_unpacklo_ps(d0, d1)),
                                            _mm256_castps_pd(_mm256_unpacklo_ps(d2, d3))));
    mixA.PutFour(k, _mm256_castps256_ps128(frames));
    mixB.PutFour(k, _mm256_extractf128_ps(frames, 1));
}

// DecimateAndMixFour with the third-band steps kThirdBandAhead frames ahead of the half-band
// steps: `ahead` holds the sums of frames k to k + kThirdBandAhead - 1 and is left holding the
// four frames' later.
KZ_WIDE_VECTORS inline void DecimateAndMixFourAhead(
    KzSixfoldLanePair& decimators, KzSixfoldLanePair::Lanes (&ahead)[kThirdBandAhead],
    KzDcBlockerLanePair& dcs, const FrameMix& mixA, const FrameMix& mixB, std::size_t k) {
    __m256 d[4];
    for (__m256& frame : d) {
        const KzSixfoldLanePair::Lanes sums = decimators.NextThirdBand();
        frame = dcs.Step(decimators.HalfBand(ahead[0]));
        for (std::uint32_t j = 0; j + 1 < kThirdBandAhead; ++j) {
            ahead[j] = ahead[j + 1];
        }
        ahead[kThirdBandAhead - 1] = sums;
    }
    const __m256 frames =
        _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(_mm256_unpacklo_ps(d[0], d[1])),
                                            _mm256_castps_pd(_mm256_unpacklo_ps(d[2], d[3]))));
    mixA.PutFour(k, _mm256_castps256_ps128(frames));
    mixB.PutFour(k, _mm256_extractf128_ps(frames, 1));
}

}  // namespace

// RunOverlappedPair's last chunk: both decimators' frames [from, from + m) mixed beside the two
// post-equalisers' steps on frames [postAt, postAt + m), four frames a pass. A function of its
// own: inlined beside the chunk loop, its states pushed that loop's into memory.
[[gnu::noinline]] KZ_WIDE_VECTORS void KzPreampBlock::PostsBesideDecimators(
    Overlap& a, Overlap& b, KzSixfoldDecimationLanes& decA, KzSixfoldDecimationLanes& decB,
    KzDcBlocker::Steps& dcA, KzDcBlocker::Steps& dcB, std::uint32_t from, std::uint32_t postAt,
    std::uint32_t m) {
    KzSixfoldLanePair decimators(decA, decB);
    KzSectionLanePair posts(a.post, b.post);
    const float* postInA = a.wet + postAt;
    const float* postInB = b.wet + postAt;
    float* postOutA = a.wet + postAt - kBehind;
    float* postOutB = b.wet + postAt - kBehind;
    const FrameMix mixA(a.dry, a.dryGain, a.wetGain, a.wet, from);
    const FrameMix mixB(b.dry, b.dryGain, b.wetGain, b.wet, from);
    std::size_t k = 0;
    KzDcBlockerLanePair dcs(dcA, dcB);
    for (; k + 4 <= m; k += 4) {
        DecimateAndMixFour(decimators, dcs, mixA, mixB, k);
        __m128 qa;
        __m128 qb;
        posts.StepFour(_mm_loadu_ps(postInA + k), _mm_loadu_ps(postInB + k), qa, qb);
        _mm_storeu_ps(postOutA + k, qa);
        _mm_storeu_ps(postOutB + k, qb);
    }
    dcs.Store(dcA, dcB);
    for (; k < m; ++k) {
        DecimateAndMixOne(decimators, dcA, dcB, mixA, mixB, k);
        float qa;
        float qb;
        posts.StepFull(postInA[k], postInB[k], qa, qb);
        postOutA[k] = qa;
        postOutB[k] = qb;
    }
    posts.Store(a.post, b.post);
    decimators.Store(decA, decB);
}

// RunOverlapped on two preamps at once. Both run blocks of n frames, so both take the same
// phases in the same order; each takes RunOverlapped's steps on its own buffers and states in
// RunOverlapped's order, and the two preamps share nothing, so each gives what RunOverlapped
// gives it. What the pair gains: the steps of the pipeline's fill and drain, where one preamp's
// cascade runs alone, pair with the other preamp's (two cascades to a 256-bit vector), and in
// the chunk loop the four cascades' and both decimators' recursions interleave.
KZ_WIDE_VECTORS void KzPreampBlock::RunOverlappedPair(KzPreampBlock& other,
                                                      float (&gains)[3][KZ_BLOCK_FRAMES],
                                                      float (&otherGains)[3][KZ_BLOCK_FRAMES],
                                                      float* dry, std::uint32_t n) {
    if (n == 0) {
        DesignPostAndGains(gains, n);
        other.DesignPostAndGains(otherGains, n);
        return;
    }
    Overlap a(*this, gains, dry);
    Overlap b(other, otherGains, other.out[1]);
    KzOversampler& overA = shaper_.Decimators();
    KzOversampler& overB = other.shaper_.Decimators();
    KzDcBlocker& dcBlockerA = shaper_.DcBlocker();
    KzDcBlocker& dcBlockerB = other.shaper_.DcBlocker();
    // The first chunk's pre-equalisers and shaper front ends on their own.
    const std::uint32_t first = n < kPairOverlapFrames ? n : kPairOverlapFrames;
    CascadeStepsSideBySide(a.pre, a.src, a.wet, b.pre, b.src, b.wet, 0, first + kBehind, n);
    DesignPostAndGains(gains, n);
    other.DesignPostAndGains(otherGains, n);
    a.post = post_.Lanes();
    b.post = other.post_.Lanes();
    std::uint32_t preAt = first + kBehind;
    std::uint32_t postAt = 0;
    shaper_.UpsampleFramesBeside(other.shaper_, a.wet, a.dry, b.wet, b.dry, first);
    for (std::uint32_t from = 0; from < n; from += kPairOverlapFrames) {
        const std::uint32_t to = from + kPairOverlapFrames < n ? from + kPairOverlapFrames : n;
        const std::uint32_t next = to + kPairOverlapFrames < n ? to + kPairOverlapFrames : n;
        const std::uint32_t preEnd = next + kBehind;
        KzSixfoldDecimationLanes decA = overA.BeginSixfoldLanes();
        KzSixfoldDecimationLanes decB = overB.BeginSixfoldLanes();
        KzDcBlocker::Steps dcA = dcBlockerA.Begin();
        KzDcBlocker::Steps dcB = dcBlockerB.Begin();
        const std::uint32_t count = to - from;
        std::uint32_t i = 0;
        // Both decimators in the halves of one set of vectors through the chunk.
        KzSixfoldLanePair decimators(decA, decB);
        const FrameMix chunkMixA(a.dry, a.dryGain, a.wetGain, a.wet, from);
        const FrameMix chunkMixB(b.dry, b.dryGain, b.wetGain, b.wet, from);
        // (Frame by frame through DecimateAndMixOne rather than a lambda: a lambda is built for
        // SSE2, so it called the decimators' step as a function, which kept their lanes on the
        // stack through the whole chunk.)
        for (; i < count && from + i < kPostLag; ++i) {
            DecimateAndMixOne(decimators, dcA, dcB, chunkMixA, chunkMixB, i);
        }
        for (; postAt < kBehind && i < count; ++postAt, ++i) {
            DecimateAndMixOne(decimators, dcA, dcB, chunkMixA, chunkMixB, i);
            CascadeStep(a.post, a.wet, a.wet, postAt, n);
            CascadeStep(b.post, b.wet, b.wet, postAt, n);
        }
        const std::uint32_t preEndFull = preEnd < n ? preEnd : n;
        const std::uint32_t preFull =
            preAt >= kBehind && preAt < preEndFull ? preEndFull - preAt : 0;
        if (const std::uint32_t m = preFull < count - i ? preFull : count - i) {
            KzSectionLanePair pairA(a.pre, a.post);
            KzSectionLanePair pairB(b.pre, b.post);
            const float* preInA = a.src + preAt;
            const float* preInB = b.src + preAt;
            float* preOutA = a.wet + preAt - kBehind;
            float* preOutB = b.wet + preAt - kBehind;
            const float* postInA = a.wet + postAt;
            const float* postInB = b.wet + postAt;
            float* postOutA = a.wet + postAt - kBehind;
            float* postOutB = b.wet + postAt - kBehind;
            const FrameMix mixA(a.dry, a.dryGain, a.wetGain, a.wet, from + i);
            const FrameMix mixB(b.dry, b.dryGain, b.wetGain, b.wet, from + i);
            std::size_t k = 0;
            // Four frames at a time: the four frames decimated, then mixed, then the cascades'
            // four steps, their samples loaded and their outputs stored as vectors. The frames
            // the post-equalisers read were mixed in an earlier group (they run kPostLag frames
            // behind), each cascade's step reads its sample before any later step writes there,
            // and no store of a group meets another's load, so every buffer sees the values the
            // frame-by-frame order gives it.
            KzDcBlockerLanePair dcs(dcA, dcB);
            // The decimators' third-band steps kThirdBandAhead frames ahead of their half-band
            // steps where the chunk has room for a pass of four beyond them.
            KzSixfoldLanePair::Lanes ahead[kThirdBandAhead];
            std::size_t held = 0;
            if (m >= 4 + kThirdBandAhead) {
                for (KzSixfoldLanePair::Lanes& sums : ahead) {
                    sums = decimators.NextThirdBand();
                }
                held = kThirdBandAhead;
            }
            for (; k + 4 + held <= m; k += 4) {
                if (held != 0) {
                    DecimateAndMixFourAhead(decimators, ahead, dcs, mixA, mixB, k);
                } else {
                    DecimateAndMixFour(decimators, dcs, mixA, mixB, k);
                }
                __m128 pa;
                __m128 qa;
                __m128 pb;
                __m128 qb;
                pairA.StepFour(_mm_loadu_ps(preInA + k), _mm_loadu_ps(postInA + k), pa, qa);
                pairB.StepFour(_mm_loadu_ps(preInB + k), _mm_loadu_ps(postInB + k), pb, qb);
                _mm_storeu_ps(preOutA + k, pa);
                _mm_storeu_ps(postOutA + k, qa);
                _mm_storeu_ps(preOutB + k, pb);
                _mm_storeu_ps(postOutB + k, qb);
            }
            dcs.Store(dcA, dcB);
            for (std::size_t j = 0; k < m; ++k, ++j) {
                if (j < held) {
                    const KzSixfoldLanePair::Lanes e = decimators.HalfBand(ahead[j]);
                    mixA.Put(k, dcA.Step(e[0]));
                    mixB.Put(k, dcB.Step(e[4]));
                } else {
                    DecimateAndMixOne(decimators, dcA, dcB, mixA, mixB, k);
                }
                float pa;
                float qa;
                float pb;
                float qb;
                pairA.StepFull(preInA[k], postInA[k], pa, qa);
                pairB.StepFull(preInB[k], postInB[k], pb, qb);
                preOutA[k] = pa;
                postOutA[k] = qa;
                preOutB[k] = pb;
                postOutB[k] = qb;
            }
            pairA.Store(a.pre, a.post);
            pairB.Store(b.pre, b.post);
            i += m;
            preAt += m;
            postAt += m;
        }
        decimators.Store(decA, decB);
        if (const std::uint32_t m = count - i) {
            // The two post-equalisers' steps beside the decimators (the last chunk), as one.
            PostsBesideDecimators(a, b, decA, decB, dcA, dcB, from + i, postAt, m);
            i += m;
            postAt += m;
        }
        if (preAt < preEnd) {
            CascadeStepsSideBySide(a.pre, a.src, a.wet, b.pre, b.src, b.wet, preAt, preEnd, n);
            preAt = preEnd;
        }
        overA.EndSixfold(decA, count);
        overB.EndSixfold(decB, count);
        dcBlockerA.End(dcA);
        dcBlockerB.End(dcB);
        if (next > to) {
            shaper_.UpsampleFramesBeside(other.shaper_, a.wet + to, a.dry + to, b.wet + to,
                                         b.dry + to, next - to);
        }
    }
    CascadeStepsSideBySide(a.post, a.wet, a.wet, b.post, b.wet, b.wet, postAt, n + kBehind, n);
    a.Store();
    b.Store();
}

// ---- Creator (block type table) ----

KzBlock* KzCreatePreampBlock(const KzBlockCreateArgs& args) {  // 0x200
    return KzNewBlock<KzPreampBlock>(args.host, args.inputs, args.outputs);
}
