// The tone engine with each built variant and real blocks, bit for bit, against a recorded run.
//
// Each variant type is configured for 48000 Hz float input and output, its stages unmuted, its
// graph switched on and filled by build commands (every effect code and block type a position
// takes, over several positions of both channels), every built slot enabled, block parameters set
// through class-2 messages, and processed in blocks of several sizes. A fingerprint (FNV-1a) of
// every answer and every sample on the eight output taps and the capture target must match the
// one recorded for the type, so a refactor that changes wiring, arithmetic or an answer anywhere
// between the input converter and the output taps shows here.
//
// A deliberate change: run with KZ_PRINT_ENGINE_REFERENCE=1 and copy the printed row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/engine/tests/support/fingerprint.h"
#include "kernel/engine/tone_engine.h"

namespace {

using kz_test::Fingerprint;

struct Script {
    const char* name;
    std::uint32_t type;
    // Build positions and the codes they receive in turn.
    std::vector<std::uint32_t> positions;
    std::vector<std::uint32_t> codes;
    std::uint32_t lastSlot;
};

// Codes: every block type the table builds, the template codes and the fixed-layout codes.
const std::vector<std::uint32_t> kCodes = {
    0x80,      0x84,      0x100,   0x101,   0x102,   0x104,   0x105,   0x106,     0x10c,
    0x10e,     0x110,     0x114,   0x116,   0x11b,   0x11e,   0x203,   0x207,     0x20d,
    0x20e,     0x20f,     0x211,   0x212,   0x217,   0x21d,   0x21f,   0x225,     0x226,
    0x229,     0x22c,     0x22e,   0x22f,   0x230,   0x233,   0x235,   0x236,     0x239,
    0x23a,     0x23b,     0x241,   0x242,   0x243,   0x245,   0x40b,   0x10003,   0x10013,
    0x10015,   0x1001a,   0x1001c, 0x1001d, 0x10020, 0x10021, 0x10022, 0x10023,   0x10024,
    0x10025,   0x10026,   0x206,   0x20c,   0x213,   0x219,   0x21b,   0x21c,     0x21e,
    0x227,     0x22d,     0x24c,   0x1000d, 0x1001e, 0x1001f, 0x10027, 0x2000001, 0x20b0000,
    0x2060000, 0x2070000, 0x204,   0x205,   0x21a,   0x221,   0x228,   0x240,     0x10019,
};

// Named in test listings by its variant (gtest would otherwise print the record's bytes).
void PrintTo(const Script& s, std::ostream* os) {
    *os << s.name << " (variant type " << s.type << ")";
}

const Script kScripts[] = {
    {"TunerT4", KZ_VARIANT_TUNER_T4, {}, {}, 3},
    {"TwoChannelT5",
     KZ_VARIANT_TWO_CHANNEL_T5,
     {3, 4, 5, 9, 12, 15, 18, 20, 36, 39, 40, 45, 54, 72, 92, 101},
     kCodes,
     115},
    {"RoutingT11", KZ_VARIANT_ROUTING_T11, {3, 6, 11}, kCodes, 13},
};

std::uint32_t Send(KzToneEngine& e, std::uint32_t cls, std::uint32_t id, std::uint32_t target,
                   std::uint32_t value) {
    const KzEngineMessage m{KzMakeMessageWord(cls, id, target), 0, value, 0};
    return e.HandleMessage(&m);
}

// Samples that reached a tap with sound on them: a fingerprint of silence would prove little.
std::uint32_t gSounding = 0;

void Run(KzToneEngine& e, Fingerprint& print, std::uint32_t frames, std::uint32_t& clock) {
    std::vector<float> input(2 * frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(clock + i);
        input[2 * i] = static_cast<float>(0.4 * std::sin(t * 0.029) + 0.05 * std::sin(t * 1.3));
        input[2 * i + 1] = static_cast<float>(0.3 * std::sin(t * 0.011 + 1.0));
    }
    clock += frames;
    std::vector<float> taps[KzEngineIo::kTapCount];
    std::vector<float> capture(frames, -2.0f);
    KzEngineIo io;
    io.source = reinterpret_cast<const std::uint8_t*>(input.data());
    for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
        taps[t].assign(frames, -2.0f);
        io.Tap(t) = taps[t].data();
    }
    io.capture = capture.data();
    e.Process(&io, frames);
    for (const std::vector<float>& tap : taps) {
        for (float v : tap) {
            print.Add(KzBitsFromFloat(v));
            gSounding += std::fabs(v) > 1e-6f ? 1 : 0;
        }
    }
    for (float v : capture) {
        print.Add(KzBitsFromFloat(v));
    }
}

