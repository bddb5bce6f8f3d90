// The engine's input conversion: converter selection (with the kept-converter frame check),
// layouts, trims and the scrubbing of non-finite float input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/engine/convert/input_conversion.h"
#include "kernel/engine/input/input_analyzer.h"

namespace {

// Comparing bit patterns tells -0 apart from +0 and catches differences in the last bit that
// EXPECT_EQ on floats would treat loosely.
std::uint32_t Bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// The fourth field is channels x bits / 8. For the float row with bits 0 it is 0, yet the
// converter that is chosen still reports 8 bytes a frame.
KzEngineFormat Format(std::uint32_t channels, std::uint32_t bits, std::uint32_t layout,
                      std::uint32_t kind, std::uint32_t flags = 0) {
    return KzEngineFormat{48000.0f, channels, bits, channels * bits / 8, layout, kind, flags};
}

class InputConversionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_.rate = 48000.0f;
        ctx_.invRate = 1.0f / 48000.0f;
        float* buses[KZ_BLOCK_BUSES] = {left_, right_};
        analyzer_.SetHost(&ctx_);
        analyzer_.BindBuses(buses, buses);
        analyzer_.Reset();
        // 99 is a sentinel: a bus that still holds it was never written by the conversion.
        Fill(99.0f);
    }
    void Fill(float v) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            left_[i] = v;
            right_[i] = v;
        }
    }
    // The source pointers are taken by reference so that tests can check how far the conversion
    // advanced each stream.
    void Convert(const std::uint8_t*& src, const std::uint8_t*& second, std::uint32_t frames) {
        conversion_.Convert(src, second, frames, left_, right_, analyzer_);
    }

    KzEngineContext ctx_;
    KzInputAnalyzer analyzer_;
    KzInputConversion conversion_;
    float left_[KZ_BLOCK_FRAMES];
    float right_[KZ_BLOCK_FRAMES];
};

// Layout 2 is the only layout marked analysed. Layout 7 halves the frame size because each of its
// two streams carries one channel. Layout 3 and sample kind 2 keep the previous converter but
// still store the new format. A failure returns 1, keeps both the converter and the format, and
// covers six or three channels, 32-bit PCM, mono 16-bit PCM, and float in layouts 3 or 5 (mono).
TEST_F(InputConversionTest, SelectionTable) {
    enum Outcome { kNew, kKept, kFailed };
    const struct {
        KzEngineFormat format;
        Outcome outcome;
        std::uint32_t frameBytes;  // of the converter that results (new rows)
        bool analysed;
    } cases[] = {
        {Format(2, 16, 1, KZ_SAMPLE_PCM), kNew, 4, false},
        {Format(2, 24, 1, KZ_SAMPLE_PCM), kNew, 6, false},
        {Format(2, 0, 1, KZ_SAMPLE_FLOAT), kNew, 8, false},  // float bits not checked
        {Format(2, 16, 2, KZ_SAMPLE_PCM), kNew, 4, true},
        {Format(2, 24, 2, KZ_SAMPLE_PCM), kNew, 6, true},
        {Format(2, 32, 2, KZ_SAMPLE_FLOAT), kNew, 8, true},
        {Format(2, 16, 5, KZ_SAMPLE_PCM), kNew, 4, false},
        {Format(2, 24, 6, KZ_SAMPLE_PCM), kNew, 6, false},
        {Format(2, 32, 5, KZ_SAMPLE_FLOAT), kNew, 8, false},
        {Format(2, 16, 7, KZ_SAMPLE_PCM), kNew, 2, false},
        {Format(2, 24, 7, KZ_SAMPLE_PCM), kNew, 3, false},
        {Format(2, 32, 7, KZ_SAMPLE_FLOAT), kNew, 4, false},
        {Format(1, 32, 1, KZ_SAMPLE_FLOAT), kNew, 4, false},
        {Format(2, 32, 1, KZ_SAMPLE_PCM), kFailed, 0, false},
        {Format(2, 32, 3, KZ_SAMPLE_FLOAT), kFailed, 0, false},
        {Format(1, 16, 1, KZ_SAMPLE_PCM), kFailed, 0, false},
        {Format(1, 32, 5, KZ_SAMPLE_FLOAT), kFailed, 0, false},
        {Format(6, 16, 1, KZ_SAMPLE_PCM), kFailed, 0, false},  // no buses for six channels
        {Format(3, 16, 1, KZ_SAMPLE_PCM), kFailed, 0, false},
        {Format(2, 16, 3, KZ_SAMPLE_PCM), kKept, 0, false},
        {Format(2, 16, 1, 2), kKept, 0, false},
    };
    for (const auto& c : cases) {
        // A new conversion for each row keeps one row's selection from affecting the next.
        KzInputConversion conv;
        // Start from 16-bit stereo (4 bytes a frame); every kept case offers at least 4 bytes.
        const KzEngineFormat start = Format(2, 16, 1, KZ_SAMPLE_PCM);
        ASSERT_EQ(conv.Select(start), 0u);
        const KzEngineConverter* before = conv.converter();
        const std::uint32_t r = conv.Select(c.format);
        const auto where = ::testing::Message()
                           << c.format.channels << "ch " << c.format.bits << "b layout "
                           << c.format.layout << " kind " << c.format.sampleKind;
        switch (c.outcome) {
            case kNew:
                EXPECT_EQ(r, 0u) << where;
                ASSERT_NE(conv.converter(), nullptr) << where;
                EXPECT_EQ(conv.converter()->frameBytes, c.frameBytes) << where;
                EXPECT_EQ(conv.converter()->analysed, c.analysed) << where;
                // The stored format must match the requested one byte for byte.
                EXPECT_EQ(std::memcmp(&conv.format(), &c.format, sizeof c.format), 0) << where;
                break;
            case kKept:
                EXPECT_EQ(r, 0u) << where;
                EXPECT_EQ(conv.converter(), before) << where;
                EXPECT_EQ(std::memcmp(&conv.format(), &c.format, sizeof c.format), 0) << where;
                break;
            case kFailed:
                EXPECT_EQ(r, 1u) << where;
                EXPECT_EQ(conv.converter(), before) << where;
                // On failure the stored format is still the 16-bit stereo start, not the rejected
                // request.
                EXPECT_EQ(std::memcmp(&conv.format(), &start, sizeof start), 0) << where;
                break;
        }
    }
}

