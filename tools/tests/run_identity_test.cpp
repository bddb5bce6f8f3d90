// Whole record-and-play runs against fingerprints taken before the simulated
// machine's thread hand-offs were reworked: the recording, what reached the
// device and the JSON summary (the driver's counters, requests, latency) must
// stay the same bytes. Virtual time runs the machine's threads in one fixed
// order, so any change to that order (a wake moved, a turn given to another
// thread first) shows here, which a comparison of two runs of one build
// cannot catch.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kzrun/exit_codes.h"
#include "tools/tests/support/kzrun_test_support.h"

namespace {

using kzrun_test::FileBytes;
using kzrun_test::RunKzrun;
using kzrun_test::ScratchDir;

std::uint64_t Fnv1a64(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The summary without the scratch folder's name, which differs per run.
std::string WithoutFolder(std::string text, const std::string& folder) {
    for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
        text.erase(at, folder.size());
    }
    return text;
}

struct RunCase {
    const char* name;
    std::vector<std::string> args;
    std::uint64_t recording;
    std::uint64_t deviceOutput;
    std::uint64_t summary;
};

class KzRunIdentityTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(KzRunIdentityTest, RecordAndPlayGiveTheSameBytesAsBefore) {
    const RunCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = {"--tone-seconds", "0.5", "--json",       "--strict", "-o",
                                     dir / "rec.wav",  "-d",  dir / "dev.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const kzrun_test::RunResult result = RunKzrun(args);
    ASSERT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
    const std::string summary = WithoutFolder(result.out, dir.path().string() + "/");
    EXPECT_EQ(c.recording, Fnv1a64(FileBytes(dir / "rec.wav")))
        << std::hex << Fnv1a64(FileBytes(dir / "rec.wav"));
    EXPECT_EQ(c.deviceOutput, Fnv1a64(FileBytes(dir / "dev.wav")))
        << std::hex << Fnv1a64(FileBytes(dir / "dev.wav"));
    EXPECT_EQ(c.summary, Fnv1a64(summary)) << std::hex << Fnv1a64(summary) << "\n" << summary;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, KzRunIdentityTest,
    ::testing::Values(RunCase{"PinsBrenlow",
                              {"-m", "Brenlow"},
                              0xc7f1c491b6215efeULL,
                              0x0ab9dc914fe73886ULL,
                              0x9118cdf20c3f3d9bULL},
                      RunCase{"AsioCatrixQe48k24",
                              {"-m", "CatrixQe", "--via", "asio", "-r", "48000", "-b", "24"},
                              0x696ce86ece7626b2ULL,
                              0x5a677f047d342195ULL,
                              0xb54aa9f826ce121eULL}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

}  // namespace
