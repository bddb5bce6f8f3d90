// One buffer period through the ASIO road beside the pin road, for the same
// buffer size, on a Brenlow at 48000 Hz, 16 bits, stereo in and out.
//
// ASIO road: the audio driver fills a half and flips it, the ASIO driver's
// buffer-switch thread wakes on the buffer event and calls the host's
// bufferSwitch, the host copies its input half to its output half and
// returns. Pin road: a capture request of the buffer's frames completes, the
// application takes it and hands the same bytes to the render pin, and offers
// the room again. Each iteration is one buffer period of simulated time (the
// machine's clock is virtual); reported: the real time one period costs the
// whole stack. The ASIO road should cost no more than the pin road.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/io/process.h"
#include "platform/kernel/machine_wait.h"
#include "platform/win32/sync.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "shared/kz_pin_ids.h"
#include "sim/machine.h"
#include "sim/usb/sim_driver_package.h"
#include "sim/usb/sim_usb_plug.h"
#include "tools/kzrun/asio_drivers.h"
#include "tools/kzrun/asio_host.h"
#include "tools/kzrun/build_paths.h"
#include "tools/kzrun/pin_client.h"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBits = 16;
constexpr std::uint32_t kFrameBytes = kBits / 8 * 2;

// The driver on a machine with a started Brenlow, the ASIO drivers installed, and the
// benchmark's thread in a 64-bit application.
struct Rig {
    Rig() {
        machine = std::make_unique<KzMachine>(KzMachineSettings{});
        machine->Registry().CreateKey(KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) +
                                      u"\\Parameters");
        machine->InstallDriverPackage(KzSimAudioDriverPackage(KZ_DRIVER_SERVICE_NAME));
        machine->LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry);
        asio = std::make_unique<KzAsioInstallation>(*machine, kKzAsioDriverDir);
        plugged = KzSimPlugIntoMachine(*machine, usb, KZ_DRIVER_SERVICE_NAME, KZ_PID_BRENLOW);
        if (plugged.node != nullptr) {
            machine->StartDevice(plugged.node);
            plugged.device->UseSilence();
        }
        process = std::make_unique<KzProcessScope>(machine->CreateProcess(u"app.exe", 64));
    }
    ~Rig() {
        process.reset();
        if (plugged.node != nullptr) {
            KzSimUnplugFromMachine(*machine, usb, plugged, false);
        }
        asio.reset();
        machine->UnloadDriver(KZ_DRIVER_SERVICE_NAME);
        machine.reset();
    }
    bool Ready() const { return plugged.node != nullptr && asio->Registered() != 0; }

    std::unique_ptr<KzMachine> machine;
    std::unique_ptr<KzAsioInstallation> asio;
    KzSimUsbBus usb;
    KzSimUsbPlugged plugged;
    std::unique_ptr<KzProcessScope> process;
};

void BM_AsioRoadBufferPeriod(benchmark::State& state) {
    const auto frames = static_cast<std::int32_t>(state.range(0));
    Rig rig;
    const std::vector<KzAsioDriverEntry> drivers = KzListAsioDrivers();
    const KzAsioDriverEntry* driver = KzFindAsioDriver(drivers, "Brenlow");
    if (!rig.Ready() || driver == nullptr) {
        state.SkipWithError("no machine or no ASIO driver");
        return;
    }
    {
        KzAsioHost host(driver->clsid);
        const KzAsioHost* self = &host;
        ASIOSampleType type = ASIOSTInt16LSB;
        ASIOChannelInfo info{};
        info.isInput = ASIOTrue;
        // Signalled at every switch: the benchmark's thread waits on it as the pin road's waits
        // on its request.
        HANDLE switched = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // The host's work: the input half becomes the output half.
        host.SetHandler([&](std::int32_t half) {
            const std::size_t bytes =
                static_cast<std::size_t>(frames) * KzAsioHost::SampleBytes(type);
            for (std::int32_t c = 0; c < 2; ++c) {
                std::memcpy(self->Buffer(false, c, half), self->Buffer(true, c, half), bytes);
            }
            SetEvent(switched);
        });
        if (host.Created() != S_OK || host->init(nullptr) != ASIOTrue ||
            host->setSampleRate(kRate) != ASE_OK || host->getChannelInfo(&info) != ASE_OK ||
            (type = info.type, host.CreateBuffers(2, 2, frames)) != ASE_OK ||
            host->start() != ASE_OK) {
            state.SkipWithError("the ASIO driver did not stream");
            return;
        }
        KzRunUntil([&] { return host.Switches() >= 4; }, 5000);  // settled
        const std::uint64_t first = host.Switches();
        for (auto _ : state) {
            if (WaitForSingleObject(switched, 5000) != WAIT_OBJECT_0) {
                state.SkipWithError("no buffer switch");
                break;
            }
        }
        // One switch per iteration: a wait that found two would halve the cost shown.
        state.counters["switches_per_period"] =
            static_cast<double>(host.Switches() - first) / static_cast<double>(state.iterations());
        host->stop();
        host.DisposeBuffers();
        CloseHandle(switched);
    }
    state.counters["period_ms"] = 1000.0 * frames / kRate;
}

void BM_PinRoadBufferPeriod(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Rig rig;
    if (!rig.Ready()) {
        state.SkipWithError("no machine");
        return;
    }
    PDEVICE_OBJECT fdo = rig.plugged.node->functionalDevice;
    {
        KzPinClient capture(fdo, KZ_STREAM_AUDIO_CAPTURE);
        KzPinClient render(fdo, KZ_STREAM_AUDIO_RENDER);
        if (!NT_SUCCESS(capture.Open(kRate, kBits)) || !NT_SUCCESS(render.Open(kRate, kBits)) ||
            !NT_SUCCESS(capture.Run()) || !NT_SUCCESS(render.Run())) {
            state.SkipWithError("the pins did not run");
            return;
        }
        const std::size_t bytes = static_cast<std::size_t>(frames) * kFrameBytes;
        // Two buffers of room in flight, as the ASIO road's two halves.
        capture.Submit(false, std::vector<std::uint8_t>(bytes));
        capture.Submit(false, std::vector<std::uint8_t>(bytes));
        auto onePeriod = [&] {
            NTSTATUS status = STATUS_SUCCESS;
            std::unique_ptr<KzPinRequest> done = capture.WaitOldest(5000, &status);
            if (done == nullptr) {
                return false;
            }
            // The application's work: what came in goes out.
            render.Submit(true, std::move(done->data));
            while (render.InFlight() > 2) {
                render.WaitOldest(5000, &status);
            }
            return capture.Submit(false, std::vector<std::uint8_t>(bytes));
        };
        for (int i = 0; i < 4; ++i) {
            onePeriod();  // settled
        }
        for (auto _ : state) {
            if (!onePeriod()) {
                state.SkipWithError("no capture data");
                break;
            }
        }
        capture.Close();
        render.Close();
    }
    state.counters["period_ms"] = 1000.0 * frames / kRate;
}

BENCHMARK(BM_AsioRoadBufferPeriod)
    ->Arg(256)
    ->Arg(512)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PinRoadBufferPeriod)->Arg(256)->Arg(512)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
