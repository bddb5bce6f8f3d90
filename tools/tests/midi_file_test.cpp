// The runner's Standard MIDI File reader: files built byte by byte here, their
// messages and times worked out by hand from the format (a quarter note is 96
// ticks; 120 bpm unless a tempo event says otherwise), and every kind of
// damage refused with its cause: bad framing, a cut at any length, bad events.
#include "tools/kzrun/midi_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/tests/support/kzrun_test_support.h"

namespace {

using kzrun_test::Be;
using kzrun_test::Join;
using kzrun_test::kEndOfTrack;
using kzrun_test::MidiFile;
using kzrun_test::TrackChunk;
using kzrun_test::Vlq;
using Bytes = std::vector<std::uint8_t>;

std::vector<KzTimedMidiMessage> Parse(const Bytes& file) {
    std::vector<KzTimedMidiMessage> messages;
    std::string error;
    EXPECT_TRUE(KzParseMidiFile(file, &messages, &error)) << error;
    return messages;
}

Bytes Tempo(std::uint32_t microsecondsPerQuarter) {
    return Join({{0xFF, 0x51, 0x03}, Be(microsecondsPerQuarter, 3)});
}

void ExpectMessages(const std::vector<KzTimedMidiMessage>& got,
                    const std::vector<std::pair<double, KzMidiBytes>>& expected) {
    ASSERT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(expected[i].first, got[i].seconds, 1e-9) << i;
        EXPECT_EQ(expected[i].second, got[i].bytes) << i;
    }
}

TEST(MidiFile, FormatZeroWithRunningStatusAtTheDefaultTempo) {
    const Bytes file = MidiFile(0, 96,
                                {Join({Vlq(0),
                                       {0x90, 60, 64},
                                       Vlq(96),
                                       {62, 64},
                                       Vlq(48),
                                       {0x80, 60, 0},
                                       Vlq(480),
                                       {0xC0, 7},
                                       kEndOfTrack})});
    ExpectMessages(
        Parse(file),
        {{0.0, {0x90, 60, 64}}, {0.5, {0x90, 62, 64}}, {0.75, {0x80, 60, 0}}, {3.25, {0xC0, 7}}});
}

// Format 1: the tempo track changes the tempo for every track; events at the same tick come
// in track order; system exclusive (F0: sent with its F0) and escape (F7: its bytes alone)
// events; a chunk of an unknown kind is skipped.
TEST(MidiFile, FormatOneMergesTheTracksByTheTempoMap) {
    const Bytes tempoTrack =
        Join({Vlq(0), Tempo(250000), Vlq(192), Tempo(1000000), Vlq(96), {0x90, 1, 1}, kEndOfTrack});
    const Bytes notes = Join({Vlq(96),
                              {0x91, 64, 100},
                              Vlq(96),
                              {0xF0},
                              Vlq(3),
                              {0x7E, 0x01, 0xF7},
                              Vlq(96),
                              {0xF7},
                              Vlq(1),
                              {0xF8},
                              Vlq(96),
                              {0x81, 64, 0},
                              kEndOfTrack});
    Bytes file = MidiFile(1, 96, {tempoTrack});
    const Bytes alien = Join({{'X', 'Y', 'Z', 'W'}, Be(3, 4), {1, 2, 3}});
    file.insert(file.end(), alien.begin(), alien.end());
    const Bytes chunk = TrackChunk(notes);
    file.insert(file.end(), chunk.begin(), chunk.end());
    file[11] = 2;  // two tracks
    // 96 ticks at 0.25 s a quarter: 0.25 s; at 192 ticks (0.5 s) the tempo becomes 1 s a
    // quarter; at 288 ticks the first track's note (1.5 s) comes before the second's.
    ExpectMessages(Parse(file), {{0.25, {0x91, 64, 100}},
                                 {0.5, {0xF0, 0x7E, 0x01, 0xF7}},
                                 {1.5, {0x90, 1, 1}},
                                 {1.5, {0xF8}},
                                 {2.5, {0x81, 64, 0}}});
}

