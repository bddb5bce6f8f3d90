// The silent oversampled oscillator's phases stepped in exact groups (one add for a run of
// frames that share their increments while no add can round, step by step otherwise, each phase
// held in a register) against the loop it replaced,
// kept here as the reference: four Advance calls per phase and frame. First the phase pair alone,
// over a table of phases and increments around every bound the groups rely on; then whole blocks,
// whose outputs and state must match bit for bit over runs of 0 to 5, 31 to 33, 127 and 128 frames,
// with wraps inside and at the edges of frames, increments that change mid-block, negative, tiny
// and non-float increments, phases at and beyond the limit, and phases that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>

#include "kernel/blocks/shaper/oversampled_oscillator_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"

namespace {

template <class T>
bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kBelowOne = 0x1.fffffffffffffp-1;

// An oscillator with these phases and the first two increments.
KzDualSawOscillator OscillatorAt(double phase1, double phase2, const double (&increments)[4]) {
    KzDualSawOscillator osc;
    osc.phase1.phase = phase1;
    osc.phase2.phase = phase2;
    osc.phase1.increment = increments[0];
    osc.phase2.increment = increments[1];
    return osc;
}

// The two phases stepped run by run both ways; the increments change every `hold` runs of frames,
// cycling through `increments`. Answers how many runs went as one exact group.
std::uint32_t ExpectPairMatchesSteps(double phase1, double phase2, const double (&increments)[4],
                                     std::uint32_t runs, std::uint32_t hold) {
    std::uint32_t exactRuns = 0;
    KzDualSawOscillator reference = OscillatorAt(phase1, phase2, increments);
    KzDualSawOscillator osc = reference;
    KzPhasePairLanes lanes(osc);
    for (std::uint32_t g = 0; g < runs; ++g) {
        if (g > 0 && g % hold == 0) {
            const std::uint32_t k = (g / hold) % 4;
            reference.phase1.increment = osc.phase1.increment = increments[k];
            reference.phase2.increment = osc.phase2.increment = increments[(k + 1) % 4];
            lanes.TakeIncrements(osc);
        }
        // Runs of frames of every length a block makes.
        constexpr std::uint32_t kFrames[] = {1, 2, 6, 1, 3, 19, 128, 5};
        const std::uint32_t frames = kFrames[g % 8];
        for (std::uint32_t k = 0; k < 4 * frames; ++k) {
            reference.phase1.Advance();
            reference.phase2.Advance();
        }
        // A run that does not fit runs step by step, as the block does; the lanes take the
        // phases again after it.
        if (!lanes.AdvanceExactly(frames)) {
            lanes.StorePhases(osc);
            for (std::uint32_t k = 0; k < 4 * frames; ++k) {
                osc.phase1.Advance();
                osc.phase2.Advance();
            }
            lanes.Take(osc);
        } else {
            ++exactRuns;
        }
        lanes.StorePhases(osc);
        if (!SameBytes(reference.phase1.phase, osc.phase1.phase) ||
            !SameBytes(reference.phase2.phase, osc.phase2.phase)) {
            ADD_FAILURE() << "run " << g << ": " << reference.phase1.phase << ", "
                          << reference.phase2.phase << " vs " << osc.phase1.phase << ", "
                          << osc.phase2.phase;
            return exactRuns;
        }
    }
    return exactRuns;
}

struct PairCase {
    const char* name;
    double phase1;
    double phase2;
    double increments[4];
    bool someExact = false;  // whether runs must go as exact groups too
};

// Float increments (what the sweep sets) of every size, the initial double increment, values
// off the 2^-53 grid and beyond the bounds, and values that are not finite.
const PairCase kPairCases[] = {
    {"Pitch", 0.0, 0.0, {0.0041234567f, 0.0123456789f, 0.0020288625f, 0.0065435399f}, true},
    {"WrapEveryFewSteps", 0.3, -0.7, {0.3141592f, 0.27182818f, 0.49999997f, 0.125f}},
    {"WrapAtGroupEdges", 0.0, 0.5, {0.125f, 0.0625f, 0.25f, 0.5f}, true},
    {"Negative", 0.9, -0.2, {-0.0041234567f, -0.25f, -0.0123456789f, 0.003f}},
    {"SignedZeros", -0.0, 0.0, {-0.0, 0.0, -0.0, 0.0}, true},
    {"AtTheLimit", 1.0, kBelowOne, {0.0041234567f, 0.0f, 1e-9f, 0.00390625f}},
    {"BelowMinusOne", -1.0, -3.0, {0.0041234567f, 0.0123456789f, 0.0f, -0.0f}},
    {"AboveTheLimit", 1.5, 7.25, {0.0041234567f, 3.5f, 0.0123456789f, 2.0f}},
    {"OffTheGrid", 0.1, 0x1p-60, {0.0041234567f, 0.0123456789f, 0.002f, 0.004f}},
    // Phases with bits below 2^-53 that round at three binade edges on the way up: step by step
    // that gives another last bit than the single add would.
    {"RoundingTwiceOnTheWay",
     0x1.76be7268ecc45p-4,
     0x1.f78e7fd63ed5bp-4,
     {0x1.da9c18p-4, 0x1.a2aa0cp-4, 0x1.b9bc7ap-4, 0x1.c5c108p-4}},
    {"TinyIncrements", 0.5, -0.5, {0x1p-31, 1e-12f, 0x1.8p-30, 7e-10f}},
    {"SubnormalIncrements", 0.0, 0.25, {0x1p-1060, 0x1p-1074, 1e-45f, 0.001f}},
    {"DoubleIncrements", 0.0, 0.75, {KzWrappedPhase::kInitialIncrement, 0.1, 1.0 / 3.0, 0.004f}},
    {"LargeIncrements", 0.0, 0.0, {1e6f, 3e38f, 1e300, 0.75f}},
    {"HugePhases", 1e15, -1e300, {0.0041234567f, -0.0123456789f, 1e15, 0.004f}},
    {"NotFinite", kNan, kInf, {0.0041234567f, kInf, kNan, -kInf}},
    {"NotFiniteIncrements", 0.25, -0.25, {kNan, kInf, -kInf, 0.0041234567f}},
    // Sums that land on -1, -2 and -3 and beside them, where Rewrap brings a phase back up.
    {"LandOnMinusTwo", 0.0, -1.0, {-2.0, -1.0, -0.5, -1.5}},
    {"BesideTheStepUpEdges", -0x1p-52, 0x1p-52, {-2.0, -1.0, -0.75, -1.25}},
    {"FallingFast", 0.5, -0.25, {-0.3141592f, -0.99999994f, -1.9999999f, -0.49999997f}},
};

// Advance as it was, before it stepped a phase held apart (KzWrappedPhase::Advanced).
double OldAdvance(KzWrappedPhase& w) {
    w.phase += w.increment;
    if (w.phase > w.limit) {
        w.phase -= w.step;
    }
    if (!(w.phase > w.limit - w.step && w.phase <= w.limit)) {
        w.Rewrap();
    }
    return w.phase;
}

// Phases stepped as the block steps them (Advanced, on values held apart) against the old
// Advance, `steps` steps; the increments change every `hold` steps, cycling through
// `increments`.
void ExpectHeldPhasesMatchAdvance(double phase1, double phase2, const double (&increments)[4],
                                  std::uint32_t steps, std::uint32_t hold) {
    KzDualSawOscillator reference = OscillatorAt(phase1, phase2, increments);
    KzDualSawOscillator osc = reference;
    double held1 = phase1;
    double held2 = phase2;
    for (std::uint32_t t = 0; t < steps; ++t) {
        if (t > 0 && t % hold == 0) {
            const std::uint32_t k = (t / hold) % 4;
            reference.phase1.increment = osc.phase1.increment = increments[k];
            reference.phase2.increment = osc.phase2.increment = increments[(k + 1) % 4];
        }
        OldAdvance(reference.phase1);
        OldAdvance(reference.phase2);
        held1 = osc.phase1.Advanced(held1);
        held2 = osc.phase2.Advanced(held2);
        if (!SameBytes(reference.phase1.phase, held1) ||
            !SameBytes(reference.phase2.phase, held2)) {
            ADD_FAILURE() << "step " << t << ": " << reference.phase1.phase << ", "
                          << reference.phase2.phase << " vs " << held1 << ", " << held2;
            return;
        }
    }
}

// The case prints as its name (the default would print the bytes, the name's address among them).
void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name;
}

