// The four-voice modulated delay's frame loop as it stood before its wide loop planned four frames
// at a time in sixteen lanes (Run, the SSE2 loop, and the loop the wide one was built from): per
// chunk of 32 frames, where the reads fall and the levels planned one frame at a time in four
// lanes (one per voice), the reads of a far chunk two samples apiece, and the chunk's way through
// the sections beside the next chunk's plan. Kept for the identity test that holds the loops
// that replaced it to its bits.
#pragma once

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace multi_voice_delay_reference {

// Four smoothers side by side, one per lane: KzSmootherGlide's step in each.
struct SmootherLanes {
    explicit SmootherLanes(const KzParamSmoother (&s)[4]) {
        for (int k = 0; k < 4; ++k) {
            coefficient[k] = s[k].coefficient;
            increment[k] = s[k].increment;
            state[k] = s[k].state;
        }
    }
    KzFloat4 Step() {
        state = state * coefficient + increment;
        return state;
    }
    void Store(KzParamSmoother (&s)[4]) const {
        for (int k = 0; k < 4; ++k) {
            s[k].state = state[k];
        }
    }

    KzFloat4 coefficient, increment, state;
};

// Four voices' read times side by side, one per lane: KzModDelayVoice::Glides::Time in each.
struct VoiceLanes {
    explicit VoiceLanes(const KzModDelayVoice (&v)[4]) {
        for (int k = 0; k < 4; ++k) {
            const KzModDelayVoice::Glides g(v[k]);
            baseCoefficient[k] = g.base.coefficient;
            baseIncrement[k] = g.base.increment;
            baseState[k] = g.base.state;
            depthCoefficient[k] = g.depthCoefficient;
            depthState[k] = g.depthState;
            depthSamples[k] = g.depthSamples;
        }
    }
    KzFloat4 Time(float modulation) {
        depthState = (depthState - depthSamples) * depthCoefficient + depthSamples;
        baseState = baseState * baseCoefficient + baseIncrement;
        const KzFloat4 t = baseState + depthState * modulation;
        return t < 1.0f ? KzSplat<KzFloat4>(1.0f) : t;
    }
    void Store(KzModDelayVoice (&v)[4]) const {
        for (int k = 0; k < 4; ++k) {
            v[k].base.state = baseState[k];
            v[k].depth.state = depthState[k];
        }
    }

    KzFloat4 baseCoefficient, baseIncrement, baseState;
    KzFloat4 depthCoefficient, depthState, depthSamples;
};

// Up to four sine LFOs side by side, one per lane: KzLfoSineSteps::Step in each (lanes of other
// LFOs step zeros and go unused).
struct SineLanes {
    void Load(int k, const KzLfoSineSteps& s) {
        sine[k] = s.quad.sine;
        cosine[k] = s.quad.cosine;
        increment[k] = s.quad.increment;
        amplitude[k] = s.amplitude;
        offset[k] = s.offset;
    }
    KzFloat4 Step() {
        sine = sine + increment * cosine;
        cosine = cosine - increment * sine;
        return amplitude * sine + offset;
    }
    void StoreLane(int k, KzLfoSineSteps& s) const {
        s.quad.sine = sine[k];
        s.quad.cosine = cosine[k];
    }

    KzFloat4 sine{}, cosine{}, increment{}, amplitude{}, offset{};
};

// Whether any lane of a comparison's answer holds.
inline bool AnyLane(KzInt4 mask) {
#if defined(__SSE__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// Where four reads of one frame fall in a ring of `length` samples written up to `position`:
// KzDelayLine::ReadFractionalIn's index and fraction worked out one read per lane, ahead of the
// loop through the line (they depend on the read times, not on the samples).
struct ReadPlan {
    // The four reads from the ring; `length` is the ring's.
    KzFloat4 Read(const float* ring, std::int32_t length) const {
        KzFloat4 y0, y1;
        if (pairs) {
            // No read at the ring's first sample: each read's two samples lie side by side,
            // one plain load apiece in place of two gathered ones.
            using Pair = float __attribute__((vector_size(8)));
            auto pair = [ring](std::int32_t at) {
                Pair v;
                std::memcpy(&v, ring + at - 1, sizeof v);
                return v;
            };
            const KzFloat4 ab = __builtin_shufflevector(pair(i[0]), pair(i[1]), 0, 1, 2, 3);
            const KzFloat4 cd = __builtin_shufflevector(pair(i[2]), pair(i[3]), 0, 1, 2, 3);
            y0 = __builtin_shufflevector(ab, cd, 1, 3, 5, 7);
            y1 = __builtin_shufflevector(ab, cd, 0, 2, 4, 6);
        } else {
            // The sample before the ring's first is its last.
            const KzInt4 j = i == 0 ? KzInt4{} + (length - 1) : i - 1;
            y0 = KzFloat4{ring[i[0]], ring[i[1]], ring[i[2]], ring[i[3]]};
            y1 = KzFloat4{ring[j[0]], ring[j[1]], ring[j[2]], ring[j[3]]};
        }
        return inRange ? (y1 - y0) * frac + y0 : y0;
    }

    KzInt4 i, inRange;
    KzFloat4 frac;
    bool pairs;
};

// Plans the reads of a ring of `length` samples (not 0).
class ReadPlanner {
  public:
    explicit ReadPlanner(std::uint32_t length)
        : lengthF_(KzSplat<KzFloat4>(static_cast<float>(length))),
          length_(KzInt4{} + static_cast<std::int32_t>(length)) {}

    ReadPlan Plan(KzFloat4 delay, std::uint32_t position) const {
        const KzFloat4 one = KzSplat<KzFloat4>(1.0f);
        delay = KzLaneMax(delay, one);  // below 1 and NaN read as 1
        // Delays of the length or more (compared as float, before any conversion) read the
        // sample at the write position alone: they convert 1 (defined) and step back 0.
        ReadPlan r;
        r.inRange = delay < lengthF_;
        const KzFloat4 inside = r.inRange ? delay : one;
        const KzInt4 d = __builtin_convertvector(inside, KzInt4);
        r.frac = inside - __builtin_convertvector(d, KzFloat4);
        r.i = static_cast<std::int32_t>(position) - (d & r.inRange);
        r.i += (r.i < 0) & length_;
        r.pairs = !AnyLane(r.i == 0);
        return r;
    }

  private:
    KzFloat4 lengthF_;
    KzInt4 length_;
};

// A frame's four taps stored over the LFOs' samples at frame f; answers their sum weighted by the
// levels.
inline float StoreTaps(KzFloat4 taps, KzFloat4 lambda, float* const* sources, std::uint32_t f) {
    sources[0][f] = taps[0];
    sources[1][f] = taps[1];
    sources[2][f] = taps[2];
    sources[3][f] = taps[3];
    const KzFloat4 weighted = (taps + KZ_ANTI_DENORMAL) * lambda;
    return weighted[3] + (weighted[0] + weighted[1] + weighted[2]);
}

// Frames i to i + 3 of a far chunk (frame f = i of the chunk on): the reads, stored over the LFOs'
// samples four frames at a time, and their weighted sums into sums[i] to sums[i + 3].
inline void TapFour(const ReadPlan* reads, const KzFloat4* lambdas, const float* ring,
                    std::int32_t n32, float* const* sources, std::uint32_t f, std::uint32_t i,
                    float* sums) {
    KzFloat4 taps[4] = {reads[i].Read(ring, n32), reads[i + 1].Read(ring, n32),
                        reads[i + 2].Read(ring, n32), reads[i + 3].Read(ring, n32)};
    KzFloat4 lambda[4] = {lambdas[i], lambdas[i + 1], lambdas[i + 2], lambdas[i + 3]};
    KzTranspose4(taps);
    KzTranspose4(lambda);
    KzFloat4 weighted[4];
#pragma GCC unroll 4
    for (std::uint32_t v = 0; v < 4; ++v) {
        KzStore(sources[v] + f, taps[v]);
        weighted[v] = (taps[v] + KZ_ANTI_DENORMAL) * lambda[v];
    }
    KzStore(sums + i, weighted[3] + (weighted[0] + weighted[1] + weighted[2]));
}

// The weighted sum's way through the two sections, the feedback (its input `x`) and the line;
// answers the sections' output.
inline float ThroughSections(KzSecondOrderWords& biquad0, KzSecondOrderWords& biquad1,
                             KzFeedbackOnePole& feedback, KzSmootherGlide& fade,
                             KzDelayLineCursor& line, float x, float sum, float limit) {
    const float filtered = biquad1.Step(biquad0.Step(sum));
    line.Write(feedback.Feed(x, filtered, limit) * fade.Step());
    return filtered;
}

}  // namespace multi_voice_delay_reference

struct KzMultiVoiceModDelayChunkReference {
    using Block = KzMultiVoiceModDelayBlock;

    static void Process(KzBlock& base, std::uint32_t frames) {
        using namespace multi_voice_delay_reference;
        Block& self = static_cast<Block&>(base);
        const float* src = self.in[0];
        float* sources[Block::kLfos] = {self.out[2], self.out[3], self.out[4], self.out[5]};
        if (src == nullptr || self.out[0] == nullptr || self.out[1] == nullptr ||
            sources[0] == nullptr || sources[1] == nullptr || sources[2] == nullptr ||
            sources[3] == nullptr) {
            return;
        }
        for (KzBiquadSection& b : self.biquads_) {
            b.Design();
        }
        // A sine LFO is a recursion of its own: stepped inside the frame loop, one sine per lane,
        // it overlaps the loop's other work instead of running before it. Its samples go straight
        // into the mix; the bus would hold them only until the taps replace them. The sines share
        // only the runner's oscillator, which each begins from its record, and its increment, which
        // each sets from its frequency unless that is negative or NaN (a run would then keep the
        // last one set, so all must run in their usual order; a run of no frames still sets it); an
        // LFO's samples must also not land on a bus another LFO writes. Otherwise every LFO runs
        // first.
        bool sinesInLoop = frames != 0 && sources[0] != sources[1] && sources[0] != sources[2] &&
                           sources[0] != sources[3] && sources[1] != sources[2] &&
                           sources[1] != sources[3] && sources[2] != sources[3];
        bool inLoop[Block::kLfos];
        for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
            inLoop[k] = self.lfos_[k].waveform == KzLfoRunner::kSine;
            sinesInLoop = sinesInLoop && !(inLoop[k] && !(self.lfos_[k].frequency >= 0.0f));
        }
        bool anySine = false;
        for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
            inLoop[k] = inLoop[k] && sinesInLoop;
            anySine = anySine || inLoop[k];
            if (!inLoop[k]) {
                self.runner_.Run(self.lfos_[k], sources[k], frames);
            }
        }
        // The sines begin here and end below in their usual order: the runner's oscillator is left
        // with the last one's increment and state, as their runs would leave it.
        KzLfoSineSteps sineSteps[Block::kLfos] = {};
        SineLanes sines;
        KzInt4 sineLanes = {};
        for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
            if (inLoop[k]) {
                sineSteps[k] = self.runner_.BeginSine(self.lfos_[k]);
                sines.Load(k, sineSteps[k]);
                sineLanes[k] = -1;
            }
        }
        float* out0 = self.out[0];
        float* out1 = self.out[1];
        // Smoothers, filter words, feedback and line position run in locals and are stored once: as
        // members they would go through memory every frame, since the buses could alias them as far
        // as the compiler knows. The four weights, levels and voices are independent of each other:
        // each set runs side by side, one per lane, with each lane's arithmetic that of its own
        // smoother.
        SmootherLanes weights(self.weights_);
        SmootherLanes levels(self.levels_);
        VoiceLanes voices(self.voices_);
        KzSmootherGlide fade(self.fade_);
        KzSecondOrderWords biquad0 = self.biquads_[0].Words();
        KzSecondOrderWords biquad1 = self.biquads_[1].Words();
        KzFeedbackOnePole feedback = self.feedback_;
        KzDelayLineCursor line(self.line_);
        // Per chunk of frames: first where the reads fall and the levels (they do not depend on the
        // samples in the line); then, when every read of the chunk lies at least a chunk back, the
        // reads and the levels' sums, and last the chunk's way through the sections, the feedback
        // and the line, a loop that holds only those recursions and, beside them, the planning of
        // the next chunk (the sines, the mix, the read times and the levels: recursions of their
        // own, so the two sets overlap). Each recursion sees the same values in the same order as
        // one loop over the frames would give it. Work that is independent across frames runs four
        // frames at a time: the LFO mix, the reads' stores and the levels' sums. A chunk with a
        // read closer than that runs frame by frame.
        float* const ring = self.line_.Ring();
        const std::uint32_t length = self.line_.Length();
        const auto n32 = static_cast<std::int32_t>(length);
        std::uint32_t position = self.line_.Position();
        constexpr std::uint32_t kChunk = Block::kPairChunk;
        const ReadPlanner planner(length != 0 ? length : 1);
        // Two chunks' plans: the one running and the next.
        ReadPlan readsOf[2][kChunk];
        KzFloat4 lambdasOf[2][kChunk];
        float sums[kChunk];
        const bool grouped = length > kChunk;
        // Whether some read of the chunk being planned lies fewer than kChunk frames back (or its
        // time is NaN): the chunk would then read a sample its own frames have still to write.
        bool near = false;
        // Frame i of a chunk from its mix of the LFOs, into that chunk's plan.
        auto plan = [&](ReadPlan * reads, KzFloat4 * lambdas, std::uint32_t i, float m)
            __attribute__((always_inline)) {
            // The plan limits NaN and times beyond the line before converting to an index.
            const KzFloat4 times = voices.Time(m);
            if (length != 0) {
                reads[i] = planner.Plan(times, position);
                position = position + 1 == length ? 0 : position + 1;
            }
            near |= AnyLane(!(times >= static_cast<float>(kChunk)));
            lambdas[i] = levels.Step();
        };
        // Frames i to i + 3 of the chunk at `start`.
        auto planFour = [&](ReadPlan * reads, KzFloat4 * lambdas, std::uint32_t start,
                            std::uint32_t i) __attribute__((always_inline)) {
            // Four frames of each LFO's weight, one frame per lane, beside its four samples.
            KzFloat4 w[4] = {weights.Step(), weights.Step(), weights.Step(), weights.Step()};
            KzTranspose4(w);
            KzFloat4 s[4];
            if (anySine) {
                // Four frames of the sines, one LFO per lane, turned to four frames of each.
                KzFloat4 v[4] = {sines.Step(), sines.Step(), sines.Step(), sines.Step()};
                KzTranspose4(v);
#pragma GCC unroll 4
                for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
                    s[k] = inLoop[k] ? v[k] : KzLoad<KzFloat4>(sources[k] + start + i);
                }
            } else {
#pragma GCC unroll 4
                for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
                    s[k] = KzLoad<KzFloat4>(sources[k] + start + i);
                }
            }
            KzFloat4 m = KzFloat4{};
