// Throughput of the biquad section: a cascade of eight sections over 128-frame blocks, mono and
// stereo (one cascade per channel), as the embedding blocks run it (Design once per block, then
// the sections in step), next to a plain transposed-direct-form-II loop with fixed coefficients
// and the same arithmetic run section after section. Items are samples (frames x channels).
// Columns: ns_per_sample_section, the chain bound (one dependent float multiply and add, measured
// here) and x_bound, their ratio. Target: the framework within 1.5 times the bound.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "arith_floor.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"

namespace {

constexpr std::uint32_t kFrames = KZ_BLOCK_FRAMES;
constexpr int kSections = 8;

struct Design {
    std::uint32_t type;
    float f, gain, q;
};

// A typical equaliser chain: filters, shelves and peaks.
constexpr Design kDesigns[kSections] = {
    {KZ_BIQUAD_HIGHPASS2, 80.0f, 0.0f, 0.7f},
    {KZ_BIQUAD_LOW_SHELF1, 200.0f, 3.0f, 0.7f},
    {KZ_BIQUAD_PEAK_BOOST, 500.0f, -4.0f, 1.2f},
    {KZ_BIQUAD_PEAK_CONSTANT_Q, 1200.0f, 5.0f, 2.0f},
    {KZ_BIQUAD_PEAK_UNIT_CENTRE, 2500.0f, 2.0f, 1.0f},
    {KZ_BIQUAD_HIGH_SHELF1, 6000.0f, -3.0f, 0.7f},
    {KZ_BIQUAD_PEAK_BOOST, 9000.0f, 2.0f, 3.0f},
    {KZ_BIQUAD_LOWPASS2, 12000.0f, 0.0f, 0.7f},
};

KzEngineContext MakeHost() {
    KzEngineContext ctx;
    ctx.rate = 48000.0f;
    ctx.invRate = 1.0f / 48000.0f;
    return ctx;
}

void Configure(KzBiquadSection& s, const KzEngineContext& ctx, const Design& d) {
    s.SetHost(&ctx);
    s.Update();
    const std::uint32_t f = KzBitsFromFloat(d.f);
    const std::uint32_t g = KzBitsFromFloat(d.gain);
    const std::uint32_t q = KzBitsFromFloat(d.q);
    s.SetParam(KzBiquadSection::kParamFrequency, &f);
    s.SetParam(KzBiquadSection::kParamGain, &g);
    s.SetParam(KzBiquadSection::kParamQ, &q);
    s.SetParam(KzBiquadSection::kParamType, &d.type);
    s.Design();
}

std::array<float, kFrames> MakeInput(float phase) {
    std::array<float, kFrames> in{};
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        in[i] = 0.5f * std::sin(0.05f * static_cast<float>(i) + phase) +
                0.25f * std::sin(0.71f * static_cast<float>(i));
    }
    return in;
}

// The reference: fixed coefficients, one plain loop per section.
struct PlainBiquad {
    float b0, b1, b2, f1, f2;
    float s1 = 0.0f;
    float s2 = 0.0f;
};

void RunPlain(PlainBiquad& c, float* buf, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const float x = buf[i];
        const float y = c.b0 * x + c.s1 + 1e-15f;
        c.s1 = c.f1 * y + c.b1 * x + c.s2 + 1e-15f;
        c.s2 = c.f2 * y + c.b2 * x;
        buf[i] = y;
    }
}

// Time per sample per section beside the multiply-add chain bound.
void ReportPerSection(benchmark::State& state, int channels, double cpuNs) {
    const double units = static_cast<double>(state.iterations()) * kFrames * channels * kSections;
    const double bound = kz_bench::Arith().mulAddLatencyNs;
    state.counters["ns_per_sample_section"] = cpuNs / units;
    state.counters["bound_ns"] = bound;
    state.counters["x_bound"] = cpuNs / units / bound;
    state.SetItemsProcessed(state.iterations() * kFrames * channels);
}

void BM_SectionCascade(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const KzEngineContext ctx = MakeHost();
    KzBiquadSection sections[2][kSections];
    std::array<float, kFrames> input[2] = {MakeInput(0.0f), MakeInput(1.0f)};
    std::array<float, kFrames> buf[2];
    for (int ch = 0; ch < channels; ++ch) {
        for (int k = 0; k < kSections; ++k) {
            Configure(sections[ch][k], ctx, kDesigns[k]);
        }
    }
    const double start = kz_bench::ThreadCpuNs();
    for (auto _ : state) {
        for (int ch = 0; ch < channels; ++ch) {
            buf[ch] = input[ch];
            for (KzBiquadSection& s : sections[ch]) {
                s.Design();
            }
            KzBiquadSection::ProcessCascade(sections[ch], buf[ch].data(), buf[ch].data(), kFrames);
            benchmark::DoNotOptimize(buf[ch].data());
        }
        benchmark::ClobberMemory();
    }
    ReportPerSection(state, channels, kz_bench::ThreadCpuNs() - start);
}

void BM_ReferenceCascade(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const KzEngineContext ctx = MakeHost();
    PlainBiquad plain[2][kSections];
    for (int k = 0; k < kSections; ++k) {
        KzBiquadSection s;
        Configure(s, ctx, kDesigns[k]);
        const KzSecondOrderWords& w = s.Words();
        for (int ch = 0; ch < 2; ++ch) {
            plain[ch][k] = PlainBiquad{w.b0, w.b1, w.b2, w.f1, w.f2};
        }
    }
    std::array<float, kFrames> input[2] = {MakeInput(0.0f), MakeInput(1.0f)};
    std::array<float, kFrames> buf[2];
    const double start = kz_bench::ThreadCpuNs();
    for (auto _ : state) {
        for (int ch = 0; ch < channels; ++ch) {
            buf[ch] = input[ch];
            for (PlainBiquad& c : plain[ch]) {
                RunPlain(c, buf[ch].data(), kFrames);
            }
            benchmark::DoNotOptimize(buf[ch].data());
        }
        benchmark::ClobberMemory();
    }
    ReportPerSection(state, channels, kz_bench::ThreadCpuNs() - start);
}

BENCHMARK(BM_SectionCascade)->ArgName("channels")->Arg(1)->Arg(2);
BENCHMARK(BM_ReferenceCascade)->ArgName("channels")->Arg(1)->Arg(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kz_bench::Arith();  // measured before the benchmarks run
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
