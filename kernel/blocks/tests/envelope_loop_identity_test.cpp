// The envelope control's recursion (equal coefficients stepped as one blend, with no choice;
// outputs limited four frames at a time) and the envelope follower's (the average stepped four
// frames ahead of the envelope, an envelope resting on its floor held without stepping,
// transients as a lane maximum) against the loops they replaced, kept here as the reference. Two
// blocks wired alike, one run through each loop: every output and the state left behind must
// match bit for bit over runs around every edge of a four-frame group, with settings changed
// between runs (attack faster, slower or equal to release; decays from none to long) and
// ordinary, spiky, silent, denormal, near-overflow, over-range and non-finite input, with
// outputs on separate buses and on the input buses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/envelope/envelope_control_block.h"
#include "kernel/blocks/envelope/envelope_follower_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/tests/support/identity_signals.h"

struct KzEnvelopeLoopReference {
    // The detector's loop before: groups of four frames with their level differences formed
    // side by side, the envelope stepped frame by frame with the blend chosen on each.
    static void EnvelopeControl(KzBlock& base, std::uint32_t frames) {
        auto& b = static_cast<KzEnvelopeControlBlock&>(base);
        const float* x = b.in[0];
        float* y = b.out[0];
        if (x == nullptr || y == nullptr) {
            return;
        }
        KzEnvelopeDetector& d = b.detector_;
        const float inputGain = d.inputGain_;
        const float k = d.k_;
        const float threshold = d.threshold_;
        const float attack = d.attackCoefficient_;
        const float release = d.releaseCoefficient_;
        float previous = d.previous_;
        float env = d.smoother_.state;
        float c = d.smoother_.coefficient;
        KzForEachLane(frames, [&](auto lane, std::uint32_t i) {
            using V = decltype(lane);
            constexpr std::uint32_t kLanes = sizeof(V) / sizeof(float);
            const V g = (KzLoad<V>(x + i) + KzSplat<V>(KZ_ANTI_DENORMAL)) * KzSplat<V>(inputGain);
            const V carried = g * KzSplat<V>(k);
            V e = g - KzEnvelopeDetector::PreviousLanes(previous, carried);
            e = e < KzSplat<V>(0.0f) ? -e : e;
            e = e < KzSplat<V>(threshold) ? KzSplat<V>(0.0f) : e;
            const V input = e + KzSplat<V>(KZ_ANTI_DENORMAL);
            float level[kLanes];
            float releaseInput[kLanes];
            float attackInput[kLanes];
            KzStore(level, e);
            KzStore(releaseInput, KzSplat<V>(1.0f - release) * input);
            KzStore(attackInput, KzSplat<V>(1.0f - attack) * input);
            for (std::uint32_t j = 0; j < kLanes; ++j) {
                const bool falling = env > level[j];
                const float viaRelease = release * env + releaseInput[j];
                const float viaAttack = attack * env + attackInput[j];
                env = falling ? viaRelease : viaAttack;
                c = falling ? release : attack;
                y[i + j] = env < 1.0f ? env : 1.0f;
            }
            if constexpr (kLanes == 1) {
                previous = carried;
            } else {
                previous = carried[kLanes - 1];
            }
        });
        d.previous_ = previous;
        d.smoother_.state = env;
        d.smoother_.coefficient = c;
    }

    static void ExpectSameControl(KzBlock& first, KzBlock& second) {
        const KzEnvelopeDetector& a = static_cast<KzEnvelopeControlBlock&>(first).detector_;
        const KzEnvelopeDetector& b = static_cast<KzEnvelopeControlBlock&>(second).detector_;
        EXPECT_TRUE(kz_test::SameBits(a.smoother_.state, b.smoother_.state));
        EXPECT_TRUE(kz_test::SameBits(a.smoother_.coefficient, b.smoother_.coefficient));
        EXPECT_TRUE(kz_test::SameBits(a.previous_, b.previous_));
    }