TEST(MidiFile, FormatTwoPlaysItsSequencesOneAfterAnother) {
    const Bytes file = MidiFile(
        2, 96,
        {Join({Vlq(0), Tempo(1000000), Vlq(96), {0xB0, 7, 100}, Vlq(96), {0xFF, 0x2F, 0x00}}),
         Join({Vlq(96), {0xD0, 32}, kEndOfTrack})});
    // The first sequence lasts two quarters at 1 s; the second starts then, at 120 bpm.
    ExpectMessages(Parse(file), {{1.0, {0xB0, 7, 100}}, {2.5, {0xD0, 32}}});
}

TEST(MidiFile, SmpteDivisionCountsFramesAndTicks) {
    // 25 frames a second, 40 ticks a frame: a tick is 1 ms; tempo events do not matter.
    const std::uint16_t division = static_cast<std::uint16_t>((256 - 25) << 8 | 40);
    const Bytes file =
        MidiFile(0, division, {Join({Vlq(0), Tempo(100), Vlq(1500), {0x90, 60, 64}, kEndOfTrack})});
    ExpectMessages(Parse(file), {{1.5, {0x90, 60, 64}}});
}

// Every kind of damage, with the cause the refusal names.
struct DamagedCase {
    const char* name;
    Bytes file;
    const char* cause;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

class MidiFileDamaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(MidiFileDamaged, IsRefusedWithItsCause) {
    std::vector<KzTimedMidiMessage> messages;
    std::string error;
    EXPECT_FALSE(KzParseMidiFile(GetParam().file, &messages, &error));
    EXPECT_NE(std::string::npos, error.find(GetParam().cause)) << error;
    EXPECT_TRUE(messages.empty());
}

Bytes Track(const Bytes& events) {
    return MidiFile(0, 96, {events});
}

// A header with its fields as given.
Bytes Header(std::uint32_t length, std::uint16_t format, std::uint16_t tracks,
             std::uint16_t division) {
    return Join(
        {{'M', 'T', 'h', 'd'}, Be(length, 4), Be(format, 2), Be(tracks, 2), Be(division, 2)});
}

const Bytes kNote = Join({Vlq(0), {0x90, 60, 64}});

INSTANTIATE_TEST_SUITE_P(
    Files, MidiFileDamaged,
    ::testing::Values(
        DamagedCase{"Empty", {}, "does not begin with an MThd"},
        DamagedCase{"AWaveFile",
                    {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
                    "does not begin with an MThd"},
        DamagedCase{"HeaderTooShort", Header(4, 0, 1, 96), "less than the 6"},
        DamagedCase{"HeaderPastTheEnd", Header(600, 0, 1, 96), "runs past the end of the file"},
        DamagedCase{"FormatThree", Join({Header(6, 3, 1, 96), TrackChunk(kEndOfTrack)}),
                    "format 3"},
        DamagedCase{"NoTracks", Header(6, 1, 0, 96), "declares no track"},
        DamagedCase{"FormatZeroWithTwoTracks",
                    Join({Header(6, 0, 2, 96), TrackChunk(kEndOfTrack), TrackChunk(kEndOfTrack)}),
                    "holds one track"},
        DamagedCase{"DivisionZero", Join({Header(6, 0, 1, 0), TrackChunk(kEndOfTrack)}),
                    "division is 0"},
        DamagedCase{"SmpteRateUnknown", Join({Header(6, 0, 1, 0xE928), TrackChunk(kEndOfTrack)}),
                    "SMPTE division"},
        DamagedCase{"FewerTracksThanDeclared", Join({Header(6, 1, 2, 96), TrackChunk(kEndOfTrack)}),
                    "declares 2 tracks"},
        DamagedCase{"TrackLengthPastTheEnd",
                    Join({Header(6, 0, 1, 96), {'M', 'T', 'r', 'k'}, Be(100, 4), kEndOfTrack}),
                    "claims 100 bytes, but the file holds 4"},
        DamagedCase{"ChunkHeaderCut", Join({Header(6, 0, 1, 96), {'M', 'T', 'r'}}),
                    "ends inside the chunk header"},
        DamagedCase{"NoEndOfTrack", Track(kNote), "no end-of-track event"},
        DamagedCase{"BytesAfterEndOfTrack", Track(Join({kEndOfTrack, kNote})),
                    "after its end-of-track event"},
        DamagedCase{"DeltaTimeOfFiveBytes",
                    Track(Join({{0x81, 0x80, 0x80, 0x80, 0x00}, {0x90, 60, 64}, kEndOfTrack})),
                    "a delta time longer than 4 bytes"},
        DamagedCase{"DeltaTimeCut", Track({0x00, 0x90, 60, 64, 0x81}), "a delta time cut short"},
        DamagedCase{"EventMissingAfterDelta", Track(Join({kNote, {0x00}})), "without the event"},
        DamagedCase{"DataWithoutStatus", Track(Join({{0x00, 0x3C, 0x40}, kEndOfTrack})),
                    "a data byte with no status byte"},
        DamagedCase{"RunningStatusAfterMeta",
                    Track(Join({kNote, {0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x40}, kEndOfTrack})),
                    "a data byte with no status byte"},
        DamagedCase{"RealTimeStatusInAFile", Track(Join({{0x00, 0xF8}, kEndOfTrack})),
                    "status byte F8"},
        DamagedCase{"MessageCut", Track({0x00, 0x90, 0x3C}), "a message cut short"},
        DamagedCase{"StatusAmongData", Track(Join({{0x00, 0x90, 0x3C, 0x80, 0x40}, kEndOfTrack})),
                    "whose data holds a status byte"},
        DamagedCase{"MetaPastTheTrack", Track({0x00, 0xFF, 0x01, 0x20, 'a'}),
                    "a meta event of 32 bytes that runs past the end of the track"},
        DamagedCase{"SysExPastTheTrack", Track({0x00, 0xF0, 0x10, 0x7E}),
                    "a system exclusive event of 16 bytes"},
        DamagedCase{"TempoOfTwoBytes", Track(Join({{0x00, 0xFF, 0x51, 0x02, 1, 2}, kEndOfTrack})),
                    "a tempo event of 2 bytes"},
        DamagedCase{"TempoZero", Track(Join({Vlq(0), Tempo(0), kEndOfTrack})), "a tempo of 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file: a 75-byte file cut at every length is refused every time with a cause,
// never read as a shorter file.
TEST(MidiFile, CutAtEveryLengthIsRefused) {
    const Bytes file =
        MidiFile(1, 96,
                 {Join({Vlq(0),
                        Tempo(500000),
                        Vlq(0),
                        {0xFF, 0x03, 0x0B, 'l', 'e', 'a', 'd', ' ', 'g', 'u', 'i', 't', 'a', 'r'},
                        kEndOfTrack}),
                  Join({Vlq(0),
                        {0xC0, 5},
                        Vlq(0),
                        {0x90, 60, 64},
                        Vlq(96),
                        {0xE0, 0, 0x40},
                        Vlq(96),
                        {0x80, 60, 0},
                        kEndOfTrack})});
    ASSERT_EQ(75u, file.size());
    ASSERT_EQ(4u, Parse(file).size());
    for (std::size_t length = 0; length < file.size(); ++length) {
        std::vector<KzTimedMidiMessage> messages;
        std::string error;
        EXPECT_FALSE(KzParseMidiFile(std::span(file.data(), length), &messages, &error)) << length;
        EXPECT_FALSE(error.empty()) << length;
    }
}

TEST(MidiFile, AFileIsReadWholeUpToItsLimit) {
    kzrun_test::ScratchDir dir;
    std::vector<KzTimedMidiMessage> messages;
    std::string error;
    EXPECT_FALSE(KzReadMidiFile(dir / "missing.mid", &messages, &error));
    EXPECT_NE(std::string::npos, error.find("missing.mid")) << error;

    const std::string big = dir / "big.mid";
    Bytes file = Track(kEndOfTrack);
    file.resize(KZ_MIDI_FILE_MAX_BYTES + 1, 0);  // trailing bytes after the declared track
    kzrun_test::WriteBytes(big, file);
    EXPECT_FALSE(KzReadMidiFile(big, &messages, &error));
    EXPECT_NE(std::string::npos, error.find("larger than the 4 MiB")) << error;
    file.resize(KZ_MIDI_FILE_MAX_BYTES);
    kzrun_test::WriteBytes(big, file);
    EXPECT_TRUE(KzReadMidiFile(big, &messages, &error)) << error;
}

}  // namespace