// Once a 24-bit converter (6 bytes a frame) is in place, a keeping layout whose format declares 4
// bytes a frame is refused. Accepting it would let the converter read 6 bytes from frames that
// only hold 4.
TEST_F(InputConversionTest, KeptConverterNeverReadsMoreThanTheStoredFrameSize) {
    ASSERT_EQ(conversion_.Select(Format(2, 24, 1, KZ_SAMPLE_PCM)), 0u);  // 6 bytes a frame
    // Layout 3 keeps the converter; the new format says 4 bytes a frame: refused.
    const KzEngineFormat narrow = Format(2, 16, 3, KZ_SAMPLE_PCM, KZ_FORMAT_FLAG_TRIM_LEFT);
    EXPECT_EQ(conversion_.Select(narrow), 1u);
    EXPECT_EQ(conversion_.converter()->frameBytes, 6u);
    EXPECT_EQ(conversion_.format().bits, 24u);
    // The trim flag still takes effect even though the selection was refused.
    EXPECT_EQ(conversion_.leftTrim(), KZ_INPUT_TRIM_GAIN);  // a failure changes only the trims

    // Same frame size: kept and stored.
    KzEngineFormat wide = Format(2, 24, 3, KZ_SAMPLE_PCM);
    // Keeping succeeds only when the declared frame size equals the frame size of the converter
    // already in place.
    EXPECT_EQ(conversion_.Select(wide), 0u);
    EXPECT_EQ(conversion_.converter()->frameBytes, 6u);
    EXPECT_EQ(conversion_.format().layout, 3u);

    // Nothing selected yet: keeping "nothing" succeeds and converts nothing.
    KzInputConversion fresh;
    // With no converter yet, a keeping format still returns 0 and stores nothing that could
    // convert.
    EXPECT_EQ(fresh.Select(narrow), 0u);
    EXPECT_FALSE(fresh.selected());
    std::uint8_t raw[4] = {};
    const std::uint8_t* src = raw;
    const std::uint8_t* second = nullptr;
    // With no converter, Convert neither advances src nor writes the buses.
    fresh.Convert(src, second, 1, left_, right_, analyzer_);
    EXPECT_EQ(src, raw);
    EXPECT_EQ(left_[0], 99.0f);  // the buses keep their contents (no trim applied either)
}