    static void SetControlEnvelope(KzBlock& base, float env) {
        static_cast<KzEnvelopeControlBlock&>(base).detector_.smoother_.state = env;
    }

    static bool ControlBlendsEqual(KzBlock& base) {
        const KzEnvelopeDetector& d = static_cast<KzEnvelopeControlBlock&>(base).detector_;
        return kz_test::SameBits(d.attackCoefficient_, d.releaseCoefficient_);
    }

    // The follower's loop before: one frame at a time, output first.
    static void EnvelopeFollower(KzBlock& base, std::uint32_t frames) {
        auto& b = static_cast<KzEnvelopeFollowerBlock&>(base);
        const float* x = b.in[0];
        const float* control = b.in[1];
        float* y = b.out[0];
        if (x == nullptr || control == nullptr || y == nullptr) {
            return;
        }
        const float c = b.average_.coefficient;
        float avg = b.average_.state;
        float env = b.envelope_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            y[i] = control[i] + env;
            env = env * b.decayFactor_ + KZ_ANTI_DENORMAL;
            const float m = std::fabs(x[i]);
            if (m > KzEnvelopeFollowerBlock::kTransientRatio * avg) {
                const float jump = m * b.sensitivityFactor_ + KZ_ANTI_DENORMAL;
                env = jump > env ? jump : env;
            }
            avg = KzOnePoleBlend(avg, m + KZ_ANTI_DENORMAL, c);
        }
        b.average_.state = avg;
        b.envelope_ = env;
    }

    static void ExpectSameFollower(KzBlock& first, KzBlock& second) {
        auto& a = static_cast<KzEnvelopeFollowerBlock&>(first);
        auto& b = static_cast<KzEnvelopeFollowerBlock&>(second);
        EXPECT_TRUE(kz_test::SameBits(a.average_.state, b.average_.state));
        EXPECT_TRUE(kz_test::SameBits(a.envelope_, b.envelope_));
    }

    // Whether the envelope rests where its decay leaves it, and how far it has jumped.
    static bool FollowerResting(KzBlock& base) {
        auto& b = static_cast<KzEnvelopeFollowerBlock&>(base);
        return KzSameBits(b.envelope_ * b.decayFactor_ + KZ_ANTI_DENORMAL, b.envelope_);
    }
    static float FollowerEnvelope(KzBlock& base) {
        return static_cast<KzEnvelopeFollowerBlock&>(base).envelope_;
    }
};

