// The preamp's Process as it was (the stages one after another over the whole block), kept as
// the reference of its loops, a comparer of the state two preamps leave behind, bit for bit, and
// the parameter helpers the preamp's tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/blocks/preamp/preamp_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/engine/tests/support/identity_signals.h"

// The preamp's Process as it was, on the block's own members.
struct KzPreampReferenceLoop {
    static void Process(KzBlock& base, std::uint32_t frames) {
        KzPreampBlock& b = static_cast<KzPreampBlock&>(base);
        const float* src = b.in[0];
        float* wet = b.out[0];
        const float* dry = b.out[1];
        if (src == nullptr || wet == nullptr || dry == nullptr || b.host == nullptr) {
            return;
        }
        const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
        b.pre_.Design();
        b.post_.Design();
        b.pre_.Run(src, wet, n);
        b.shaper_.Process(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const float d = b.dry_.Step();
            const float w = b.wet_.Step();
            wet[i] = (dry[i] + KZ_ANTI_DENORMAL) * d + (wet[i] + KZ_ANTI_DENORMAL) * w;
        }
        b.post_.Run(wet, wet, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            wet[i] = b.level_.Step() * wet[i];
        }
    }

    static void ExpectSameCascade(KzSectionCascade<4>& a, KzSectionCascade<4>& b) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(kz_test::SameWords(a.Section(k)->Words(), b.Section(k)->Words()))
                << "section " << k;
        }
    }

    static void ExpectSameState(KzBlock& freshBase, KzBlock& referenceBase) {
        KzPreampBlock& a = static_cast<KzPreampBlock&>(freshBase);
        KzPreampBlock& b = static_cast<KzPreampBlock&>(referenceBase);
        ExpectSameCascade(a.pre_, b.pre_);
        ExpectSameCascade(a.post_, b.post_);
        EXPECT_TRUE(kz_test::SameBits(a.dry_.state, b.dry_.state));
        EXPECT_TRUE(kz_test::SameBits(a.wet_.state, b.wet_.state));
        EXPECT_TRUE(kz_test::SameBits(a.level_.state, b.level_.state));
        KzOversampledShaperBlock& sa = a.shaper_;
        KzOversampledShaperBlock& sb = b.shaper_;
        EXPECT_TRUE(kz_test::SameBits(sa.driveSmoother_.state, sb.driveSmoother_.state));
        EXPECT_TRUE(kz_test::SameBits(sa.biasLowPass_.state, sb.biasLowPass_.state));
        EXPECT_TRUE(kz_test::SameBits(sa.curve_.Level(), sb.curve_.Level()));
        const KzDcBlocker::Steps da = sa.dcBlocker_.Begin();
        const KzDcBlocker::Steps db = sb.dcBlocker_.Begin();
        EXPECT_TRUE(kz_test::SameBits(da.xPrev, db.xPrev));
        EXPECT_TRUE(kz_test::SameBits(da.y, db.y));
        kz_test::ExpectSameLine(sa.latencyLine_, sb.latencyLine_);
    }
};

namespace kz_test {

// Parameter p of the preamp's section s.
constexpr KzParamId PreampId(std::uint32_t section, std::uint32_t p) {
    return (section << 10) | p;
}

// One section of an equaliser: type, frequency, gain, Q.
inline void SetPreampSection(KzBlock& b, std::uint32_t section, std::uint32_t type, float hz,
                             float db, float q) {
    SetBits(b, PreampId(section, 1), type);
    SetFloat(b, PreampId(section, 2), hz);
    SetFloat(b, PreampId(section, 3), db);
    SetFloat(b, PreampId(section, 4), q);
}

}  // namespace kz_test