class PhasePairGroups : public testing::TestWithParam<PairCase> {};

TEST_P(PhasePairGroups, MatchStepByStep) {
    const PairCase& c = GetParam();
    for (std::uint32_t hold : {1u, 2u, 6u, 50u}) {
        SCOPED_TRACE(hold);
        const std::uint32_t exactRuns =
            ExpectPairMatchesSteps(c.phase1, c.phase2, c.increments, 400, hold) +
            ExpectPairMatchesSteps(c.phase2, c.phase1, c.increments, 400, hold);
        if (c.someExact) {
            EXPECT_GT(exactRuns, 0u);
        }
    }
}

TEST_P(PhasePairGroups, HeldPhasesMatchOldAdvance) {
    const PairCase& c = GetParam();
    for (std::uint32_t hold : {1u, 3u, 50u}) {
        SCOPED_TRACE(hold);
        ExpectHeldPhasesMatchAdvance(c.phase1, c.phase2, c.increments, 600, hold);
        ExpectHeldPhasesMatchAdvance(c.phase2, c.phase1, c.increments, 600, hold);
    }
}

// Listings show each case by its name, the same in every run.
TEST(PhasePairGroupsNames, CasesPrintAsTheirNames) {
    for (const PairCase& c : kPairCases) {
        EXPECT_EQ(testing::PrintToString(c), c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PhasePairGroups, testing::ValuesIn(kPairCases),
                         [](const testing::TestParamInfo<PairCase>& info) {
                             return info.param.name;
                         });

}  // namespace

struct KzOscillatorPhaseGroupsReference {
    using Block = KzOversampledOscillatorBlock;

    // The block as it ran before: on silent levels every phase steps by four Advance calls per
    // frame, then the settled stages fill; otherwise the full generator.
    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        const float* frequency = b.in[0];
        float* dst = b.out[0];
        if (frequency == nullptr || dst == nullptr) {
            return;
        }
        const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
        const KzDualSawLevels& l = b.levels_;
        const bool silent = l.saw1 == 0.0f && l.saw2 == 0.0f && l.pulse1 == 0.0f &&
                            l.pulse2 == 0.0f && l.offset == 0.0f;
        if (silent && ProcessSilent(b, frequency, dst, n)) {
            return;
        }
        Controls c = Load(b);
        KzDualSawOscillator osc = b.oscillator_;
        for (std::uint32_t i = 0; i < n; ++i) {
            c.Step(b, frequency[i], osc);
            float* four = b.oversampled_ + Block::kFactor * i;
            for (std::uint32_t k = 0; k < Block::kFactor; ++k) {
                four[k] = osc.Sample(b.levels_);
            }
        }
        c.Store(b);
        b.oscillator_ = osc;
        KzRunStageCascade(b.stage1_, b.stage2_, b.oversampled_, b.twice_, dst, n);
    }

    static void ExpectSameState(KzBlock& first, KzBlock& second) {
        Block& a = static_cast<Block&>(first);
        Block& b = static_cast<Block&>(second);
        EXPECT_TRUE(SameBytes(a.sweep_, b.sweep_));
        EXPECT_TRUE(SameBytes(a.baseIncrement_, b.baseIncrement_));
        EXPECT_TRUE(SameBytes(a.oscillator_, b.oscillator_))
            << a.oscillator_.phase1.phase << " " << b.oscillator_.phase1.phase << " "
            << a.oscillator_.phase2.phase << " " << b.oscillator_.phase2.phase;
        EXPECT_EQ(a.frequencyCounter_, b.frequencyCounter_);
        EXPECT_EQ(a.sweepCounter_, b.sweepCounter_);
        EXPECT_TRUE(SameBytes(a.oversampled_, b.oversampled_));
        EXPECT_TRUE(SameBytes(a.twice_, b.twice_));
        EXPECT_TRUE(SameBytes(a.stage1_, b.stage1_));
        EXPECT_TRUE(SameBytes(a.stage2_, b.stage2_));
    }

    // Phases, increments or levels set straight into the block, the same on both.
    static void Poke(KzBlock& base, std::uint32_t run) {
        Block& b = static_cast<Block&>(base);
        KzDualSawOscillator& osc = b.oscillator_;
        switch (run % 8) {
            case 1:
                osc.phase1.phase = 1.0;
                osc.phase2.phase = kBelowOne;
                break;
            case 2:
                osc.phase1.phase = -1.0;
                osc.phase2.phase = 0.1;  // off the 2^-53 grid
                break;
            case 3:
                osc.phase1.phase = 1.5;
                osc.phase2.phase = -3.0;
                break;
            case 4:
                // A double increment that holds until the next sweep step.
                osc.phase1.increment = KzWrappedPhase::kInitialIncrement;
                osc.phase2.increment = -0.1;
                break;
            case 5:
                osc.phase1.phase = run % 16 == 5 ? kInf : 0.5;
                osc.phase2.phase = run % 16 == 5 ? 0.5 : -kInf;
                break;
            case 6:
                osc.phase1.phase = 0.25;
                osc.phase2.phase = -0.5;
                break;
            default:
                break;
        }
    }

  private:
    struct Controls {
        KzPitchSweep sweep1;
        KzPitchSweep sweep2;
        float base1;
        float base2;
        std::uint32_t frequencyCounter;
        std::uint32_t sweepCounter;

        void Step(const Block& b, float frequency, KzDualSawOscillator& osc) {
            if (frequencyCounter > b.timing_.frequencyPeriod) {
                frequencyCounter = 0;
                const float half = frequency * 0.5f;
                base1 = half * b.frequencyFactor_[0];
                base2 = half * b.frequencyFactor_[1];
            }
            ++frequencyCounter;
            if (sweepCounter > b.timing_.sweepPeriod) {
                sweepCounter = 0;
                const float e1 = sweep1.Step();
                const float e2 = sweep2.Step();
                osc.phase1.increment = base1 + (e1 - 1.0f) * base1 * b.sweepDepth_[0];
                osc.phase2.increment = base2 + (e2 - 1.0f) * base2 * b.sweepDepth_[1];
            }
            ++sweepCounter;
        }
        void Store(Block& b) const {
            b.sweep_[0] = sweep1;
            b.sweep_[1] = sweep2;
            b.baseIncrement_[0] = base1;
            b.baseIncrement_[1] = base2;
            b.frequencyCounter_ = frequencyCounter;
            b.sweepCounter_ = sweepCounter;
        }
    };

    static Controls Load(const Block& b) {
        return {b.sweep_[0],         b.sweep_[1],         b.baseIncrement_[0],
                b.baseIncrement_[1], b.frequencyCounter_, b.sweepCounter_};
    }

    static void FillAlternating(float* out, std::uint32_t count, float even, float odd) {
        for (std::uint32_t j = 0; j < count; ++j) {
            out[j] = j % 2 == 0 ? even : odd;
        }
    }

    static bool ProcessSilent(Block& b, const float* frequency, float* dst, std::uint32_t n) {
        Controls c = Load(b);
        KzDualSawOscillator osc = b.oscillator_;
        for (std::uint32_t i = 0; i < n; ++i) {
            c.Step(b, frequency[i], osc);
            for (std::uint32_t k = 0; k < Block::kFactor; ++k) {
                osc.phase1.Advance();
                osc.phase2.Advance();
            }
        }
        if (!std::isfinite(osc.phase1.phase) || !std::isfinite(osc.phase2.phase)) {
            return false;
        }
        c.Store(b);
        b.oscillator_ = osc;
        FillAlternating(b.oversampled_, Block::kFactor * n, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL);
        KzHalfBandStage first = b.stage1_;
        const float e = first.Step(KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL);
        const float o = first.Step(KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL);
        KzHalfBandStage secondOdd = b.stage2_;
        const float y0 = secondOdd.Step(e, o);
        KzHalfBandStage secondEven = secondOdd;
        const float y1 = secondEven.Step(e, o);
        if (SameBytes(first, b.stage1_) && SameBytes(secondEven, b.stage2_)) {
            FillAlternating(b.twice_, 2 * n, e, o);
            FillAlternating(dst, n, y0, y1);
            if (n % 2 != 0) {
                b.stage2_ = secondOdd;
            }
        } else {
            KzRunStageCascade(b.stage1_, b.stage2_, b.oversampled_, b.twice_, dst, n);
        }
        return true;
    }
};