namespace {

using Ref = KzEnvelopeLoopReference;
using kz_test::SetFloat;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs around every edge of a four-frame group.
constexpr std::uint32_t kEnvelopeRuns[] = {128, 0, 1, 2, 3, 4, 5, 7, 31, 32, 33, 127, 128};

enum class Signal { kNoise, kSpikes, kSilence, kDenormals, kHuge, kOverRange, kNonFinite };
constexpr Signal kSignals[] = {Signal::kNoise,     Signal::kSpikes, Signal::kSilence,
                               Signal::kDenormals, Signal::kHuge,   Signal::kOverRange,
                               Signal::kNonFinite};

float SignalAt(Signal s, std::uint32_t i, std::uint32_t channel) {
    using kz_test::IdentitySignal;
    switch (s) {
        case Signal::kNoise:
            return kz_test::IdentitySignalAt(IdentitySignal::kNoise, i, channel);
        case Signal::kSpikes: {
            // Quiet noise with a loud frame every 37, so transients land at every position of
            // a group and on both sides of a run's edges; silence between bursts lets the
            // follower's envelope come to rest.
            if (channel == 1) {
                return 0.25f;
            }
            if ((i / 400) % 2 == 1) {
                return 0.0f;
            }
            const float quiet = 0.01f * kz_test::IdentitySignalAt(IdentitySignal::kNoise, i);
            return i % 37 == 5 ? 0.9f : quiet;
        }
        case Signal::kSilence:
            return 0.0f;
        case Signal::kDenormals:
            return kz_test::IdentitySignalAt(IdentitySignal::kDenormals, i, channel);
        case Signal::kHuge:
            return kz_test::IdentitySignalAt(IdentitySignal::kHuge, i, channel);
        case Signal::kOverRange:
            return kz_test::IdentitySignalAt(IdentitySignal::kOverRange, i, channel);
        case Signal::kNonFinite: {
            const std::uint32_t phase = i % 97;
            if (phase == 90) {
                return kNan;
            }
            if (phase == 93) {
                return channel == 0 ? kInf : -kInf;
            }
            return kz_test::IdentitySignalAt(IdentitySignal::kNoise, i, channel);
        }
    }
    return 0.0f;
}

struct Wiring {
    const char* name;
    int outputOnInput;  // -1: output 0 on its own bus
};

struct PairCase {
    std::uint32_t type;
    std::uint32_t inputs;
    void (*reference)(KzBlock&, std::uint32_t);
    void (*settings)(KzBlock&, std::uint32_t step);
    void (*expectSame)(KzBlock&, KzBlock&);
};

// Two blocks wired alike, the new loop on one and the reference on the other, over `passes`
// rounds of kEnvelopeRuns; after each run output 0 (wherever it lands) and the state must match.
void RunPair(const PairCase& c, const Wiring& wiring, Signal signal, std::uint32_t passes,
             const std::function<void(KzBlock& fresh, KzBlock& reference)>& prepare = {},
             const std::function<void(KzBlock& fresh)>& afterRun = {}) {
    kz_test::BlockRig newRig(48000.0f);
    kz_test::BlockRig oldRig(48000.0f);
    for (kz_test::BlockRig* rig : {&newRig, &oldRig}) {
        if (wiring.outputOnInput >= 0) {
            rig->outputs[0] = rig->inputs[wiring.outputOnInput];
        }
    }
    std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(c.type, newRig);
    std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(c.type, oldRig);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(reference, nullptr);
    fresh->Update();
    reference->Update();
    if (prepare) {
        prepare(*fresh, *reference);
    }
    std::uint32_t frame = 0;
    std::uint32_t step = 0;
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
        for (std::uint32_t run = 0; run < std::size(kEnvelopeRuns); ++run, ++step) {
            c.settings(*fresh, step);
            c.settings(*reference, step);
            for (std::uint32_t k = 0; k < c.inputs; ++k) {
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    newRig.In(k)[i] = oldRig.In(k)[i] = SignalAt(signal, frame + i, k);
                }
            }
            const std::uint32_t frames = kEnvelopeRuns[run];
            frame += frames;
            fresh->Process(frames);
            c.reference(*reference, frames);
            ASSERT_EQ(0, std::memcmp(newRig.outputs[0], oldRig.outputs[0],
                                     KZ_BLOCK_FRAMES * sizeof(float)))
                << "pass " << pass << ", run " << run << " (" << frames << " frames)";
            c.expectSame(*fresh, *reference);
            ASSERT_FALSE(testing::Test::HasFailure()) << "pass " << pass << ", run " << run;
            if (afterRun) {
                afterRun(*fresh);
            }
        }
    }
}

// Attack and release equal, attack faster, release faster, and zero times (10 kHz corners),
// with the carry, threshold and input gain varied beside them.
void ControlSettings(KzBlock& block, std::uint32_t step) {
    static constexpr float kTimes[][2] = {
        {0.002f, 0.002f}, {0.0005f, 0.05f}, {0.05f, 0.0005f}, {0.0f, 0.01f}, {0.01f, 0.0f}};
    const float* times = kTimes[step % std::size(kTimes)];
    SetFloat(block, 1, step % 2 == 0 ? 0.0f : 0.7f);
    SetFloat(block, 2, step % 3 == 0 ? 0.0f : 0.05f);
    SetFloat(block, 3, step % 4 == 1 ? 12.0f : 0.0f);
    SetFloat(block, 4, times[0]);
    SetFloat(block, 5, times[1]);
}

