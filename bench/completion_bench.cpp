// Cost of the isochronous completion path for one transfer set carrying 1 ms of audio at
// 48000 Hz, 24 bits, stereo (ppu 1: 48 frames): unpacking the IN packets, the engine host's audio
// callback (the tone engine running the standard variant 5), the gain banks, the output writer and
// the refill of both URBs; and the same path without an engine host (no tone engine). Reported:
// nanoseconds per set and the share of the 1 ms real-time budget that one set takes. Target:
// without the engine, under 0.05% of each millisecond.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/engine_host/engine_host.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "kernel/engine/tone_engine.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usb_pipe.h"
#include "shared/kz_device_ids.h"
#include "sim/usb/sim_usb_bus.h"

namespace {

// A 48 kHz 24-bit device (a plain model asked for that format) with the engine started on it.
struct Bench {
    explicit Bench(bool withEngine) {
        KzStatisticsZero();
        g_KzParameters = KzParameters{};
        g_KzParameters.ppu = 1;
        device = bus.Plug(KZ_PID_VELLOQ_ROAN);
        caps.SetProductId(KZ_PID_VELLOQ_ROAN);
        lower.Initialize(device->PhysicalDevice());
        stream.Initialize(&lower, 0, static_cast<UCHAR>(caps.streamAltSetting));
        isoOut.Initialize(&lower, 0x01, 6048);
        isoIn.Initialize(&lower, 0x82, 6048);
        lower.Configure();
        engine = new (NonPagedPool) KzUsbStreamEngine(withEngine ? &KzCreateEngineHost : nullptr);
        KzStreamBinding binding;
        binding.caps = &caps;
        binding.lower = &lower;
        binding.isoIn = &isoIn;
        binding.isoOut = &isoOut;
        binding.streamInterface = &stream;
        engine->Start(binding);
        engine->SelectInput(2);
        engine->SetFormat(48000, 24);
        // One start and stop derives the formats, configures the engine and sets up the
        // pattern for 48 kHz / 24 bits.
        engine->StartStream();
        engine->StopStream();
        set.Build(&engine->Block(), 0);
        // The IN buffer as the bus fills it: 48 frames of a tone.
        for (std::uint32_t f = 0; f < 48; ++f) {
            const auto v = static_cast<std::int32_t>(4000000.0 * std::sin(0.13 * f));
            for (std::uint32_t c = 0; c < 2; ++c) {
                for (std::uint32_t b = 0; b < 3; ++b) {
                    set.InBuffer()[f * 6 + c * 3 + b] = static_cast<std::uint8_t>(v >> (8 * b));
                }
            }
        }
    }
    ~Bench() {
        set.Free();
        engine->Shutdown();
        delete engine;
    }

    KzSimUsbBus bus;
    KzSimUsbDevice* device = nullptr;
    KzDeviceCaps caps;
    UsbLowerDevice lower;
    UsbInterface stream;
    UsbPipe isoOut;
    UsbPipe isoIn;
    KzUsbStreamEngine* engine = nullptr;
    KzTransferSet set;
};

void BM_CompletionOneMillisecond48k24(benchmark::State& state, bool withEngine) {
    Bench bench(withEngine);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    auto& iso = bench.set.InUrb()->UrbIsochronousTransfer;
    for (auto _ : state) {
        // What the bus leaves in the IN URB: one packet of 48 frames (the refill cleared it).
        iso.NumberOfPackets = 1;
        iso.IsoPacket[0].Offset = 0;
        iso.IsoPacket[0].Length = 48 * 6;
        iso.IsoPacket[0].Status = 0;
        bench.engine->Processor().Process(&bench.set, 0);
        bench.engine->Builder().Fill(&bench.set);
        benchmark::DoNotOptimize(bench.set.PackedOutput()[0]);
    }
    KeLowerIrql(old);
    // Percent of the 1 ms budget: 100 x (seconds per set) / 0.001 s = 1e5 x time / iterations.
    state.counters["budget_percent"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1e5,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["frames"] = static_cast<double>(bench.set.Frames());
    // The variant the engine ran (5 when the standard catalog has it).
    KzToneEngine* tone = bench.engine->Host() != nullptr ? bench.engine->Host()->Engine() : nullptr;
    state.counters["engine_variant"] = tone != nullptr ? tone->variantType() : 0.0;
}
BENCHMARK_CAPTURE(BM_CompletionOneMillisecond48k24, with_engine, true)
    ->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(BM_CompletionOneMillisecond48k24, without_engine, false)
    ->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