TEST_F(InputConversionTest, ConvertsExactlyTheFramesOfAHeapBufferOfTheStoredSize) {
    // Kept 16-bit converter (4 bytes) under a format of another kind that says 4 bytes a frame:
    // a buffer of exactly frames x 4 bytes is read to its end and not beyond (ASan would see it).
    ASSERT_EQ(conversion_.Select(Format(2, 16, 1, KZ_SAMPLE_PCM)), 0u);
    // Kind 2 keeps the 16-bit converter. The declared 4 bytes a frame match it, so the selection
    // succeeds.
    ASSERT_EQ(conversion_.Select(Format(2, 16, 1, 2)), 0u);
    const std::uint32_t frames = 37;
    // The heap block is exactly 37 x 4 = 148 bytes, so any read past the last frame falls outside
    // the allocation.
    auto buffer = std::make_unique<std::uint8_t[]>(frames * 4);
    for (std::uint32_t i = 0; i < frames * 4; ++i) {
        buffer[i] = static_cast<std::uint8_t>(i);
    }
    const std::uint8_t* src = buffer.get();
    const std::uint8_t* second = nullptr;
    Convert(src, second, frames);
    EXPECT_EQ(src, buffer.get() + frames * 4);
    // Bit equality with the plain converter output holds because flags 0 leave both trims at
    // exactly 1.
    EXPECT_EQ(Bits(left_[frames - 1]), Bits(KzPcm16ToFloat(&buffer[(frames - 1) * 4])));
    EXPECT_EQ(Bits(right_[frames - 1]), Bits(KzPcm16ToFloat(&buffer[(frames - 1) * 4 + 2])));
}

TEST_F(InputConversionTest, TrimsAndInversionsFollowTheFlags) {
    const struct {
        std::uint32_t flags;
        std::uint32_t leftBits;
        std::uint32_t rightBits;
    } cases[] = {
        {0, Bits(1.0f), Bits(1.0f)},  {1, 0x3F8F9DB2u, Bits(1.0f)},
        {2, Bits(1.0f), 0x3F8F9DB2u}, {4, Bits(-1.0f), Bits(1.0f)},
        {8, Bits(1.0f), Bits(-1.0f)}, {1 | 4 | 8, 0xBF8F9DB2u, Bits(-1.0f)},
    };
    for (const auto& c : cases) {
        KzInputConversion conv;
        ASSERT_EQ(conv.Select(Format(2, 16, 1, KZ_SAMPLE_PCM, c.flags)), 0u);
        EXPECT_EQ(Bits(conv.leftTrim()), c.leftBits) << c.flags;
        EXPECT_EQ(Bits(conv.rightTrim()), c.rightBits) << c.flags;
    }

    // Flag 4: bus 3 is exactly -x for every converted sample x.
    ASSERT_EQ(conversion_.Select(Format(2, 24, 1, KZ_SAMPLE_PCM, 4)), 0u);
    // The initialiser fills 18 of the 24 bytes, so the fourth frame is all zeros. The other frames
    // include the largest positive 24-bit value, the most negative one and a 0xFFFFFF (-1) sample.
    std::uint8_t raw[6 * 4] = {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80,
                               0x10, 0x20, 0x30, 0x34, 0x12, 0xF0, 0xFF, 0xFF, 0xFF};
    const std::uint8_t* src = raw;
    const std::uint8_t* second = nullptr;
    Convert(src, second, 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Negating a float is exact, so an inverted trim must give the bitwise negation of the
        // plain conversion.
        EXPECT_EQ(Bits(left_[i]), Bits(-KzPcm24ToFloat(raw + 6 * i))) << i;
        EXPECT_EQ(Bits(right_[i]), Bits(KzPcm24ToFloat(raw + 6 * i + 3))) << i;
    }
    EXPECT_EQ(src, raw + 24);
}

