// What the pair loops' identity tests share: two blocks run as one pair and two more run one
// after the other with Process, on the same inputs, every buffer compared after every run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>

#include "kernel/engine/tests/support/identity_signals.h"

namespace kz_test {

// Input of run `run` at frame i for one block of a pair (the signal from `frame` on, on
// `channel`); `specials` puts NaN into run 9, infinities into run 40, denormals into run 70 and
// silence into runs 100 to 103.
inline float PairRunInput(IdentitySignal s, std::uint32_t frame, std::uint32_t i, std::uint32_t run,
                          std::uint32_t channel, bool specials) {
    if (specials) {
        if (run == 9 && i == 3) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        if (run == 40 && (i == 0 || i == 17)) {
            return i == 0 ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
        }
        if (run == 70) {
            return i % 2 == 0 ? std::numeric_limits<float>::denorm_min() : 0.0f;
        }
        if (run >= 100 && run < 104) {
            return 0.0f;
        }
    }
    return IdentitySignalAt(s, frame + i, channel);
}

// Runs r = 0 .. runs - 1 of rigs a and b as one pair (ProcessPair) and of singleA and singleB
// with Process: before(r) first (settings the caller changes, on a rig and its single alike),
// then fill(rig, r, channel) on each (channel 0 for a and singleA, 1 for b and singleB), then
// (r * 37) mod 129 frames, which takes every count from 0 to 128. Every buffer of each rig must
// come out with its single's bits; then one more run of 128 frames of each, filled with run
// `runs`, compares the states left behind. A rig has `block` (the block) and `buffers` (every
// buffer the block is bound to, one vector). `same(x, y)` compares two rigs; the form without it
// compares their buffers.
template <class Rig, class Before, class Fill, class Same>
void ExpectPairMatchesSingles(Rig& a, Rig& b, Rig& singleA, Rig& singleB, std::uint32_t runs,
                              Before before, Fill fill, Same same) {
    const auto fillAll = [&](std::uint32_t r) {
        fill(a, r, 0u);
        fill(singleA, r, 0u);
        fill(b, r, 1u);
        fill(singleB, r, 1u);
    };
    for (std::uint32_t r = 0; r < runs; ++r) {
        before(r);
        fillAll(r);
        const std::uint32_t frames = (r * 37) % 129;
        ASSERT_TRUE(a.block->ProcessPair(*b.block, frames)) << "run " << r;
        singleA.block->Process(frames);
        singleB.block->Process(frames);
        ASSERT_TRUE(same(a, singleA)) << "run " << r << ", " << frames << " frames";
        ASSERT_TRUE(same(b, singleB)) << "run " << r << ", " << frames << " frames";
    }
    fillAll(runs);
    for (Rig* rig : {&a, &singleA, &b, &singleB}) {
        rig->block->Process(128);
    }
    EXPECT_TRUE(same(a, singleA));
    EXPECT_TRUE(same(b, singleB));
}

template <class Rig, class Before, class Fill>
void ExpectPairMatchesSingles(Rig& a, Rig& b, Rig& singleA, Rig& singleB, std::uint32_t runs,
                              Before before, Fill fill) {
    ExpectPairMatchesSingles(a, b, singleA, singleB, runs, before, fill, [](Rig& x, Rig& y) {
        return SameBits(x.buffers.data(), y.buffers.data(), x.buffers.size());
    });
}

// One run of a quad of rigs (`rig[k]->In(0)`, `block[k]`, k = 0..3: blocks 0 and 1 the pair, 2
// and 3 their singles, odd k on channel 1): every rig's input from PairRunInput (the specials on
// channel 0 alone), then blocks 0 and 1 as one pair and blocks 2 and 3 with Process.
template <class Quad>
void RunQuadPairStep(Quad& q, IdentitySignal s, std::uint32_t frame, std::uint32_t run,
                     std::uint32_t frames, bool specials) {
    for (std::uint32_t k = 0; k < 4; ++k) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            q.rig[k]->In(0)[i] = PairRunInput(s, frame, i, run, k % 2, specials && k % 2 == 0);
        }
    }
    ASSERT_TRUE(q.block[0]->ProcessPair(*q.block[1], frames)) << "run " << run;
    q.block[2]->Process(frames);
    q.block[3]->Process(frames);
}

// What a quad's blocks left behind: all four run alone on the plain signal, 128 frames.
template <class Quad>
void RunQuadAlone(Quad& q, IdentitySignal s, std::uint32_t frame) {
    for (std::uint32_t k = 0; k < 4; ++k) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            q.rig[k]->In(0)[i] = IdentitySignalAt(s, frame + i, k % 2);
        }
        q.block[k]->Process(128);
    }
}

}  // namespace kz_test