// Sensitivities that jump above and below the envelope (a negative one never jumps) and decays
// from none (a factor of 0) to long.
void FollowerSettings(KzBlock& block, std::uint32_t step) {
    static constexpr float kSensitivity[] = {1.0f, 40.0f, -3.0f, 0.0f, 5.0f};
    static constexpr float kDecay[] = {0.001f, 0.0f, 0.3f, 0.001f, 0.02f, 0.001f};
    SetFloat(block, 1, kSensitivity[step % std::size(kSensitivity)]);
    SetFloat(block, 2, kDecay[step % std::size(kDecay)]);
}

const PairCase kControl{0x110, 1, &Ref::EnvelopeControl, &ControlSettings, &Ref::ExpectSameControl};
const PairCase kFollower{0x235, 2, &Ref::EnvelopeFollower, &FollowerSettings,
                         &Ref::ExpectSameFollower};

TEST(EnvelopeLoopIdentity, ControlMatchesReplacedLoop) {
    for (const Wiring wiring : {Wiring{"own bus", -1}, Wiring{"on its input", 0}}) {
        for (const Signal signal : kSignals) {
            SCOPED_TRACE(testing::Message()
                         << wiring.name << ", signal " << static_cast<int>(signal));
            RunPair(kControl, wiring, signal, 2);
        }
    }
}

// Output on its own bus, on the control input (as the chain wires it), and on the transient
// input, where each frame's output becomes the input the next frames read.
TEST(EnvelopeLoopIdentity, FollowerMatchesReplacedLoop) {
    for (const Wiring wiring :
         {Wiring{"own bus", -1}, Wiring{"on the control", 1}, Wiring{"on the input", 0}}) {
        for (const Signal signal : kSignals) {
            SCOPED_TRACE(testing::Message()
                         << wiring.name << ", signal " << static_cast<int>(signal));
            RunPair(kFollower, wiring, signal, 3);
        }
    }
}

// An envelope between the level (0 here: silence under the threshold) and the level plus the
// anti-denormal addition falls by the comparison while the release blend moves it up: the
// choice, not the direction, decides. Attack faster than release, then release faster.
TEST(EnvelopeLoopIdentity, ControlEnvelopeJustAboveLevel) {
    for (const float attack : {0.0005f, 0.05f}) {
        const PairCase c{0x110, 1, &Ref::EnvelopeControl, [](KzBlock&, std::uint32_t) {},
                         &Ref::ExpectSameControl};
        RunPair(c, Wiring{"own bus", -1}, Signal::kSilence, 1,
                [attack](KzBlock& fresh, KzBlock& reference) {
                    for (KzBlock* b : {&fresh, &reference}) {
                        SetFloat(*b, 2, 0.05f);
                        SetFloat(*b, 4, attack);
                        SetFloat(*b, 5, 0.05f + 0.0005f - attack);
                        Ref::SetControlEnvelope(*b, 0.5f * KZ_ANTI_DENORMAL);
                    }
                    EXPECT_FALSE(Ref::ControlBlendsEqual(fresh));
                });
    }
}

// The spiky signal takes the follower's envelope through jumps at every position of a group and
// down to the floor it rests on in the silent stretches.
TEST(EnvelopeLoopIdentity, FollowerJumpsAndRests) {
    std::uint32_t resting = 0;
    float highest = 0.0f;
    const PairCase c{0x235, 2, &Ref::EnvelopeFollower,
                     [](KzBlock& block, std::uint32_t) { SetFloat(block, 1, 2.0f); },
                     &Ref::ExpectSameFollower};
    RunPair(c, Wiring{"on the control", 1}, Signal::kSpikes, 12, {}, [&](KzBlock& fresh) {
        resting += Ref::FollowerResting(fresh) ? 1 : 0;
        highest = std::fmax(highest, Ref::FollowerEnvelope(fresh));
    });
    EXPECT_GT(resting, 0u);
    EXPECT_GT(highest, 1e-3f);
}

}  // namespace
