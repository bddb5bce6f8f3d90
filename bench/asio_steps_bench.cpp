// Cost of the ASIO client's steps in the completion path (its input then its output step) for one
// transfer set carrying 1 ms of audio at 48000 Hz, 24 bits (ppu 1: 48 frames), with 256-frame
// buffers of a 24-bit client: 2 inputs / 2 outputs, and the widest model's 12 input-side / 8
// output channels. Beside them the same steps without a running client (what every set pays
// when no ASIO host streams); the whole completion path without a client is
// BM_CompletionOneMillisecond48k24 in completion_bench. Reported: nanoseconds per set and the
// share of the 1 ms real-time budget.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/driver/asio/kz_asio_client.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/stream/transfer_set.h"
#include "platform/io/process.h"
#include "platform/kernel/kernel.h"
#include "shared/kz_asio_protocol.h"
#include "shared/kz_property_sets.h"

namespace {

constexpr std::uint32_t kFrames = 48;

class FixedLink final : public KzAsioDeviceLink {
  public:
    explicit FixedLink(const KzAsioStreamSettings& settings) : settings_(settings) {}
    KzAsioStreamSettings Settings() const override { return settings_; }
    bool StartStream(std::uint32_t, std::uint32_t) override { return true; }
    void StopStream() override {}

  private:
    KzAsioStreamSettings settings_;
};

KzAsioStreamSettings DeviceOf(std::uint32_t inputs, std::uint32_t outputs, std::uint32_t mode) {
    KzAsioStreamSettings s;
    s.ppu = 1;
    s.streamMode = mode;
    s.inChannels = inputs < 8 ? inputs : 8;
    s.frameChannels = inputs;
    s.outChannels = outputs;
    s.deviceRate = 48000;
    s.deviceWordSize = 24;
    s.deviceFrameBytes = 3 * s.inChannels;
    return s;
}

// A client with 256-frame buffers in a 64-bit process, and one transfer set's float channels.
struct Rig {
    Rig(std::uint32_t inputs, std::uint32_t outputs, std::uint32_t mode, bool run)
        : link(DeviceOf(inputs, outputs, mode)), channels(KZ_CH_COUNT) {
        KzStatisticsZero();
        g_KzParameters = KzParameters{};
        client.Bind(&link);
        KzProcessScope scope(&process);
        Send(KSPROPERTY_KZASIO_SET_SAMPLE_RATE, {48000});
        Send(KSPROPERTY_KZASIO_SET_WORD_SIZE, {24});
        Send(KSPROPERTY_KZASIO_CREATE_BUFFERS, {0, 0, inputs + outputs, 0, 256});
        if (run) {
            Send(KSPROPERTY_KZASIO_START, {});
        }
        for (std::uint32_t c = 0; c < KZ_CH_COUNT; ++c) {
            channels[c].resize(kFrames);
            for (std::uint32_t f = 0; f < kFrames; ++f) {
                channels[c][f] = 0.25f * std::sin(0.13f * static_cast<float>(f + c));
            }
            pointers[c] = channels[c].data();
        }
        table.buffers = pointers;
        table.count = KZ_CH_COUNT;
        table.frames = kFrames;
    }
    ~Rig() {
        KzProcessScope scope(&process);
        Send(KSPROPERTY_KZASIO_DISPOSE_BUFFERS, {});
    }
    void Send(std::uint32_t id, std::vector<std::uint32_t> words) {
        std::vector<std::uint8_t> request(KZASIO_REQUEST_BYTES + 4 * words.size());
        const KSPROPERTY property{KSPROPSETID_KzAsio, id, KSPROPERTY_TYPE_GET};
        std::memcpy(request.data(), &property, sizeof(property));
        std::memcpy(request.data() + KZASIO_REQUEST_BYTES, words.data(), 4 * words.size());
        std::vector<std::uint8_t> reply(KZASIO_REPLY_BYTES64);
        STREAM_PROPERTY_DESCRIPTOR info{};
        info.Property = request.data();
        info.PropertyInputSize = static_cast<ULONG>(request.size());
        info.PropertyInfo = reply.data();
        info.PropertyOutputSize = KZASIO_REPLY_BYTES64;
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.CommandData.PropertyInfo = &info;
        client.HandleProperty(&srb);
    }

    KzProcess process{u"asiohost.exe", 64};
    FixedLink link;
    KzAsioClient client;
    std::vector<std::vector<float>> channels;
    float* pointers[KZ_CH_COUNT] = {};
    KzChannelBufferTable table;
};

void RunSteps(benchmark::State& state, std::uint32_t inputs, std::uint32_t outputs,
              std::uint32_t mode, bool run) {
    Rig rig(inputs, outputs, mode, run);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (auto _ : state) {
        rig.client.Input(rig.table);
        rig.client.Output(rig.table);
        benchmark::DoNotOptimize(rig.pointers[KZ_CH_MONITOR][0]);
    }
    KeLowerIrql(old);
    // Percent of the 1 ms budget: 100 x (seconds per set) / 0.001 s = 1e5 x time / iterations.
    state.counters["budget_percent"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1e5,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["channels"] = inputs + outputs;
}

void BM_AsioSteps2In2Out(benchmark::State& state) {
    RunSteps(state, 2, 2, KZ_STREAM_MODE_STEREO, true);
}
void BM_AsioStepsWidestModel12In8Out(benchmark::State& state) {
    RunSteps(state, 12, 8, KZ_STREAM_MODE_MULTICHANNEL, true);
}
void BM_AsioStepsWithoutRunningClient(benchmark::State& state) {
    RunSteps(state, 2, 2, KZ_STREAM_MODE_STEREO, false);
}
BENCHMARK(BM_AsioSteps2In2Out)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_AsioStepsWidestModel12In8Out)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_AsioStepsWithoutRunningClient)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
