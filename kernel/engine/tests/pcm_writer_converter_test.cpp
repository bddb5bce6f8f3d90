// PCM writers, the twelve input converters and their selectors, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/engine/audio/input_converters.h"
#include "kernel/engine/audio/pcm_writer.h"

namespace {

// Tests the PCM writers and input converters at the bit level. KzSelectOutputFormat fills a
// KzOutputWriter record with a kind and two channel signs, and KzWritePcmMono and KzWritePcmStereo
// then write through it. KzSelectInputConverter picks a read function into a KzInputConverter
// record. One test feeds each converter's output back into a writer to check the round trip.
// Results are compared as raw float bits through PcmBits, so a NaN payload, a sign or the last bit
// of a mantissa all count.
std::uint32_t PcmBits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// Builds a format at 48000 whose block size is channels times bits over eight, so 2 channels of 16
// bits give 4 bytes. A bit width of 0 gives a block size of 0.
KzEngineFormat Format(std::uint32_t channels, std::uint32_t bits, std::uint32_t layout,
                      std::uint32_t kind, std::uint32_t flags = 0) {
    return KzEngineFormat{48000.0f, channels, bits, channels * bits / 8, layout, kind, flags};
}

// The writer scales by 32767 and truncates toward zero: 0.5 gives 16383.5, stored as 16383. The
// sign argument multiplies the sample first. Anything beyond ±1, including infinities, limits to
// ±32767, so -32768 is never produced, and NaN gives 0.
TEST(PcmWriter, SixteenBitLimitsAndTruncates) {
    const struct {
        float x;
        float sign;
        std::int32_t expected;
    } cases[] = {
        {1.0f, 1.0f, 32767},       {-1.0f, 1.0f, -32767}, {2.0f, 1.0f, 32767},
        {-2.0f, 1.0f, -32767},     {0.5f, 1.0f, 16383},   {-0.5f, 1.0f, -16383},
        {1.0f, -1.0f, -32767},     {0.0f, 1.0f, 0},       {INFINITY, 1.0f, 32767},
        {-INFINITY, 1.0f, -32767}, {NAN, 1.0f, 0},        {1e30f, 1.0f, 32767},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KzFloatToPcm16(c.x, c.sign), c.expected) << c.x << " sign " << c.sign;
    }
}

