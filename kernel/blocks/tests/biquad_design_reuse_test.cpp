// A biquad section keeps the words of its last design while the design's inputs are unchanged
// bit for bit and nothing else has written the words. Against a copy of the section designed from
// scratch (its record of the last design dropped): after every kind of change (type, each parameter
// while it glides and once it has settled, the rate, reset, repair of bad words, clear, a new
// host), both must hold the same coefficient words, the same state and the same smoothed values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/engine/engine_message.h"

struct KzBiquadDesignReference {
    // The section as a copy would design it with no last design on record.
    static KzBiquadSection DesignedFromScratch(const KzBiquadSection& s) {
        KzBiquadSection copy = s;
        copy.designed_ = false;
        copy.Design();
        return copy;
    }
    // Whether the next Design of s may reuse its words: designed before, from inputs that the
    // step it is about to take leaves bit for bit as they were.
    static bool MayReuse(const KzBiquadSection& s) {
        KzBiquadSection copy = s;
        copy.Design();
        return s.designed_ && copy.type_ == s.designedType_ &&
               Same(copy.frequency_, s.frequency_) && Same(copy.q_, s.q_) &&
               Same(copy.gain_, s.gain_) && Same(s.host->rate, s.designedRate_) &&
               Same(s.host->invRate, s.designedInvRate_);
    }
    static bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    static void SpoilWord(KzBiquadSection& s, float v) { s.words_.f1 = v; }
};

namespace {

using Ref = KzBiquadDesignReference;

bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void ExpectSameSection(const KzBiquadSection& a, const KzBiquadSection& b) {
    const KzSecondOrderWords& wa = a.Words();
    const KzSecondOrderWords& wb = b.Words();
    EXPECT_EQ(0, std::memcmp(&wa, &wb, sizeof wa));
    EXPECT_EQ(a.Type(), b.Type());
    EXPECT_TRUE(SameBits(a.Frequency(), b.Frequency()));
    EXPECT_TRUE(SameBits(a.Gain(), b.Gain()));
    EXPECT_TRUE(SameBits(a.Q(), b.Q()));
}

void SetFloatParam(KzBiquadSection& s, std::uint32_t id, float v) {
    const std::uint32_t bits = KzBitsFromFloat(v);
    s.SetParam(id, &bits);
}

void SetType(KzBiquadSection& s, std::uint32_t type) {
    s.SetParam(KzBiquadSection::kParamType, &type);
}

struct Change {
    const char* name;
    std::function<void(KzBiquadSection&, KzEngineContext&, KzEngineContext&)> apply;
};

// Designs after each change, then several blocks with nothing changed (the parameters glide on
// and settle, and the designs are reused): every design matches a design from scratch.
TEST(BiquadDesignReuse, EveryChangeRedesignsAsFromScratch) {
    KzEngineContext ctx;
    ctx.rate = 48000.0f;
    ctx.invRate = 1.0f / 48000.0f;
    KzEngineContext other;
    other.rate = 44100.0f;
    other.invRate = 1.0f / 44100.0f;
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

    std::vector<Change> changes;
    for (std::uint32_t type = 0; type <= KZ_BIQUAD_TYPE_COUNT; ++type) {
        changes.push_back({"type", [type](KzBiquadSection& s, KzEngineContext&, KzEngineContext&) {
                               SetType(s, type);
                           }});
        changes.push_back({"frequency", [](KzBiquadSection& s, KzEngineContext&, KzEngineContext&) {
                               SetFloatParam(s, KzBiquadSection::kParamFrequency, 2500.0f);
                           }});
        changes.push_back({"gain", [](KzBiquadSection& s, KzEngineContext&, KzEngineContext&) {
                               SetFloatParam(s, KzBiquadSection::kParamGain, -7.5f);
                           }});
        changes.push_back({"q", [](KzBiquadSection& s, KzEngineContext&, KzEngineContext&) {
                               SetFloatParam(s, KzBiquadSection::kParamQ, 2.2f);
                           }});
        changes.push_back(
            {"same values again", [](KzBiquadSection& s, KzEngineContext&, KzEngineContext&) {
                 SetFloatParam(s, KzBiquadSection::kParamFrequency, 2500.0f);
                 SetFloatParam(s, KzBiquadSection::kParamQ, 2.2f);
             }});
        changes.push_back(
            {"rate in place", [](KzBiquadSection&, KzEngineContext& c, KzEngineContext&) {
                 c.rate = c.rate == 48000.0f ? 96000.0f : 48000.0f;
                 c.invRate = 1.0f / c.rate;
             }});
        changes.push_back(
            {"update", [](KzBiquadSection& s, KzEngineContext&, KzEngineContext&) { s.Update(); }});
        changes.push_back({"new host", [](KzBiquadSection& s, KzEngineContext&,
                                          KzEngineContext& o) { s.SetHost(&o); }});
        changes.push_back({"old host", [](KzBiquadSection& s, KzEngineContext& c,
                                          KzEngineContext&) { s.SetHost(&c); }});
        changes.push_back(
            {"frequency back", [](KzBiquadSection& s, KzEngineContext&, KzEngineContext&) {
                 SetFloatParam(s, KzBiquadSection::kParamFrequency, 300.0f);
                 SetFloatParam(s, KzBiquadSection::kParamGain, 9.0f);
                 SetFloatParam(s, KzBiquadSection::kParamQ, 0.5f);
             }});
        changes.push_back(
            {"reset", [](KzBiquadSection& s, KzEngineContext&, KzEngineContext&) { s.Reset(); }});
        changes.push_back(
            {"repaired word", [](KzBiquadSection& s, KzEngineContext&, KzEngineContext&) {
                 Ref::SpoilWord(s, kNaN);
                 s.Sanitize();
             }});
        changes.push_back(
            {"clear", [](KzBiquadSection& s, KzEngineContext&, KzEngineContext&) { s.Clear(); }});
    }

    KzBiquadSection section;
    section.SetHost(&ctx);
    section.Update();
    std::uint32_t reused = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(std::string(change.name) + ", type " + std::to_string(section.Type()));
        change.apply(section, ctx, other);
        // The change's own design, then the glide on to its end.
        for (std::uint32_t block = 0; block < 3000; ++block) {
            const bool mayReuse = Ref::MayReuse(section);
            reused += mayReuse ? 1 : 0;
            const KzBiquadSection expected = Ref::DesignedFromScratch(section);
            section.Design();
            ExpectSameSection(section, expected);
            ASSERT_FALSE(testing::Test::HasFailure()) << "block " << block;
            if (mayReuse && block > 0) {
                break;  // settled: every later design is the same reuse
            }
        }
    }
    EXPECT_GT(reused, changes.size() / 2);
}

}  // namespace