TEST_F(InputConversionTest, LayoutsRouteChannelsAndAdvanceSources) {
    // Layout 5, 24-bit: channel 1 on both buses.
    ASSERT_EQ(conversion_.Select(Format(2, 24, 5, KZ_SAMPLE_PCM)), 0u);
    const std::uint8_t stereo24[6] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};
    const std::uint8_t* src = stereo24;
    const std::uint8_t* second = nullptr;
    // 0x7FFFFF converts to exactly 1.0. Both buses hold it, so channel 2's 0x800000 is ignored.
    Convert(src, second, 1);
    EXPECT_EQ(left_[0], 1.0f);
    EXPECT_EQ(right_[0], 1.0f);

    // Layout 7, 16-bit: c frames advance each stream by 2c bytes; L primary, R second.
    ASSERT_EQ(conversion_.Select(Format(2, 16, 7, KZ_SAMPLE_PCM)), 0u);
    const std::uint8_t primary[6] = {0xFF, 0x7F, 0x00, 0x00, 0x01, 0x00};
    const std::uint8_t other[6] = {0x00, 0x80, 0xFF, 0xFF, 0x02, 0x00};
    src = primary;
    second = other;
    // Three frames advance each stream by 3 x 2 = 6 bytes. 0x7FFF gives exactly 1.0, 0x0001 gives
    // one scale step, 0x8000 gives -32768 steps and 0x0002 gives two steps.
    Convert(src, second, 3);
    EXPECT_EQ(src, primary + 6);
    EXPECT_EQ(second, other + 6);
    EXPECT_EQ(left_[0], 1.0f);
    EXPECT_EQ(Bits(left_[2]), Bits(KZ_PCM16_SCALE));
    EXPECT_EQ(Bits(right_[0]), Bits(-32768.0f * KZ_PCM16_SCALE));
    EXPECT_EQ(Bits(right_[2]), Bits(2.0f * KZ_PCM16_SCALE));

    // Layout 7 without a second stream converts nothing.
    Fill(99.0f);
    src = primary;
    second = nullptr;
    // Layout 7 needs both streams: with second null nothing is read and src is not advanced.
    Convert(src, second, 3);
    EXPECT_EQ(src, primary);
    EXPECT_EQ(left_[0], 99.0f);

    // Mono float fills both buses.
    ASSERT_EQ(conversion_.Select(Format(1, 32, 1, KZ_SAMPLE_FLOAT)), 0u);
    const float mono[2] = {0.25f, -0.75f};
    src = reinterpret_cast<const std::uint8_t*>(mono);
    // Mono float is 4 bytes a frame, so two frames advance src by 8. It does not need a second
    // stream.
    Convert(src, second, 2);
    EXPECT_EQ(left_[1], -0.75f);
    EXPECT_EQ(right_[1], -0.75f);
    EXPECT_EQ(src, reinterpret_cast<const std::uint8_t*>(mono) + 8);
}

TEST_F(InputConversionTest, NonFiniteFloatInputEntersAsZero) {
    ASSERT_EQ(conversion_.Select(Format(2, 32, 1, KZ_SAMPLE_FLOAT)), 0u);
    const std::uint32_t raw[8] = {0x7F800000u, 0x3F000000u,   // +inf, 0.5
                                  0x7FC00000u, 0xFF800000u,   // NaN, -inf
                                  0x00000001u, 0x80000000u,   // smallest denormal, -0
                                  0x3E800000u, 0xBF400000u};  // 0.25, -0.75
    const auto* src = reinterpret_cast<const std::uint8_t*>(raw);
    const std::uint8_t* second = nullptr;
    // Frames are read as (left, right) pairs. Infinities, NaN and the smallest denormal all become
    // +0, while -0 keeps its sign bit and ordinary values pass through bit for bit.
    Convert(src, second, 4);
    const std::uint32_t expectLeft[4] = {0, 0, 0, 0x3E800000u};
    const std::uint32_t expectRight[4] = {0x3F000000u, 0, 0x80000000u, 0xBF400000u};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Bits(left_[i]), expectLeft[i]) << i;
        EXPECT_EQ(Bits(right_[i]), expectRight[i]) << i;
    }

    // The analysed layout scrubs too: its output stays finite.
    ASSERT_EQ(conversion_.Select(Format(2, 32, 2, KZ_SAMPLE_FLOAT)), 0u);
    src = reinterpret_cast<const std::uint8_t*>(raw);
    // The same four frames go through the analysed float layout, so its scrubbing is checked as
    // well.
    Convert(src, second, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::isfinite(left_[i])) << i;
        EXPECT_EQ(left_[i], right_[i]);
    }
}

TEST_F(InputConversionTest, AnalysedLayoutWritesOneSignalToBothBuses) {
    ASSERT_EQ(conversion_.Select(Format(2, 16, 2, KZ_SAMPLE_PCM)), 0u);
    std::vector<std::uint8_t> raw(4 * 128);
    // Both channels carry the same sine with amplitude 8000.
    for (std::uint32_t i = 0; i < 128; ++i) {
        const auto v = static_cast<std::int16_t>(8000.0 * std::sin(0.2 * i));
        std::memcpy(&raw[4 * i], &v, 2);
        std::memcpy(&raw[4 * i + 2], &v, 2);
    }
    const std::uint8_t* src = raw.data();
    const std::uint8_t* second = nullptr;
    Convert(src, second, 128);
    // 128 frames of 4 bytes advance src by 512.
    EXPECT_EQ(src, raw.data() + 512);
    bool anyNonZero = false;
    for (std::uint32_t i = 0; i < 128; ++i) {
        EXPECT_EQ(Bits(left_[i]), Bits(right_[i])) << i;
        anyNonZero = anyNonZero || std::fabs(left_[i]) > 1e-6f;
    }
    // At least one sample must be non-zero, so the bitwise-equal buses cannot pass just by both
    // being silent.
    EXPECT_TRUE(anyNonZero);
}

}  // namespace