namespace {

using kz_test::SetFloat;

// Frequency inputs (fractions of the rate) beside the common identity signals.
enum Frequency : std::uint32_t {
    kSteadyPitch = 5,  // increments about 0.004: a wrap every few hundred steps
    kHighPitch,        // increments about 0.15 to 0.45: wraps inside frames and at their edges
    kGlide,            // a new value every frame, from low to high and back
    kFalling,          // negative increments: the phases fall without a wrap
    kTiny,             // increments below 2^-30, which the exact groups do not take
    kWild,             // large, huge and infinite values among ordinary ones
    kFrequencyCount,
};

float FrequencyAt(std::uint32_t signal, std::uint32_t i, std::uint32_t channel) {
    if (signal < kSteadyPitch) {
        return kz_test::IdentitySignalAt(static_cast<kz_test::IdentitySignal>(signal), i, channel);
    }
    const float t = static_cast<float>(i % 997);
    switch (signal) {
        case kSteadyPitch:
            return 0.0082473f;
        case kHighPitch:
            return 0.3f + 0.0001f * static_cast<float>(i % 5);
        case kGlide:
            return 0.001f + 0.0009f * t;
        case kFalling:
            return -0.0123457f - 1e-6f * t;
        case kTiny:
            return i % 40 < 20 ? 1e-9f : 3e-12f;
        default: {
            constexpr float kValues[] = {0.01f, 1e6f,  0.02f,
                                         3e38f, 0.01f, std::numeric_limits<float>::infinity(),
                                         0.3f,  -3e38f};
            return kValues[(i / 23) % 8];
        }
    }
}

const char* FrequencyName(std::uint32_t signal) {
    constexpr const char* kNames[] = {"steady pitch", "high pitch", "glide",
                                      "falling",      "tiny",       "wild"};
    return signal < kSteadyPitch
               ? kz_test::IdentitySignalName(static_cast<kz_test::IdentitySignal>(signal))
               : kNames[signal - kSteadyPitch];
}

// Factors, sweeps and depths that move the increments every sweep step; the levels stay at zero
// (of either sign) but in run 9, which sounds the first pulse and leaves the phases to the full
// generator; state pokes between runs.
void Settings(KzBlock& block, std::uint32_t run) {
    constexpr float kFactors[] = {1.0f, 3.0f, -1.0f, 0.7f, 1.5f, 0.25f};
    SetFloat(block, 1, kFactors[run % 6]);
    SetFloat(block, 2, kFactors[(run + 3) % 6]);
    SetFloat(block, 3, run % 2 == 0 ? 0.0f : -0.0f);
    SetFloat(block, 4, 0.0f);
    SetFloat(block, 5, run == 9 ? 0.5f : 0.0f);
    SetFloat(block, 6, run % 3 == 0 ? -0.0f : 0.0f);
    SetFloat(block, 7, run % 2 == 0 ? 400.0f : 20.0f);
    SetFloat(block, 8, 90.0f);
    SetFloat(block, 9, run % 4 == 3 ? 0.0f : 1.5f);
    SetFloat(block, 10, 0.5f);
    KzOscillatorPhaseGroupsReference::Poke(block, run);
}

constexpr std::uint32_t kRuns[] = {128, 0, 1,   2,  3,   4,  5, 31,  32,  33,  127,
                                   128, 7, 128, 33, 128, 64, 1, 127, 128, 128, 5};

TEST(OscillatorPhaseGroupsIdentity, SilentBlocksMatchReplacedLoop) {
    kz_test::LoopRunOptions options;
    options.rate = 48000.0f;
    options.runs = kRuns;
    options.passes = 3;
    options.signals.count = kFrequencyCount;
    options.signals.at = &FrequencyAt;
    options.signals.name = &FrequencyName;
    kz_test::RunLoopIdentity(
        kz_test::LoopCase{"OscillatorPhaseGroups", 0x247, 1, 1,
                          &KzOscillatorPhaseGroupsReference::Process, &Settings,
                          &KzOscillatorPhaseGroupsReference::ExpectSameState},
        options);
}

// The output on the frequency's own bus: each run's frequencies are written to the shared bus,
// which the block then overwrites with its output.
TEST(OscillatorPhaseGroupsIdentity, OutputOnTheFrequencyBus) {
    kz_test::BlockRig newRig(48000.0f);
    kz_test::BlockRig oldRig(48000.0f);
    newRig.inputs[0] = newRig.outputs[0];
    oldRig.inputs[0] = oldRig.outputs[0];
    std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(0x247, newRig);
    std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(0x247, oldRig);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(reference, nullptr);
    std::uint32_t frame = 0;
    for (std::uint32_t run = 0; run < std::size(kRuns); ++run) {
        SCOPED_TRACE(run);
        Settings(*fresh, run);
        Settings(*reference, run);
        const std::uint32_t signal = run % 2 == 0 ? kSteadyPitch : kHighPitch;
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            newRig.Out(0)[i] = oldRig.Out(0)[i] = FrequencyAt(signal, frame + i, 0);
        }
        frame += kRuns[run];
        fresh->Process(kRuns[run]);
        KzOscillatorPhaseGroupsReference::Process(*reference, kRuns[run]);
        ASSERT_EQ(0, std::memcmp(newRig.Out(0), oldRig.Out(0), KZ_BLOCK_FRAMES * sizeof(float)));
        KzOscillatorPhaseGroupsReference::ExpectSameState(*fresh, *reference);
        ASSERT_FALSE(HasFailure());
    }
}

}  // namespace
