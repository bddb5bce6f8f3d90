// The stereo reverb (0x221) pairs its input frames in stream order whatever its calls' lengths:
// one input stream in calls of 1, 57, 127, 128, 0 and other odd and even counts gives, bit for
// bit, what the same stream gives in 128-frame calls (the engine runs a host buffer in calls of
// 128 frames and the rest, so a buffer of odd length makes calls of odd length). A block that
// paired a frame with one from another place in the stream, or left a frame unread, differs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/blocks/reverb/stereo_reverb_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/stereo_reverb_reference.h"

namespace stereo_reverb_call_lengths {

// Outputs 0 to 2 run at the full rate, 3 and 4 (the tanks) at half.
constexpr std::uint32_t kOutputs = 5;

struct Streams {
    std::vector<float> out[kOutputs];
};

// The stream through a new block in calls of the given lengths (each at most a block).
Streams RunSplit(bool wide, const std::vector<float>& input,
                 const std::vector<std::uint32_t>& calls) {
    kz_test::BlockRig rig;
    std::unique_ptr<KzBlock> block = kz_test::CreateOnRig(0x221, rig);
    static_cast<KzStereoReverbBlock&>(*block).AllowWideVectors(wide);
    KzStereoReverbReferenceLoop::Settings(*block, 0);
    block->Update();
    Streams s;
    std::size_t at = 0;
    std::uint32_t carry = 0;
    for (const std::uint32_t frames : calls) {
        std::memcpy(rig.In(0), input.data() + at, frames * sizeof(float));
        block->Process(frames);
        at += frames;
        const std::uint32_t half = (carry + frames) / 2;
        carry = (carry + frames) % 2;
        for (std::uint32_t k = 0; k < kOutputs; ++k) {
            const std::uint32_t n = k < 3 ? frames : half;
            s.out[k].insert(s.out[k].end(), rig.Out(k), rig.Out(k) + n);
        }
    }
    return s;
}

TEST(StereoReverbCallLengths, AnySplitOfTheStreamGivesTheBlockSplitsOutputs) {
    // Odd and even counts after either carry, empty calls with either carry, single frames in
    // a row (each pair across two calls) and full blocks.
    const std::vector<std::uint32_t> split = {1,   57, 127, 128, 0,  1,  1,  1,   2,  3,
                                              0,   5,  64,  63,  65, 1,  2,  127, 57, 71,
                                              128, 1,  0,   7,   9,  11, 13, 100, 95};
    // Twice over: the block fades its input in over its first few hundred frames.
    std::vector<std::uint32_t> calls = split;
    calls.insert(calls.end(), split.begin(), split.end());
    std::uint32_t total = 0;
    for (const std::uint32_t frames : calls) {
        total += frames;
    }
    const std::uint32_t blocks = (total + KZ_BLOCK_FRAMES - 1) / KZ_BLOCK_FRAMES;
    calls.push_back(blocks * KZ_BLOCK_FRAMES - total);  // both runs end on the same frame
    const std::vector<std::uint32_t> whole(blocks, KZ_BLOCK_FRAMES);

    std::vector<float> input(blocks * KZ_BLOCK_FRAMES);
    std::uint32_t seed = 12345u;
    for (float& x : input) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<std::int32_t>(seed)) * (1.0f / 2147483648.0f);
    }
    for (const bool wide : {true, false}) {
        const Streams expected = RunSplit(wide, input, whole);
        const Streams got = RunSplit(wide, input, calls);
        for (std::uint32_t k = 0; k < kOutputs; ++k) {
            ASSERT_EQ(got.out[k].size(), expected.out[k].size()) << "output " << k;
            std::size_t first = 0;
            while (first < got.out[k].size() &&
                   std::memcmp(&got.out[k][first], &expected.out[k][first], sizeof(float)) == 0) {
                ++first;
            }
            EXPECT_EQ(first, got.out[k].size()) << (wide ? "wide" : "four-lane") << " loop, output "
                                                << k << " differs first at " << first;
        }
    }
}

}  // namespace stereo_reverb_call_lengths
