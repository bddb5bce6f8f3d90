// Cost of the sample-rate converter per 10 ms of stereo input: the interleaved path (packed
// 24-bit in and out, as the render pin converts) from 44100 to 48000 Hz and back, and one float
// channel (as the ASIO client converts) from 44100 to 48000 Hz. Timed block by block,
// interleaved, beside the reference chain (interleaved_timing.h): p10 and median processor
// time per block. --rounds=N sets the blocks timed per case (default 3000).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "interleaved_timing.h"
#include "kernel/driver/audio/sample_rate_converter.h"
#include "platform/kernel/pool.h"

namespace {

KzEngineFormat Format(float rate, std::uint32_t bits) {
    KzEngineFormat f{};
    f.rate = rate;
    f.channels = 2;
    f.bits = bits;
    f.bytesPerFrame = bits / 8 * 2;
    f.layout = KZ_LAYOUT_ALL;
    f.sampleKind = bits == 32 ? KZ_SAMPLE_FLOAT : KZ_SAMPLE_PCM;
    return f;
}

struct Case {
    Case(float inRate, float outRate, std::uint32_t bits, bool stereo)
        : converter(new (NonPagedPool) KzSampleRateConverter), stereo(stereo) {
        const KzEngineFormat in = Format(inRate, bits);
        const KzEngineFormat out = Format(outRate, bits);
        converter->Init(&in, &out);
        frames = static_cast<std::uint32_t>(inRate / 100.0f);
        const std::uint32_t bytes = bits / 8;
        input.resize(static_cast<std::size_t>(frames) * 2 * bytes);
        for (std::uint32_t i = 0; i < frames * 2; ++i) {
            const auto v = static_cast<std::int32_t>(
                3000000.0 * std::sin(0.05 * static_cast<double>(i / 2) + (i % 2)));
            for (std::uint32_t b = 0; b < bytes && bits != 32; ++b) {
                input[i * bytes + b] = static_cast<std::uint8_t>(v >> (8 * b));
            }
            if (bits == 32) {
                const float f = static_cast<float>(v) / 8388608.0f;
                std::memcpy(&input[i * 4], &f, 4);
            }
        }
        output.resize(8 * KzSampleRateConverter::kMaxBlockFrames);
    }
    void Once() {
        std::uint32_t n = 0;
        if (stereo) {
            converter->ProcessInterleaved(input.data(), frames, output.data(),
                                          KzSampleRateConverter::kMaxBlockFrames, &n);
        } else {
            converter->ProcessFloat(reinterpret_cast<const float*>(input.data()), frames,
                                    reinterpret_cast<float*>(output.data()),
                                    KzSampleRateConverter::kMaxBlockFrames, &n);
        }
        benchmark::DoNotOptimize(output.data());
    }

    std::unique_ptr<KzSampleRateConverter> converter;
    bool stereo;
    std::uint32_t frames = 0;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = kz_bench::TakeRoundsFlag(argc, argv, 3000);
    auto up = std::make_shared<Case>(44100.0f, 48000.0f, 24, true);
    auto down = std::make_shared<Case>(48000.0f, 44100.0f, 24, true);
    auto mono = std::make_shared<Case>(44100.0f, 48000.0f, 32, false);
    std::vector<kz_bench::TimedItem> items{
        kz_bench::ReferenceItem(),
        {"stereo 24-bit 44100 -> 48000", [up] { up->Once(); }, {}, 0},
        {"stereo 24-bit 48000 -> 44100", [down] { down->Once(); }, {}, 0},
        {"one float channel 44100 -> 48000", [mono] { mono->Once(); }, {}, 0},
    };
    kz_bench::RunAndPrint("sample-rate converter, 10 ms blocks", "conversion", items, rounds);
    return 0;
}