std::uint64_t FingerprintOf(const Script& s) {
    KzToneEngine engine;
    const KzEngineFormat format{48000.0f, 2, 32, 8, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};
    Fingerprint print;
    std::uint32_t clock = 0;
    print.Add(engine.Configure(s.type, &format, &format));
    for (std::uint32_t stage = 0; stage < KZ_OUTPUT_STAGE_COUNT; ++stage) {
        print.Add(Send(engine, KZ_ENGINE_CLASS_ENGINE, KZ_ENGINE_MSG_SET_STAGE_MUTE, stage, 0));
        print.Add(Send(engine, KZ_ENGINE_CLASS_ENGINE, KZ_ENGINE_MSG_SET_STAGE_GAIN, stage,
                       KzBitsFromFloat(-1.0f * static_cast<float>(stage))));
    }
    print.Add(Send(engine, KZ_ENGINE_CLASS_ENGINE, KZ_ENGINE_MSG_SET_MODE, 0, 4));
    print.Add(Send(engine, KZ_ENGINE_CLASS_VARIANT, 2, 0, 0));  // run
    print.Add(Send(engine, KZ_ENGINE_CLASS_VARIANT, 3, 0, 1));  // full graph
    Run(engine, print, 300, clock);

    // Each code goes to one position after the other, so every position sees many codes and the
    // graph keeps changing; each build is enabled and processed.
    std::uint32_t p = 0;
    for (std::uint32_t code : s.codes) {
        const std::uint32_t d = s.positions[p++ % s.positions.size()];
        print.Add(Send(engine, KZ_ENGINE_CLASS_VARIANT, 0, d, code));
        print.Add(Send(engine, KZ_ENGINE_CLASS_VARIANT, 3, d, 1));
        for (std::uint32_t param : {1u, 2u, 3u, 0x401u, 0x802u}) {
            print.Add(Send(engine, KZ_ENGINE_CLASS_BLOCK_PARAM, d, param,
                           KzBitsFromFloat(0.25f * static_cast<float>(param & 7u))));
        }
        Run(engine, print, 128, clock);
        Run(engine, print, 37, clock);
    }
    for (std::uint32_t slot = 0; slot <= s.lastSlot; ++slot) {
        print.Add(Send(engine, KZ_ENGINE_CLASS_VARIANT, 3, slot, 1));
    }
    for (int i = 0; i < 8; ++i) {
        Run(engine, print, 128, clock);
    }
    KzMeterEntry meters[KZ_METER_RECORD_ENTRIES] = {};
    print.Add(engine.ReadMeters(meters));
    for (const KzMeterEntry& m : meters) {
        print.Add(m.clip);
        print.Add(KzBitsFromFloat(m.db));
    }
    print.Add(engine.SetSampleRate(44100.0f));
    Run(engine, print, 256, clock);
    print.Add(engine.Sanitize());
    return print.Value();
}

// Recorded fingerprints by variant type.
const std::map<std::uint32_t, std::uint64_t> kReference = {
    {KZ_VARIANT_TUNER_T4, 0x3FEA963B406A738Eull},
    {KZ_VARIANT_TWO_CHANNEL_T5, 0x7ADEE9FA5A0AF9F8ull},
    {KZ_VARIANT_ROUTING_T11, 0x589AAE3641A60DB3ull},
};

class EngineReferenceTest : public ::testing::TestWithParam<Script> {};

TEST_P(EngineReferenceTest, TapsAndAnswersMatchTheRecordedRun) {
    const Script& s = GetParam();
    gSounding = 0;
    const std::uint64_t print = FingerprintOf(s);
    EXPECT_GT(gSounding, 10000u) << "the taps stayed silent";
    if (std::getenv("KZ_PRINT_ENGINE_REFERENCE") != nullptr) {
        std::printf("    {%u, 0x%016llXull},\n", s.type, static_cast<unsigned long long>(print));
    }
    const auto expected = kReference.find(s.type);
    ASSERT_NE(expected, kReference.end()) << "variant type " << s.type << " has no recorded run";
    EXPECT_EQ(print, expected->second) << "variant type " << s.type;
}

INSTANTIATE_TEST_SUITE_P(EveryBuiltVariant, EngineReferenceTest, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
