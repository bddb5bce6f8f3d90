#include "kernel/blocks/shaper/oversampled_oscillator_block.h"

#include <cmath>
#include <cstring>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/sanitize_span.h"
#include "kernel/blocks/shaper/oversampled_oscillator_controls.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

KzOversampledOscillatorBlock::KzOversampledOscillatorBlock(const KzEngineContext* host,
                                                           float* const* inputs,
                                                           float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    Update();
    Reset();
}

const KzParamTable* KzOversampledOscillatorBlock::Params() const {
    using Self = KzOversampledOscillatorBlock;
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .count = 2, .apply = &KzParamCall<&Self::SetFrequencyFactor>},
        {.id = 3, .count = 2, .apply = &KzParamCall<&Self::SetSaw>},
        {.id = 5, .count = 2, .apply = &KzParamCall<&Self::SetPulse>},
        {.id = 7, .count = 2, .apply = &KzParamCall<&Self::SetSweepRate>},
        {.id = 9, .count = 2, .apply = &KzParamCall<&Self::SetSweepDepth>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

std::uint32_t KzOversampledOscillatorBlock::SetSweepRate(std::uint32_t k, float v) {
    if (!timing_.GrowthFactor(v, sweep_[k].growth)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    sweepRate_[k] = v;
    return KZ_ENGINE_OK;
}

std::uint32_t KzOversampledOscillatorBlock::Update() {
    timing_ = KzSweepTiming::ForRate(Rate());
    for (std::uint32_t k = 0; k < 2; ++k) {
        timing_.GrowthFactor(sweepRate_[k], sweep_[k].growth);  // an overflow keeps the last
    }
    return KZ_ENGINE_OK;
}

void KzOversampledOscillatorBlock::Reset() {
    KzFillSpan(oversampled_, KZ_ANTI_DENORMAL);
    silentSamples_ = kFactor * KZ_BLOCK_FRAMES;
    KzFillSpan(twice_, KZ_ANTI_DENORMAL);
    stage1_.Reset();
    stage2_.Reset();
    oscillator_.phase1.phase = 0.0;
    oscillator_.phase2.phase = 0.0;
    sweep_[0].Reset();
    sweep_[1].Reset();
    frequencyCounter_ = kCounterStart;
    sweepCounter_ = kCounterStart;
}

std::uint32_t KzOversampledOscillatorBlock::Sanitize() {
    return KzSanitizeSpan(oversampled_, KZ_ANTI_DENORMAL) +
           KzSanitizeSpan(twice_, KZ_ANTI_DENORMAL) + stage1_.Sanitize() + stage2_.Sanitize() +
           oscillator_.phase1.Sanitize() + oscillator_.phase2.Sanitize() + sweep_[0].Sanitize() +
           sweep_[1].Sanitize();
}

namespace {

// Phases that climb more than this a step (a whole wrap range in at most four frames) leave room
// for few frames without a wrap: counting them costs more than it saves.
constexpr double kCalmIncrement = 0.125;

}  // namespace

std::uint32_t KzOversampledOscillatorBlock::SweepControls::StepByStep(const float* frequency,
                                                                      std::uint32_t i,
                                                                      std::uint32_t n,
                                                                      std::uint32_t sets,
                                                                      KzDualSawOscillator& osc) {
    // Each phase steps in a register, out of memory (its wrap's Rewrap would otherwise take the
    // oscillator's address); Step sets only the increments of `osc`, whose phases are stale
    // until stored at the end. Frames where neither phase can wrap take plain adds, the same
    // adds as Advance's first; the frame near a wrap tests every step.
    double p1 = osc.phase1.phase;
    double p2 = osc.phase2.phase;
    for (;;) {
        const bool small = std::fabs(osc.phase1.increment) < kCalmIncrement &&
                           std::fabs(osc.phase2.increment) < kCalmIncrement;
        bool set = false;
        if (small) {
            const std::uint32_t calm1 = osc.phase1.CalmSteps(p1);
            const std::uint32_t calm2 = osc.phase2.CalmSteps(p2);
            for (std::uint32_t calm = (calm1 < calm2 ? calm1 : calm2) / kFactor; calm != 0;
                 --calm) {
                const double d1 = osc.phase1.increment;
                const double d2 = osc.phase2.increment;
                for (std::uint32_t k = 0; k < kFactor; ++k) {
                    p1 += d1;
                    p2 += d2;
                }
                if (++i == n) {
                    break;
                }
                set = Step(frequency[i], osc);
                if (set) {
                    break;
                }
            }
            if (i == n || (set && --sets == 0)) {
                break;
            }
            if (set) {
                continue;
            }
        }
        // Tested frames: the one near a wrap, or every frame up to new increments while they
        // are large.
        for (;;) {
            for (std::uint32_t k = 0; k < kFactor; ++k) {
                p1 = osc.phase1.Advanced(p1);
                p2 = osc.phase2.Advanced(p2);
            }
            if (++i == n) {
                break;
            }
            set = Step(frequency[i], osc);
            if (set || small) {
                break;
            }
        }
        if (i == n || (set && --sets == 0)) {
            break;
        }
    }
    osc.phase1.phase = p1;
    osc.phase2.phase = p2;
    return i;
}

namespace {

// With every level and the offset at zero (of either sign) each term of a sample is a signed
// zero while the phases are finite, so no fold or pulse test changes it and every sample is
// the anti-denormal value.
bool SilentLevels(const KzDualSawLevels& l) {
    return l.saw1 == 0.0f && l.saw2 == 0.0f && l.pulse1 == 0.0f && l.pulse2 == 0.0f &&
           l.offset == 0.0f;
}

// out[j] = even for even j and odd for odd j, j < count, four at a time.
void FillAlternating(float* out, std::uint32_t count, float even, float odd) {
    const KzFloat4 lanes{even, odd, even, odd};
    std::uint32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        KzStore(out + j, lanes);
    }
    for (; j < count; ++j) {
        out[j] = j % 2 == 0 ? even : odd;
    }
}

template <class T>
bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

KzOversampledOscillatorBlock::SweepControls KzOversampledOscillatorBlock::LoadControls() const {
    return {timing_.frequencyPeriod, timing_.sweepPeriod, frequencyFactor_[0], frequencyFactor_[1],
            sweepDepth_[0],          sweepDepth_[1],      sweep_[0],           sweep_[1],
            baseIncrement_[0],       baseIncrement_[1],   frequencyCounter_,   sweepCounter_};
}

void KzOversampledOscillatorBlock::StoreControls(const SweepControls& c) {
    sweep_[0] = c.sweep1;
    sweep_[1] = c.sweep2;
    baseIncrement_[0] = c.base1;
    baseIncrement_[1] = c.base2;
    frequencyCounter_ = c.frequencyCounter;
    sweepCounter_ = c.sweepCounter;
}

bool KzOversampledOscillatorBlock::ProcessSilent(const float* frequency, float* dst,
                                                 std::uint32_t n) {
    SweepControls c = LoadControls();
    KzDualSawOscillator osc = oscillator_;
    static_assert(kFactor == 4, "a frame advances each phase four times");  // KzPhasePairLanes
    KzPhasePairLanes phases(osc);
    // A frame that sets the controls and the quiet frames after it share their increments: the
    // phases advance over them as one exact group when they fit. A run that does not fit (a
    // wrap, or phases or increments off the groups' grid) goes step by step, frame by frame as
    // ever, up to a frame that sets new increments, where a run is tried again. Each try that
    // fails right after steps doubles how many such frames the next steps go on past, so that
    // runs that seldom fit (audio on the frequency input) cost few tries.
    bool grouped = true;   // the phases are in `phases`, else in `osc`
    bool stepped = false;  // frame i's Step is done (a try after steps)
    std::uint32_t sets = 1;
    for (std::uint32_t i = 0; i < n;) {
        if (!stepped && c.Step(frequency[i], osc)) {
            phases.TakeIncrements(osc);
        }
        const std::uint64_t quiet = c.QuietFrames();
        const std::uint32_t left = n - i - 1;
        const std::uint32_t frames = 1 + (quiet < left ? static_cast<std::uint32_t>(quiet) : left);
        if (phases.AdvanceExactly(frames)) [[likely]] {
            c.CountQuiet(frames - 1);
            i += frames;
            stepped = false;
            sets = 1;
            continue;
        }
        if (stepped && sets < 32) {
            sets *= 2;
        }
        phases.StorePhases(osc);
        i = c.StepByStep(frequency, i, n, sets, osc);
        grouped = i < n;
        if (grouped) {
            phases.Take(osc);
            stepped = true;
        }
    }
    if (grouped) {
        phases.StorePhases(osc);
    }
    // Every Advance leaves its phase finite (a phase that is not restarts at 0), so each silent
    // sample took a finite phase. Should a phase still end up not finite, the samples would not
    // all be silent: the full generator then runs from the stored state.
    if (!std::isfinite(osc.phase1.phase) || !std::isfinite(osc.phase2.phase)) {
        return false;
    }
    StoreControls(c);
    oscillator_ = osc;
    if (silentSamples_ < kFactor * n) {
        FillAlternating(oversampled_ + silentSamples_, kFactor * n - silentSamples_,
                        KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL);
        silentSamples_ = kFactor * n;
    }
    // On the silent samples the stages fall into a cycle of one frame (the first) or two (the
    // second, alternating between two outputs): once there, the outputs repeat and the fills
    // give them. The first stage steps twice per frame, the second once.
    KzHalfBandStage first = stage1_;
    const float e = first.Step(KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL);
    const float o = first.Step(KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL);
    KzHalfBandStage secondOdd = stage2_;
    const float y0 = secondOdd.Step(e, o);
    KzHalfBandStage secondEven = secondOdd;
    const float y1 = secondEven.Step(e, o);
    if (SameBytes(first, stage1_) && SameBytes(secondEven, stage2_)) {
        FillAlternating(twice_, 2 * n, e, o);
        FillAlternating(dst, n, y0, y1);
        if (n % 2 != 0) {
            stage2_ = secondOdd;
        }
    } else {
        KzRunStageCascade(stage1_, stage2_, oversampled_, twice_, dst, n);
    }
    return true;
}

void KzOversampledOscillatorBlock::Process(std::uint32_t frames) {
    const float* frequency = in[0];
    float* dst = out[0];
    if (frequency == nullptr || dst == nullptr) {
        return;
    }
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    if (SilentLevels(levels_) && ProcessSilent(frequency, dst, n)) {
        return;
    }
    // Each frame makes its four samples and runs the two half-band stages on them in the same
    // loop, so the stages' recursions overlap the generator's work; every state lives in locals
    // and is stored once.
    const KzDualSawLevels levels = levels_;
    SweepControls c = LoadControls();
    KzDualSawOscillator osc = oscillator_;
    KzHalfBandStage s1 = stage1_;
    KzHalfBandStage s2 = stage2_;
    silentSamples_ = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        c.Step(frequency[i], osc);
        const float x0 = osc.Sample(levels);
        const float x1 = osc.Sample(levels);
        const float x2 = osc.Sample(levels);
        const float x3 = osc.Sample(levels);
        float* four = oversampled_ + kFactor * i;
        four[0] = x0;
        four[1] = x1;
        four[2] = x2;
        four[3] = x3;
        const float e = s1.Step(x0, x1);
        const float o = s1.Step(x2, x3);
        twice_[2 * i] = e;
        twice_[2 * i + 1] = o;
        dst[i] = s2.Step(e, o);
    }
    StoreControls(c);
    oscillator_ = osc;
    stage1_ = s1;
    stage2_ = s2;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateOversampledOscillatorBlock(const KzBlockCreateArgs& args) {  // 0x247
    return KzNewBlock<KzOversampledOscillatorBlock>(args.host, args.inputs, args.outputs);
}
