// Sound files as the runner reads and writes them: each encoding written and
// read back bit for bit, the file's own sample format named as it is (from
// bytes built here by hand), and a data chunk cut short read with a warning.
#include "tools/kzrun/wav_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/tests/support/kzrun_test_support.h"

namespace {

using kzrun_test::ScratchDir;
using kzrun_test::Sweep;

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// A mono RIFF WAVE file: tag 1 (PCM) or 3 (IEEE float), its sample bytes, and
// the data size its header claims.
std::vector<std::uint8_t> Wave(std::uint16_t tag, std::uint16_t bits,
                               const std::vector<std::uint8_t>& data, std::uint32_t claimed) {
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    PutU32(out, 36 + claimed);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutU32(out, 16);
    PutU16(out, tag);
    PutU16(out, 1);
    PutU32(out, 8000);
    PutU32(out, 8000 * bits / 8);
    PutU16(out, bits / 8);
    PutU16(out, bits);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutU32(out, claimed);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

template <typename T>
std::vector<std::uint8_t> BytesOf(std::initializer_list<T> values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

struct FormatCase {
    const char* name;
    std::uint16_t tag;
    std::uint16_t bits;
    std::vector<std::uint8_t> data;
    const char* formatName;
    std::uint32_t pinBits;
    std::vector<float> samples;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class KzWavFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(KzWavFormatTest, NamesTheFilesOwnFormatAndReadsItsValuesExactly) {
    const FormatCase& c = GetParam();
    const std::vector<std::uint8_t> file =
        Wave(c.tag, c.bits, c.data, static_cast<std::uint32_t>(c.data.size()));
    KzWavReader reader;
    std::string error;
    ASSERT_TRUE(reader.OpenBytes(file, &error)) << error;
    EXPECT_EQ(c.formatName, reader.Info().formatName);
    EXPECT_EQ(c.pinBits, reader.Info().DefaultPinBits());
    EXPECT_EQ(c.samples.size(), reader.Info().frames);
    EXPECT_TRUE(reader.Info().warnings.empty());
    std::vector<float> samples(c.samples.size() + 4);
    ASSERT_EQ(c.samples.size(), reader.Read(samples.data(), samples.size()));
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        EXPECT_EQ(c.samples[i], samples[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, KzWavFormatTest,
    ::testing::Values(
        // 8-bit WAV samples are unsigned around 0x80.
        FormatCase{"Pcm8",
                   1,
                   8,
                   {0x80, 0xC0, 0x00, 0xFF},
                   "8-bit PCM",
                   16,
                   {0.0f, 0.5f, -1.0f, 127.0f / 128}},
        FormatCase{"Pcm16", 1, 16, {0x00, 0x40, 0x00, 0x80}, "16-bit PCM", 16, {0.5f, -1.0f}},
        FormatCase{"Pcm24",
                   1,
                   24,
                   {0x00, 0x00, 0x40, 0x01, 0x00, 0x00},
                   "24-bit PCM",
                   24,
                   {0.5f, 1.0f / 8388608}},
        FormatCase{"Pcm32", 1, 32, {0x00, 0x00, 0x00, 0x40}, "32-bit PCM", 24, {0.5f}},
        FormatCase{
            "Float32", 3, 32, BytesOf<float>({0.25f, -0.75f}), "32-bit float", 24, {0.25f, -0.75f}},
        FormatCase{
            "Float64", 3, 64, BytesOf<double>({0.25, -0.75}), "64-bit float", 24, {0.25f, -0.75f}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file whose data chunk claims more than the file holds (a recording cut
// short) is read as far as it goes, with a warning that says so.
TEST(KzWavReader, DataChunkCutShortIsReadWithAWarning) {
    const std::vector<std::uint8_t> file = Wave(1, 16, {0x00, 0x40, 0x00, 0xC0}, 4000);
    ScratchDir dir;
    const std::string path = dir / "cut.wav";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    KzWavReader fromBytes;
    KzWavReader fromFile;
    std::string error;
    ASSERT_TRUE(fromBytes.OpenBytes(file, &error)) << error;
    ASSERT_TRUE(fromFile.Open(path, &error)) << error;
    for (KzWavReader* reader : {&fromBytes, &fromFile}) {
        ASSERT_EQ(1u, reader->Info().warnings.size());
        const std::string& warning = reader->Info().warnings.front();
        EXPECT_NE(std::string::npos, warning.find("claims 4000 bytes")) << warning;
        EXPECT_NE(std::string::npos, warning.find("holds 4 after it")) << warning;
        float samples[4];
        ASSERT_EQ(2u, reader->Read(samples, 4));
        EXPECT_EQ(0.5f, samples[0]);
        EXPECT_EQ(-0.5f, samples[1]);
    }
}

TEST(KzWavReader, RefusesWhatIsNoSound) {
    ScratchDir dir;
    KzWavReader reader;
    std::string error;
    EXPECT_FALSE(reader.Open(dir / "missing.wav", &error));
    EXPECT_NE(std::string::npos, error.find("missing.wav"));
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_FALSE(reader.OpenBytes(text, &error));
    EXPECT_FALSE(reader.OpenBytes(Wave(1, 16, {}, 0), &error));  // no frames
}

// Written a few frames at a time and read back: every encoding keeps every
// sample on its grid, full scale and its neighbours included.
TEST(KzWavWriter, EachEncodingComesBackBitForBit) {
    ScratchDir dir;
    KzWavAudio sound = Sweep(44100, 0.05);
    sound.samples[0] = -1.0f;
    sound.samples[1] = 1.0f - 1.0f / 8388608.0f;
    for (KzWavEncoding encoding :
         {KzWavEncoding::Pcm16, KzWavEncoding::Pcm24, KzWavEncoding::Float32}) {
        SCOPED_TRACE(KzWavEncodingName(encoding));
        if (encoding != KzWavEncoding::Pcm16) {
            sound.samples[2] = 1.0f / 8388608.0f;  // one 24-bit step
        }
        const std::string path = dir / "sound.wav";
        KzWavWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, 44100, 2, encoding, &error)) << error;
        for (std::size_t f = 0; f < sound.Frames(); f += 7) {
            ASSERT_TRUE(writer.Write(sound.samples.data() + f * 2,
                                     std::min<std::size_t>(7, sound.Frames() - f)));
        }
        ASSERT_TRUE(writer.Close(&error)) << error;
        KzWavAudio back;
        ASSERT_TRUE(KzReadWav(path, &back, nullptr, &error)) << error;
        EXPECT_EQ(44100u, back.rate);
        ASSERT_EQ(sound.samples.size(), back.samples.size());
        for (std::size_t i = 0; i < sound.samples.size(); ++i) {
            // 16 bits clips the top value to 32767 / 32768.
            const float expected =
                encoding == KzWavEncoding::Pcm16 && i == 1 ? 32767.0f / 32768.0f : sound.samples[i];
            ASSERT_EQ(expected, back.samples[i]) << i;
        }
    }
}

}  // namespace