#pragma GCC unroll 4
            for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
                m += (s[k] + KZ_ANTI_DENORMAL) * w[k];
            }
#pragma GCC unroll 4
            for (std::uint32_t k = 0; k < 4; ++k) {
                plan(reads, lambdas, i + k, m[k]);
            }
        };
        // Frame i alone.
        auto planOne = [&](ReadPlan * reads, KzFloat4 * lambdas, std::uint32_t start,
                           std::uint32_t i) __attribute__((always_inline)) {
            const std::uint32_t f = start + i;
            KzFloat4 lfo = {sources[0][f], sources[1][f], sources[2][f], sources[3][f]};
            if (anySine) {
                lfo = sineLanes ? sines.Step() : lfo;
            }
            const KzFloat4 mixed = (lfo + KZ_ANTI_DENORMAL) * weights.Step();
            plan(reads, lambdas, i, 0.0f + mixed[0] + mixed[1] + mixed[2] + mixed[3]);
        };
        // The n frames of the chunk at `start`; answers whether it is near.
        auto planChunk = [&](ReadPlan* reads, KzFloat4* lambdas, std::uint32_t start,
                             std::uint32_t n) {
            near = !grouped;
            std::uint32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                planFour(reads, lambdas, start, i);
            }
            for (; i < n; ++i) {
                planOne(reads, lambdas, start, i);
            }
            return near;
        };
        // The weighted sum's way through the sections, the feedback and the line.
        auto through = [&](std::uint32_t f, float sum) __attribute__((always_inline)) {
            const float filtered = ThroughSections(biquad0, biquad1, feedback, fade, line, src[f],
                                                   sum, Block::kFeedbackLimit);
            out0[f] = filtered;
            out1[f] = filtered;
        };
        // Frame f's (frame i of the chunk's) taps stored over the LFOs' samples; answers their sum.
        auto tap = [&](const ReadPlan* reads, const KzFloat4* lambdas, std::uint32_t f,
                       std::uint32_t i) __attribute__((always_inline)) {
            const KzFloat4 taps =
                length != 0 ? reads[i].Read(ring, n32) : KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
            return StoreTaps(taps, lambdas[i], sources, f);
        };
        std::uint32_t current = 0;
        bool nearNow = frames != 0 &&
                       planChunk(readsOf[0], lambdasOf[0], 0, frames < kChunk ? frames : kChunk);
        for (std::uint32_t start = 0; start < frames; start += kChunk) {
            const std::uint32_t n = frames - start < kChunk ? frames - start : kChunk;
            const std::uint32_t next = start + n;
            const std::uint32_t nNext = frames - next < kChunk ? frames - next : kChunk;
            const ReadPlan* reads = readsOf[current];
            const KzFloat4* lambdas = lambdasOf[current];
            ReadPlan* readsNext = readsOf[current ^ 1];
            KzFloat4* lambdasNext = lambdasOf[current ^ 1];
            current ^= 1;
            if (nearNow) {
                for (std::uint32_t i = 0; i < n; ++i) {
                    through(start + i, tap(reads, lambdas, start + i, i));
                }
                nearNow = nNext != 0 && planChunk(readsNext, lambdasNext, next, nNext);
                continue;
            }
            std::uint32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                TapFour(reads, lambdas, ring, n32, sources, start + i, i, sums);
            }
            for (; i < n; ++i) {
                sums[i] = tap(reads, lambdas, start + i, i);
            }
            if (nNext == 0) {
                for (i = 0; i < n; ++i) {
                    through(start + i, sums[i]);
                }
                continue;
            }
            // A chunk followed by another is whole: its frames go through four at a time beside
            // four frames of the next one's plan.
            near = !grouped;
            const std::uint32_t groups = nNext / 4 * 4;
            for (i = 0; i < n; i += 4) {
                through(start + i, sums[i]);
                through(start + i + 1, sums[i + 1]);
                through(start + i + 2, sums[i + 2]);
                through(start + i + 3, sums[i + 3]);
                if (i < groups) {
                    planFour(readsNext, lambdasNext, next, i);
                }
            }
            for (i = groups; i < nNext; ++i) {
                planOne(readsNext, lambdasNext, next, i);
            }
            nearNow = near;
        }
        for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
            if (inLoop[k]) {
                sines.StoreLane(k, sineSteps[k]);
                self.runner_.EndSine(self.lfos_[k], sineSteps[k]);
            }
        }
        weights.Store(self.weights_);
        levels.Store(self.levels_);
        voices.Store(self.voices_);
        self.fade_.state = fade.state;
        self.biquads_[0].StoreState(biquad0);
        self.biquads_[1].StoreState(biquad1);
        self.feedback_.state = feedback.state;
        line.Store();
    }

    // Moves the write position (the ring-edge cases).
    static void SetLinePosition(KzBlock& base, std::uint32_t position) {
        static_cast<Block&>(base).line_.SetPosition(position);
    }

    // Steps every glide (the weights, levels, voices' bases and depths, and the fade) as the loops
    // step it until one more step gives the same bits: where it would come to rest after enough
    // frames. Answers whether each came to rest (within a million steps). Without `depths` the
    // voices' depths are left where they are.
    static bool SettleGlides(KzBlock& base, bool depths = true) {
        Block& self = static_cast<Block&>(base);
        bool settled = true;
        auto settle = [&settled](float& state, auto step) {
            for (std::uint32_t n = 0; n < 1000000; ++n) {
                const float next = step(state);
                if (kz_test::SameBits(next, state)) {
                    return;
                }
                state = next;
            }
            settled = false;
        };
        for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
            for (KzParamSmoother* s : {&self.weights_[k], &self.levels_[k]}) {
                settle(s->state, [s](float x) { return x * s->coefficient + s->increment; });
            }
        }
        for (KzModDelayVoice& v : self.voices_) {
            const KzModDelayVoice::Glides g(v);
            settle(v.base.state,
                   [&g](float x) { return x * g.base.coefficient + g.base.increment; });
            if (!depths) {
                continue;
            }
            settle(v.depth.state, [&g](float x) {
                return (x - g.depthSamples) * g.depthCoefficient + g.depthSamples;
            });
        }
        const KzSmootherGlide fade(self.fade_);
        settle(self.fade_.state,
               [&fade](float x) { return x * fade.coefficient + fade.increment; });
        return settled;
    }

    // A call of `frames` on `fresh` as it runs and on `reference` through this loop; adds a
    // failure for any difference in their rigs' six output buses or in the state they leave.
    static void ExpectSameCall(KzBlock& fresh, kz_test::BlockRig& freshRig, KzBlock& reference,
                               kz_test::BlockRig& referenceRig, std::uint32_t frames) {
        fresh.Process(frames);
        Process(reference, frames);
        for (std::uint32_t k = 0; k < 6; ++k) {
            EXPECT_TRUE(kz_test::SameBits(freshRig.Out(k), referenceRig.Out(k), KZ_BLOCK_FRAMES))
                << "output " << k;
        }
        ExpectSameState(fresh, reference);
    }

    // Adds a failure for any difference in the state two blocks leave behind.
    static void ExpectSameState(KzBlock& first, KzBlock& second) {
        using kz_test::SameBits;
        Block& a = static_cast<Block&>(first);
        Block& b = static_cast<Block&>(second);
        for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
            EXPECT_TRUE(SameBits(a.weights_[k].state, b.weights_[k].state)) << "weight " << k;
        }
        for (std::uint32_t k = 0; k < Block::kVoices; ++k) {
            EXPECT_TRUE(SameBits(a.levels_[k].state, b.levels_[k].state)) << "level " << k;
            EXPECT_TRUE(SameBits(a.voices_[k].base.state, b.voices_[k].base.state))
                << "voice " << k;
            EXPECT_TRUE(SameBits(a.voices_[k].depth.state, b.voices_[k].depth.state))
                << "voice " << k;
        }
        EXPECT_TRUE(SameBits(a.fade_.state, b.fade_.state));
        for (std::uint32_t k = 0; k < 2; ++k) {
            EXPECT_TRUE(kz_test::SameWords(a.biquads_[k].Words(), b.biquads_[k].Words()))
                << "biquad " << k;
        }
        EXPECT_TRUE(SameBits(a.feedback_.state, b.feedback_.state));
        EXPECT_EQ(0, std::memcmp(a.lfos_, b.lfos_, sizeof a.lfos_));
        kz_test::ExpectSameLine(a.line_, b.line_);
    }
};
