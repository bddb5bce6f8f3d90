// The stereo modulated delay's (0x240) frame loop as it was first written, every member stepped
// frame by frame, kept as the reference its faster loops are held to, and the comparison of two
// blocks' state (sections, rotors, voices, fades and lines) after a run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/blocks/modulation/stereo_mod_delay_block.h"
#include "kernel/blocks/tests/support/loop_state.h"

// Reference frame loop for the stereo modulated delay, which steps every section, rotor, voice,
// fade and line once per frame, plus the checks of when the block's faster loop may leave steps
// out.
struct KzStereoModDelayReferenceLoop {
    // These names stand for positions 0 to 7 in biquads_. section3_ is a separate member.
    enum : std::uint32_t { kS1, kS4, kS5, kS6, kS7, kS8, kS9, kS10 };

    static void Process(KzBlock& base, std::uint32_t frames) {
        using B = KzStereoModDelayBlock;
        B& blk = static_cast<B&>(base);
        const float* src = blk.in[0];
        float* out0 = blk.out[0];
        float* out1 = blk.out[1];
        // A missing buffer returns before the sections are designed, so nothing in the block
        // changes.
        if (src == nullptr || out0 == nullptr || out1 == nullptr) {
            return;
        }
        // The sections are designed on every call, settled or not.
        for (KzBiquadSection& s : blk.biquads_) {
            s.Design();
        }
        blk.section3_.Design();
        B::Rotor& r1 = blk.rotors_[0];
        B::Rotor& r2 = blk.rotors_[1];
        KzModDelayVoice& va = blk.voices_[0];
        KzModDelayVoice& vb = blk.voices_[1];
        // The direct and master gains are read once per call and are not smoothed, so they hold
        // for the whole call.
        const float g1 = blk.direct1_, g2 = blk.direct2_, m = blk.master_, ms = blk.masterSame_,
                    mc = blk.masterCross_;
        KzBiquadSection* s = blk.biquads_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            // t runs through biquad kS1, section3_ and kS4. w takes t on through kS5, kS6 and kS7;
            // a is kS8 of w, b is kS9 of t, and c is kS10 of b.
            const float t =
                s[kS4].ProcessSample(blk.section3_.ProcessSample(s[kS1].ProcessSample(src[i])));
            const float w = s[kS7].ProcessSample(s[kS6].ProcessSample(s[kS5].ProcessSample(t)));
            const float a = s[kS8].ProcessSample(w);
            const float b = s[kS9].ProcessSample(t);
            const float c = s[kS10].ProcessSample(b);

            // Rotor 1 advances once per frame. Its further phases come from adding its offset once
            // and then twice, wrapping each time. Voice A's shape uses the once-offset phase and
            // voice B's the twice-offset phase, while their amplitudes use p1 and q2.
            const float p1 = r1.Advance();
            const float amA = r1.Am(p1);
            const float q1 = B::WrapPhase(p1 + r1.offset);
            const float shA = B::Shape(q1);
            const float q2 = B::WrapPhase(q1 + r1.offset);
            const float shB = B::Shape(q2);
            const float amB = r1.Am(q2);
            const float p2 = r2.Advance();
            const float am2A = r2.Am(p2);
            const float am2B = r2.Am(B::WrapPhase(p2 + r2.offset));

            // Each line is read before this frame's write, so a read never sees the sample written
            // in the same frame.
            const float delayedA = blk.lines_[0].Read(va.Time(shA));
            const float delayedB = blk.lines_[1].Read(vb.Time(shB));

            const float hA = (g1 + amA) * w + a * amA;
            const float hB = (g1 + amB) * w + a * amB;
            const float lA = (g2 + am2A) * b + c * am2A;
            const float lB = (g2 + am2B) * b + c * am2B;
            // Each output takes its own side's h as the same-side term and the other side's h as
            // the cross term. lA feeds out0 and lB feeds out1.
            out0[i] = m * delayedA + ms * hA + mc * hB + m * lA;
            out1[i] = m * delayedB + ms * hB + mc * hA + m * lB;
            // The fades step only after the reads and outputs, and scale only what is written into
            // the lines.
            blk.lines_[0].Write(blk.fades_[0].Step() * hA);
            blk.lines_[1].Write(blk.fades_[1].Step() * hB);
        }
    }

    // Whether one more step would leave every glide (rotor speeds, the voices' base times and
    // depths, the fades) where it is, bit for bit: where the block's loop leaves their steps out.
    static bool GlidesAtRest(KzBlock& base) {
        auto& blk = static_cast<KzStereoModDelayBlock&>(base);
        const auto stays = [](float before, float after) {
            return kz_test::SameBits(before, after);
        };
        for (std::uint32_t k = 0; k < 2; ++k) {
            // The speed and fade smoothers are local copies, so stepping them here leaves the
            // block's own state unchanged.
            KzParamSmoother speed = blk.rotors_[k].speed;
            KzParamSmoother fade = blk.fades_[k];
            KzModDelayVoice::Glides voice(blk.voices_[k]);
            // The states are saved before stepping, so each can be compared bit for bit with what
            // Step returns.
            const float speedState = speed.state;
            const float fadeState = fade.state;
            const float baseState = voice.base.state;
            const float depthState = voice.depthState;
            // The check stops at the first glide that would move. Both rotors and both voices must
            // stay for the block to count as at rest.
            if (!stays(speedState, speed.Step()) || !stays(fadeState, fade.Step()) ||
                !stays(baseState, voice.base.Step()) || !stays(depthState, voice.StepDepth())) {
                return false;
            }
        }
        return true;
    }

    // Whether the block's next call leaves its sections' designs out (they settled, and nothing
    // has changed them since).
    static bool SectionsSettled(KzBlock& base) {
        // The decision is passed straight to the block itself.
        return static_cast<KzStereoModDelayBlock&>(base).SectionsSettled();
    }

    static void ExpectSameState(KzBlock& fresh, KzBlock& reference) {
        using B = KzStereoModDelayBlock;
        B& a = static_cast<B&>(fresh);
        B& b = static_cast<B&>(reference);
        // Every biquad's words are compared, and section3_ is compared on its own after the loop.
        for (std::uint32_t k = 0; k < B::kBiquads; ++k) {
            EXPECT_TRUE(kz_test::SameWords(a.biquads_[k].Words(), b.biquads_[k].Words()))
                << "biquad " << k;
        }
        EXPECT_TRUE(kz_test::SameWords(a.section3_.Words(), b.section3_.Words()));
        for (std::uint32_t k = 0; k < 2; ++k) {
            // For each side, the rotor's phase and speed, the voice's base and depth, the fade and
            // the whole line must match.
            EXPECT_TRUE(kz_test::SameBits(a.rotors_[k].phase, b.rotors_[k].phase)) << "rotor " << k;
            EXPECT_TRUE(kz_test::SameBits(a.rotors_[k].speed.state, b.rotors_[k].speed.state))
                << "rotor " << k;
            EXPECT_TRUE(kz_test::SameBits(a.voices_[k].base.state, b.voices_[k].base.state))
                << "voice " << k;
            EXPECT_TRUE(kz_test::SameBits(a.voices_[k].depth.state, b.voices_[k].depth.state))
                << "voice " << k;
            EXPECT_TRUE(kz_test::SameBits(a.fades_[k].state, b.fades_[k].state)) << "fade " << k;
            kz_test::ExpectSameLine(a.lines_[k], b.lines_[k]);
        }
    }
};
