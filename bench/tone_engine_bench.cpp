// Cost of one tone-engine processing call: one block of 128 frames at 48000 Hz from two channels
// of packed 24-bit input, through the input conversion, the input gain stage, an empty variant
// and the four output gain stages, without and with the input stage's notch bank of 8 bands.
// Reported: nanoseconds per block and the multiple of real time (audio seconds processed per
// second of wall-clock time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/tone_engine.h"
#include "kernel/engine/variant/engine_variant.h"

namespace {

constexpr std::uint32_t kFrames = 128;
constexpr float kRate = 48000.0f;
constexpr std::uint32_t kVariantType = 3;

// A variant that is active and does nothing: what remains is the engine's own work.
class EmptyVariant : public KzEngineVariant {
  public:
    using KzEngineVariant::KzEngineVariant;
    bool IsActive() override { return true; }
};

KzEngineVariant* CreateEmpty(KzEngineBusSet* buses, const KzEngineContext* host) {
    return new EmptyVariant(buses, host);
}

const KzEngineVariantCatalog& EmptyCatalog() {
    static const KzEngineVariantCatalog catalog = [] {
        KzEngineVariantCatalog c;
        c.create[kVariantType] = CreateEmpty;
        return c;
    }();
    return catalog;
}

KzEngineFormat Stereo24() {
    return KzEngineFormat{kRate, 2, 24, 6, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM, 0};
}

// One block of interleaved packed 24-bit stereo: a tone on the left, a quieter one on the right.
std::vector<std::uint8_t> MakeInput() {
    std::vector<std::uint8_t> raw(6 * kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const auto l =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(4000000.0 * std::sin(0.07 * i)));
        const auto r =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(1000000.0 * std::sin(0.013 * i)));
        for (int k = 0; k < 3; ++k) {
            raw[6 * i + k] = static_cast<std::uint8_t>(l >> (8 * k));
            raw[6 * i + 3 + k] = static_cast<std::uint8_t>(r >> (8 * k));
        }
    }
    return raw;
}

// A notch-bank description of 8 bands (mains hum and its harmonics).
std::vector<std::uint8_t> EightBands() {
    const std::uint32_t n = 8;
    std::vector<std::uint8_t> p(4 + 8 * n);
    std::memcpy(p.data(), &n, 4);
    for (std::uint32_t b = 0; b < n; ++b) {
        const float f = 60.0f * static_cast<float>(b + 1);
        const float q = 10.0f;
        std::memcpy(&p[4 + 8 * b], &f, 4);
        std::memcpy(&p[8 + 8 * b], &q, 4);
    }
    return p;
}

void RunEngine(benchmark::State& state, bool notch) {
    KzToneEngine engine(&EmptyCatalog());
    const KzEngineFormat format = Stereo24();
    if (engine.Configure(kVariantType, &format, &format) != 0) {
        state.SkipWithError("Configure failed");
        return;
    }
    if (notch) {
        const std::vector<std::uint8_t> bands = EightBands();
        const KzEngineMessage enable{KzMakeMessageWord(0, KZ_ENGINE_MSG_ENABLE_NOTCH_BANK, 0), 0, 1,
                                     0};
        if (engine.LoadNotchBank(bands.data(), static_cast<std::uint32_t>(bands.size())) != 0 ||
            engine.HandleMessage(&enable) != 0) {
            state.SkipWithError("notch bank not enabled");
            return;
        }
    }

    const std::vector<std::uint8_t> input = MakeInput();
    std::vector<float> left(kFrames), right(kFrames);
    KzEngineIo io;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        io.source = input.data();
        io.tap0 = left.data();
        io.tap1 = right.data();
        engine.Process(&io, kFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }

    const double elapsedNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double blocks = static_cast<double>(state.iterations());
    const double nsPerBlock = elapsedNs / blocks;
    const double blockNs = 1e9 * static_cast<double>(kFrames) / kRate;  // 2.667 ms of audio
    state.counters["ns_per_block"] = nsPerBlock;
    state.counters["x_realtime"] = blockNs / nsPerBlock;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

void BM_ToneEngineEmptyVariant(benchmark::State& state) {
    RunEngine(state, false);
}
void BM_ToneEngineNotchBank8(benchmark::State& state) {
    RunEngine(state, true);
}

BENCHMARK(BM_ToneEngineEmptyVariant)->UseRealTime();
BENCHMARK(BM_ToneEngineNotchBank8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