// The positive limit is 8388606, stored little-endian as FE FF 7F, while -1.0 gives -8388607 (01
// 00 80). The fourth byte keeps its 0xAA fill to show that only three bytes are written per
// sample.
TEST(PcmWriter, TwentyFourBitLimitsAndStoresThreeBytes) {
    KzOutputWriter mono;
    const KzEngineFormat f = Format(1, 24, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM);
    ASSERT_EQ(KzSelectOutputFormat(&mono, &f), KZ_S_OK);
    const struct {
        float x;
        std::uint8_t bytes[3];
    } cases[] = {
        {1.0f, {0xFE, 0xFF, 0x7F}},   // positive limit is 8388606
        {-1.0f, {0x01, 0x00, 0x80}},  // -8388607
        {4.0f, {0xFE, 0xFF, 0x7F}},  {-4.0f, {0x01, 0x00, 0x80}},
        {0.5f, {0xFF, 0xFF, 0x3F}},  // 4194303.5 truncated
        {-0.5f, {0x01, 0x00, 0xC0}}, {0.0f, {0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        std::uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        KzWritePcmMono(&mono, &c.x, out, 1);
        EXPECT_EQ(out[0], c.bytes[0]) << c.x;
        EXPECT_EQ(out[1], c.bytes[1]) << c.x;
        EXPECT_EQ(out[2], c.bytes[2]) << c.x;
        EXPECT_EQ(out[3], 0xAA) << "wrote past the sample";
    }
}

// The invert-right flag gives the right channel a sign of -1, so right -0.5 becomes +16383 (FF 3F)
// and right -3.0 becomes +3.0, limited to 7FFF. Left 2.0 is limited as well. Frames come out as
// left then right, little-endian.
TEST(PcmWriter, StereoKindsInterleaveLeftFirstWithSigns) {
    const float left[2] = {1.0f, 2.0f};
    const float right[2] = {-0.5f, -3.0f};

    KzOutputWriter w16;
    KzEngineFormat f = Format(2, 16, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM, KZ_FORMAT_FLAG_INVERT_RIGHT);
    ASSERT_EQ(KzSelectOutputFormat(&w16, &f), KZ_S_OK);
    std::uint8_t out16[8];
    KzWritePcmStereo(&w16, left, right, out16, 2);
    const std::uint8_t expect16[8] = {0xFF, 0x7F, 0xFF, 0x3F, 0xFF, 0x7F, 0xFF, 0x7F};
    EXPECT_EQ(std::memcmp(out16, expect16, 8), 0);

    // With invert-left, the float writer negates only the left channel and stores samples
    // unlimited, so 2.0 comes out as -2.0 exactly.
    KzOutputWriter wf;
    f = Format(2, 32, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, KZ_FORMAT_FLAG_INVERT_LEFT);
    ASSERT_EQ(KzSelectOutputFormat(&wf, &f), KZ_S_OK);
    std::uint8_t outf[16];
    KzWritePcmStereo(&wf, left, right, outf, 2);
    float got[4];
    std::memcpy(got, outf, 16);
    EXPECT_EQ(PcmBits(got[0]), PcmBits(-1.0f));
    EXPECT_EQ(PcmBits(got[1]), PcmBits(-0.5f));
    EXPECT_EQ(PcmBits(got[2]), PcmBits(-2.0f));  // float output is not limited
    EXPECT_EQ(PcmBits(got[3]), PcmBits(-3.0f));

    // Mono kinds write nothing through the stereo writer and vice versa.
    KzOutputWriter m16;
    f = Format(1, 16, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM);
    ASSERT_EQ(KzSelectOutputFormat(&m16, &f), KZ_S_OK);
    std::uint8_t untouched[8] = {};
    KzWritePcmStereo(&m16, left, right, untouched, 2);
    KzWritePcmMono(&w16, left, untouched, 2);
    for (std::uint8_t b : untouched) {
        EXPECT_EQ(b, 0);
    }
}

// In these rows, flags 4 and 8 set the left and right signs to -1 and 12 sets both. The row with
// flags 0xF3 has neither bit set, so both signs stay +1. Stereo float is accepted even with bits
// 0. Mono float, 32-bit PCM, layout 5, six channels and kind 2 are refused.
TEST(PcmWriter, OutputFormatSelectionTable) {
    const struct {
        KzEngineFormat format;
        KzResult result;
        std::uint32_t kind;
        float leftSign;
        float rightSign;
    } cases[] = {
        {Format(2, 16, 1, KZ_SAMPLE_PCM), KZ_S_OK, KZ_PCM_STEREO16, 1.0f, 1.0f},
        {Format(2, 24, 1, KZ_SAMPLE_PCM, 4), KZ_S_OK, KZ_PCM_STEREO24, -1.0f, 1.0f},
        {Format(2, 0, 1, KZ_SAMPLE_FLOAT, 12), KZ_S_OK, KZ_PCM_STEREO_FLOAT, -1.0f, -1.0f},
        {Format(1, 16, 1, KZ_SAMPLE_PCM, 8), KZ_S_OK, KZ_PCM_MONO16, 1.0f, -1.0f},
        {Format(1, 24, 1, KZ_SAMPLE_PCM, 0xF3), KZ_S_OK, KZ_PCM_MONO24, 1.0f, 1.0f},
        {Format(2, 32, 1, KZ_SAMPLE_PCM), KZ_E_FORMAT_NOT_SUPPORTED, 0, 0, 0},
        {Format(1, 32, 1, KZ_SAMPLE_FLOAT), KZ_E_FORMAT_NOT_SUPPORTED, 0, 0, 0},
        {Format(2, 16, 5, KZ_SAMPLE_PCM), KZ_E_FORMAT_NOT_SUPPORTED, 0, 0, 0},
        {Format(6, 16, 1, KZ_SAMPLE_PCM), KZ_E_FORMAT_NOT_SUPPORTED, 0, 0, 0},
        {Format(2, 16, 1, 2), KZ_E_FORMAT_NOT_SUPPORTED, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The record is prefilled with odd values so that a refused format can be seen to leave
        // all three fields as they were.
        KzOutputWriter w{77, 0.25f, 0.5f};
        EXPECT_EQ(KzSelectOutputFormat(&w, &c.format), c.result);
        if (c.result == KZ_S_OK) {
            EXPECT_EQ(w.kind, c.kind);
            EXPECT_EQ(w.leftSign, c.leftSign);
            EXPECT_EQ(w.rightSign, c.rightSign);
        } else {  // record left as it was
            EXPECT_EQ(w.kind, 77u);
            EXPECT_EQ(w.leftSign, 0.25f);
            EXPECT_EQ(w.rightSign, 0.5f);
        }
    }
}

// The first row shows that 32767 times the 16-bit scale is exactly 1.0. A sample of -32768
// therefore reads slightly below -1, about -1.0000305.
TEST(InputConverters, SampleScalingBitExact) {
    EXPECT_EQ(PcmBits(KZ_PCM16_SCALE), 0x38000100u);
    EXPECT_EQ(PcmBits(KZ_PCM24_SCALE), 0x34000001u);
    const struct {
        std::uint8_t bytes[2];
        float expected;
    } pcm16[] = {
        {{0xFF, 0x7F}, 1.0f},           {{0x00, 0x80}, -32768.0f * KZ_PCM16_SCALE},
        {{0x01, 0x00}, KZ_PCM16_SCALE}, {{0xFF, 0xFF}, -KZ_PCM16_SCALE},
        {{0x00, 0x00}, 0.0f},
    };
    for (const auto& c : pcm16) {
        EXPECT_EQ(PcmBits(KzPcm16ToFloat(c.bytes)), PcmBits(c.expected));
    }
    EXPECT_NEAR(KzPcm16ToFloat(pcm16[1].bytes), -1.0000305f, 1e-7f);

    // In 24 bits, 0x7FFFFF reads as exactly 1.0 and 0x800000 reads one bit below -1.0. A single
    // step of 1 reads as exactly the scale pattern.
    const struct {
        std::uint8_t bytes[3];
        std::uint32_t expectedBits;
    } pcm24[] = {
        {{0xFF, 0xFF, 0x7F}, PcmBits(1.0f)},
        {{0x00, 0x00, 0x80}, 0xBF800001u},  // -1.0000001
        {{0x01, 0x00, 0x00}, 0x34000001u},
        {{0xFF, 0xFF, 0xFF}, 0xB4000001u},
    };
    for (const auto& c : pcm24) {
        EXPECT_EQ(PcmBits(KzPcm24ToFloat(c.bytes)), c.expectedBits);
    }
}

// The loop covers -8388607 to 8388606, the writer's output range, in chunks of 65536. That is
// 16777214 values, so after 255 full chunks the last one starts at 8323073 and n shrinks to 65534.
// Each entry in mismatches stands for a chunk, not a sample.
TEST(InputConverters, TwentyFourBitRoundTripIsExactOverTheWholeRange) {
    // Every sample the writer can produce reads back to a float that writes the same sample.
    KzOutputWriter mono;
    const KzEngineFormat f = Format(1, 24, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM);
    ASSERT_EQ(KzSelectOutputFormat(&mono, &f), KZ_S_OK);
    constexpr std::int32_t kChunk = 1 << 16;
    std::vector<std::uint8_t> in(3 * kChunk), out(3 * kChunk);
    std::vector<float> floats(kChunk);
    std::int32_t mismatches = 0;
    for (std::int32_t start = -8388607; start <= 8388606; start += kChunk) {
        const std::int32_t n = std::min(kChunk, 8388606 - start + 1);
        for (std::int32_t i = 0; i < n; ++i) {
            // Casting to unsigned keeps two's complement, and the low three bytes are stored
            // little-endian, so -1 becomes FF FF FF.
            const auto u = static_cast<std::uint32_t>(start + i);
            in[3 * i] = static_cast<std::uint8_t>(u);
            in[3 * i + 1] = static_cast<std::uint8_t>(u >> 8);
            in[3 * i + 2] = static_cast<std::uint8_t>(u >> 16);
        }
        // The mono reader is given a null right buffer, so this call relies on it touching only
        // the left one.
        KzReadMonoPcm24(in.data(), n, floats.data(), nullptr);
        KzWritePcmMono(&mono, floats.data(), out.data(), n);
        mismatches += std::memcmp(in.data(), out.data(), 3 * n) != 0;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(InputConverters, SixteenBitFullScaleRoundTrips) {
    KzOutputWriter mono;
    const KzEngineFormat f = Format(1, 16, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM);
    ASSERT_EQ(KzSelectOutputFormat(&mono, &f), KZ_S_OK);
    // -32768 reads below -1.0, and the writer limits it back to -32767 (01 80). The last pair
    // therefore differs from the input.
    const std::uint8_t in[6] = {0xFF, 0x7F, 0x01, 0x80, 0x00, 0x80};  // 32767, -32767, -32768
    float x[3];
    KzReadMonoPcm16(in, 3, x, nullptr);
    std::uint8_t out[6];
    KzWritePcmMono(&mono, x, out, 3);
    const std::uint8_t expected[6] = {0xFF, 0x7F, 0x01, 0x80, 0x01, 0x80};  // never -32768
    EXPECT_EQ(std::memcmp(out, expected, 6), 0);
}

// Left and right readers copy one channel into both outputs. The mono PCM readers fill only the
// left buffer and leave the right one at its sentinel, whereas the mono float reader fills both.
// The third element of each buffer checks that no reader goes past the count.
TEST(InputConverters, ChannelRoutingOfEachConverter) {
    // Two stereo frames per coding: left samples 1 and 2, right samples 3 and 4 (in raw units).
    // The mono readers see the same bytes as frames of one sample: 1, 3.
    const std::uint8_t s16[8] = {1, 0, 3, 0, 2, 0, 4, 0};
    const std::uint8_t s24[12] = {1, 0, 0, 3, 0, 0, 2, 0, 0, 4, 0, 0};
    std::uint8_t sf[16];
    const float fl[4] = {1.0f, 3.0f, 2.0f, 4.0f};
    std::memcpy(sf, fl, 16);
    const float u16 = KZ_PCM16_SCALE;
    const float u24 = KZ_PCM24_SCALE;
    const float sentinel = 99.0f;
    const struct {
        const char* name;
        KzInputConverterFn fn;
        const std::uint8_t* in;
        float left[2];
        float right[2];
    } cases[] = {
        {"stereo16", KzReadStereoPcm16, s16, {1 * u16, 2 * u16}, {3 * u16, 4 * u16}},
        {"left16", KzReadLeftPcm16, s16, {1 * u16, 2 * u16}, {1 * u16, 2 * u16}},
        {"right16", KzReadRightPcm16, s16, {3 * u16, 4 * u16}, {3 * u16, 4 * u16}},
        {"mono16", KzReadMonoPcm16, s16, {1 * u16, 3 * u16}, {sentinel, sentinel}},
        {"stereo24", KzReadStereoPcm24, s24, {1 * u24, 2 * u24}, {3 * u24, 4 * u24}},
        {"left24", KzReadLeftPcm24, s24, {1 * u24, 2 * u24}, {1 * u24, 2 * u24}},
        {"right24", KzReadRightPcm24, s24, {3 * u24, 4 * u24}, {3 * u24, 4 * u24}},
        {"mono24", KzReadMonoPcm24, s24, {1 * u24, 3 * u24}, {sentinel, sentinel}},
        {"stereoFloat", KzReadStereoFloat, sf, {1.0f, 2.0f}, {3.0f, 4.0f}},
        {"leftFloat", KzReadLeftFloat, sf, {1.0f, 2.0f}, {1.0f, 2.0f}},
        {"rightFloat", KzReadRightFloat, sf, {3.0f, 4.0f}, {3.0f, 4.0f}},
        {"monoFloat", KzReadMonoFloat, sf, {1.0f, 3.0f}, {1.0f, 3.0f}},
    };
    for (const auto& c : cases) {
        float left[3] = {sentinel, sentinel, sentinel};
        float right[3] = {sentinel, sentinel, sentinel};
        c.fn(c.in, 2, left, right);
        EXPECT_EQ(PcmBits(left[0]), PcmBits(c.left[0])) << c.name;
        EXPECT_EQ(PcmBits(left[1]), PcmBits(c.left[1])) << c.name;
        EXPECT_EQ(PcmBits(right[0]), PcmBits(c.right[0])) << c.name;
        EXPECT_EQ(PcmBits(right[1]), PcmBits(c.right[1])) << c.name;
        EXPECT_EQ(left[2], sentinel) << c.name << " wrote past count";
        EXPECT_EQ(right[2], sentinel) << c.name << " wrote past count";
    }
}

// The float readers copy bit patterns rather than doing float arithmetic, so a quiet NaN's payload
// and a denormal come through unchanged.
TEST(InputConverters, FloatSamplesAreCopiedBitForBit) {
    const std::uint32_t patterns[2] = {0x7FC01234u, 0x00000001u};  // a NaN payload, a denormal
    std::uint8_t in[8];
    std::memcpy(in, patterns, 8);
    float left[1], right[1];
    KzReadStereoFloat(in, 1, left, right);
    EXPECT_EQ(PcmBits(left[0]), patterns[0]);
    EXPECT_EQ(PcmBits(right[0]), patterns[1]);
}

// For mono PCM, any kind other than float and any layout are accepted, while mono float still
// needs layout 1. For stereo, layouts 5 and 6 pick the left and right readers, and layouts 2 and 7
// are refused. 32-bit PCM and six channels are refused, and stereo float with bits 0 picks the
// stereo reader.
TEST(InputConverters, SelectionTable) {
    const struct {
        KzEngineFormat format;
        KzInputConverterFn expected;  // null: refused
    } cases[] = {
        {Format(1, 32, 1, KZ_SAMPLE_FLOAT), KzReadMonoFloat},
        {Format(1, 32, 5, KZ_SAMPLE_FLOAT), nullptr},
        {Format(1, 16, 1, KZ_SAMPLE_PCM), KzReadMonoPcm16},
        {Format(1, 24, 9, 2), KzReadMonoPcm24},  // any non-float kind and layout read as PCM
        {Format(1, 32, 1, KZ_SAMPLE_PCM), nullptr},
        {Format(2, 16, 1, KZ_SAMPLE_PCM), KzReadStereoPcm16},
        {Format(2, 24, 1, KZ_SAMPLE_PCM), KzReadStereoPcm24},
        {Format(2, 16, 5, KZ_SAMPLE_PCM), KzReadLeftPcm16},
        {Format(2, 24, 5, KZ_SAMPLE_PCM), KzReadLeftPcm24},
        {Format(2, 16, 6, KZ_SAMPLE_PCM), KzReadRightPcm16},
        {Format(2, 24, 6, KZ_SAMPLE_PCM), KzReadRightPcm24},
        {Format(2, 32, 1, KZ_SAMPLE_PCM), nullptr},
        {Format(2, 16, 2, KZ_SAMPLE_PCM), nullptr},
        {Format(2, 0, 1, KZ_SAMPLE_FLOAT), KzReadStereoFloat},
        {Format(2, 32, 5, KZ_SAMPLE_FLOAT), KzReadLeftFloat},
        {Format(2, 32, 6, KZ_SAMPLE_FLOAT), KzReadRightFloat},
        {Format(2, 32, 7, KZ_SAMPLE_FLOAT), nullptr},
        {Format(2, 16, 1, 2), nullptr},
        {Format(6, 16, 1, KZ_SAMPLE_PCM), nullptr},
    };
    for (const auto& c : cases) {
        // The record starts out holding KzReadMonoFloat, so a refused format shows up as
        // KZ_E_NOTIMPL with that pointer still in place.
        KzInputConverter record{KzReadMonoFloat};
        const KzResult r = KzSelectInputConverter(&record, &c.format);
        if (c.expected == nullptr) {
            EXPECT_EQ(r, KZ_E_NOTIMPL)
                << c.format.channels << "/" << c.format.bits << "/" << c.format.layout;
            EXPECT_EQ(record.read, KzReadMonoFloat);  // left as it was
        } else {
            EXPECT_EQ(r, KZ_S_OK);
            EXPECT_EQ(record.read, c.expected)
                << c.format.channels << "/" << c.format.bits << "/" << c.format.layout;
        }
    }
}

}  // namespace
