#include "kernel/driver/fuzz/support/fuzz_driver.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/audio/sample_rate_converter.h"
#include "kernel/driver/driver/kz_driver.h"
#include "kernel/driver/engine_host/engine_host.h"
#include "kernel/driver/tests/support/tunnel_client.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/io/mdl.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/pool_fill.h"
#include "platform/streamclass/ks_client.h"
#include "platform/win32/sync.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "shared/kz_legacy_request.h"
#include "shared/kz_pin_ids.h"
#include "sim/usb/sim_usb_plug.h"

namespace {

constexpr std::uint16_t kModels[] = {KZ_PID_CATRIXQE, KZ_PID_VELLOQ_ROAN, KZ_PID_VELLOQ_TAWNY,
                                     KZ_PID_CATRIX_Z5, KZ_PID_W51_1};

KzFuzzDriver* g_started = nullptr;
ULONG g_runLeftMs = KZ_FUZZ_INPUT_RUN_MS;  // of the current input's budget

void FinishStarted() {
    if (g_started != nullptr) {
        g_started->Finish();
        delete g_started;
        g_started = nullptr;
    }
}

// The blocks the driver keeps from one stream to the next on purpose: the engine host's half-rate
// converters, made by the first stream at 88.2 or 96 kHz and kept (and reused) until a stream at
// another rate or the unload frees them. An input that starts such a stream leaves them behind
// without leaking them; the unload report at exit still sees them if they were never freed.
std::vector<const void*> BlocksKeptAcrossStreams() {
    std::vector<const void*> kept;
    KzDriver* driver = KzDriver::Instance();
    KzAdapter* adapter = driver != nullptr ? driver->Adapter() : nullptr;
    KzUsbDevice* device = adapter != nullptr ? adapter->UsbDevice() : nullptr;
    KzStreamEnginePort* engine = device != nullptr ? device->StreamEngine() : nullptr;
    const KzEngineHostPort* host = engine != nullptr ? engine->Host() : nullptr;
    if (host == nullptr) {
        return kept;
    }
    // Each converter and the history blocks it allocated at its first configuration.
    auto keep = [&kept](const KzSampleRateConverter* converter) {
        kept.push_back(converter);
        if (converter != nullptr) {
            for (std::uint32_t ch = 0; ch < KzSampleRateConverter::kStereo; ++ch) {
                kept.push_back(converter->historyBlock(ch));
            }
        }
    };
    for (std::uint32_t i = 0; i < KZ_ENGINE_INPUT_CONVERTERS; ++i) {
        keep(host->InputConverter(i));
    }
    for (std::uint32_t i = 0; i < KZ_ENGINE_MAX_SOURCE_CHANNELS; ++i) {
        keep(host->OutputConverter(i));
    }
    return kept;
}

// The registry of every machine of the process, one after the other: each machine starts it from a
// fresh registry's keys (KzRegistry::Reset), and the storage of the keys and values the last
// machine's driver wrote (hundreds at each start: its settings and event maps) holds the next
// one's, where each was an allocation and a free, with the address sanitizer's bookkeeping of
// each. Destroyed at exit after the kept driver's machine (made after it, finished by an exit
// handler registered after it).
KzRegistry& FuzzRegistry() {
    static KzRegistry registry;
    return registry;
}

// A machine without a disk: the driver and the targets' callers touch no file, and opening a
// disk's folders for every input (its root, drives and standard folders, host calls each) cost
// more than the driver's load. Each starts on a whole clock period, so that an input's run is the
// same alone and after any other input: the input before may stop part of the way through a USB
// frame (a high-speed device's stop, on a microframe), and the next start, requests and stream
// frames then fell at other times (a sixth of a four-minute run's corpus ran up to 0.75
// simulated ms longer or shorter by the order it was replayed in).
KzMachineSettings FuzzMachineSettings() {
    KzMachineSettings settings;
    settings.disk = false;
    settings.registry = &FuzzRegistry();
    settings.startOnClockPeriod = true;
    return settings;
}

}  // namespace

void KzFuzzFail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("fuzz: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

std::span<const std::uint16_t> KzFuzzModels() {
    return kModels;
}

std::optional<std::size_t> KzFuzzFixedModel() {
    static const std::optional<std::size_t> fixed = []() -> std::optional<std::size_t> {
        const char* value = std::getenv("KZ_FUZZ_MODEL");
        if (value == nullptr || *value == '\0') {
            return std::nullopt;
        }
        char* end = nullptr;
        const unsigned long index = std::strtoul(value, &end, 10);
        if (*end != '\0' || index >= std::size(kModels)) {
            KzFuzzFail("KZ_FUZZ_MODEL is %s: give an index below %zu", value, std::size(kModels));
        }
        return index;
    }();
    return fixed;
}

std::uint16_t KzFuzzModel(std::uint8_t pick) {
    const std::optional<std::size_t> fixed = KzFuzzFixedModel();
    return kModels[fixed ? *fixed : pick % std::size(kModels)];
}

KzFuzzDriver::KzFuzzDriver(KzFuzzDriverLife life)
    : machine_(std::make_unique<KzMachine>(FuzzMachineSettings())) {
    if (life == KzFuzzDriverLife::OneInput) {
        KzPoolLimitFill(KZ_PAGE_SIZE);
    }
    process32_ = machine_->CreateProcess(u"app32.exe", 32);
    process64_ = machine_->CreateProcess(u"app64.exe", 64);
}

KzFuzzDriver::~KzFuzzDriver() {
    Finish();
}

NTSTATUS KzFuzzDriver::Load() {
    const NTSTATUS status = machine_->LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry);
    loaded_ = NT_SUCCESS(status);
    return status;
}

NTSTATUS KzFuzzDriver::PlugModel(std::uint16_t productId) {
    const KzSimUsbPlugged plugged =
        KzSimPlugIntoMachine(*machine_, bus_, KZ_DRIVER_SERVICE_NAME, productId);
    sim_ = plugged.device;
    if (sim_ != nullptr) {
        // No target reads what the device is sent, nor its records of what the driver did.
        sim_->KeepSink(false);
        sim_->KeepRecords(false);
    }
    node_ = plugged.node;
    instanceId_ = plugged.instanceId;
    productId_ = productId;
    if (node_ == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return machine_->StartDevice(node_);
}

NTSTATUS KzFuzzDriver::PlugFunction(KzUsbFunction* function) {
    functionPdo_ = bus_.Host().Attach(function);
    if (functionPdo_ == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    node_ = machine_->AddDevice(KZ_DRIVER_SERVICE_NAME, functionPdo_);
    if (node_ == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return machine_->StartDevice(node_);
}

void KzFuzzDriver::Unplug(bool surprise) {
    if (sim_ != nullptr) {
        const KzSimUsbPlugged plugged{sim_, node_, instanceId_};
        if (!NT_SUCCESS(KzSimUnplugFromMachine(*machine_, bus_, plugged, surprise))) {
            KzFuzzFail("the device could not be removed");
        }
        sim_ = nullptr;
        instanceId_.clear();
    } else if (functionPdo_ != nullptr) {
        bus_.Host().Unplug(functionPdo_);
        if (node_ != nullptr && !node_->removed) {
            if (surprise && node_->started && !node_->surpriseRemoved) {
                machine_->SurpriseRemoveDevice(node_);
            }
            if (!NT_SUCCESS(machine_->RemoveDevice(node_))) {
                KzFuzzFail("the device could not be removed");
            }
        }
        bus_.Host().Release(functionPdo_);
        functionPdo_ = nullptr;
    }
    node_ = nullptr;
}

void KzFuzzDriver::Finish() {
    Unplug(false);
    if (!loaded_) {
        return;
    }
    loaded_ = false;
    const KzUnloadReport report = machine_->UnloadDriver(KZ_DRIVER_SERVICE_NAME);
    if (!report.Clean()) {
        KzFuzzFail("the unload left something behind: %s", report.Describe().c_str());
    }
}

KzFuzzDriver& KzFuzzStartedDevice(std::uint16_t productId) {
    g_runLeftMs = KZ_FUZZ_INPUT_RUN_MS;
    if (g_started != nullptr && g_started->ProductId() == productId &&
        g_started->Fdo() != nullptr) {
        return *g_started;
    }
    FinishStarted();
    g_started = new KzFuzzDriver;
    if (!NT_SUCCESS(g_started->Load())) {
        KzFuzzFail("the driver did not load");
    }
    const NTSTATUS started = g_started->PlugModel(productId);
    if (!NT_SUCCESS(started)) {
        KzFuzzFail("a device of product id 0x%04X did not start: 0x%08X", productId,
                   static_cast<unsigned>(started));
    }
    KzFuzzWarmUp(*g_started);
    // Registered only now, and again for every new driver: exit handlers run before the
    // destructors of statics constructed before them, and the machine's own statics (the handle
    // table among them) were all constructed by the start and warm-up, so the unload at exit
    // still finds them.
    std::atexit(&FinishStarted);
    return *g_started;
}

KzFuzzDriver& KzFuzzStartedDevice(FuzzedDataProvider& input) {
    return KzFuzzStartedDevice(KzFuzzModel(input.ConsumeIntegral<std::uint8_t>()));
}

void KzFuzzRunForMs(ULONG milliseconds) {
    const ULONG run = std::min(milliseconds, g_runLeftMs);
    g_runLeftMs -= run;
    if (run != 0) {
        KzRunForMs(run);
    }
}

void KzFuzzWarmUp(KzFuzzDriver& driver) {
    {
        KzAppStreams streams(driver.Fdo());
        for (ULONG pin : {KZ_STREAM_AUDIO_CAPTURE, KZ_STREAM_AUDIO_RENDER}) {
            streams.Run(pin, 44100, 16);
        }
        KzRunForMs(10);
    }
    KzTunnelCommand(driver.Fdo(), KZ_CMD_START_STREAM);
    KzRunForMs(10);
    KzTunnelCommand(driver.Fdo(), KZ_CMD_STOP_STREAM);
    KzRunUntilIdle();
}

void KzFuzzExpectPoolBalanced(unsigned long long mark, const char* what) {
    KzRunUntilIdle();
    const std::vector<const void*> kept = BlocksKeptAcrossStreams();
    std::string leaked;
    std::size_t count = 0;
    for (const KzPoolBlockInfo& block : KzPoolOutstandingSince(mark)) {
        if (std::find(kept.begin(), kept.end(), block.address) != kept.end()) {
            continue;
        }
        ++count;
        leaked += "\n  tag '" + KzPoolTagText(block.tag) + "' " + std::to_string(block.size) +
                  " bytes (allocation #" + std::to_string(block.sequence) + ")";
    }
    if (count != 0) {
        KzFuzzFail("%s kept pool: %zu block(s)%s", what, count, leaked.c_str());
    }
}

void KzFuzzExpectPoolSettled(unsigned long long mark, const char* what, ULONG settleMs) {
    KzRunUntilIdle();
    // Only blocks since the mark count, so the usual case (nothing held) costs one pass over the
    // pool; the driver's kept converters are left out as KzFuzzExpectPoolBalanced leaves them.
    auto settled = [mark]() {
        const std::vector<KzPoolBlockInfo> held = KzPoolOutstandingSince(mark);
        if (held.empty()) {
            return true;
        }
        const std::vector<const void*> kept = BlocksKeptAcrossStreams();
        return std::all_of(held.begin(), held.end(), [&kept](const KzPoolBlockInfo& block) {
            return std::find(kept.begin(), kept.end(), block.address) != kept.end();
        });
    };
    if (settled()) {
        return;
    }
    KzRunUntil(settled, settleMs);
    KzFuzzExpectPoolBalanced(mark, what);
}

HANDLE KzFuzzMakeEvent(KzFuzzDriver& driver, bool caller32) {
    KzProcessScope scope(driver.Caller(caller32));
    return CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

void KzFuzzCloseEvent(KzFuzzDriver& driver, bool caller32, HANDLE event) {
    KzProcessScope scope(driver.Caller(caller32));
    CloseHandle(event);
}

void KzFuzzFilterProperty(KzFuzzDriver& driver, bool caller32, std::vector<std::uint8_t>& request,
                          std::uint32_t replySize, const char* what) {
    std::vector<std::uint8_t> reply(replySize, 0xEE);
    KzProcessScope scope(driver.Caller(caller32));
    ULONG returned = 0;
    KzKsFilterProperty(driver.Fdo(), request.empty() ? nullptr : request.data(),
                       static_cast<ULONG>(request.size()), reply.empty() ? nullptr : reply.data(),
                       replySize, &returned);
    if (returned > replySize) {
        KzFuzzFail("%s reply of %lu bytes for a buffer of %u bytes", what,
                   static_cast<unsigned long>(returned), replySize);
    }
}

NTSTATUS KzFuzzRunPin(KzAppStreams& streams, ULONG streamNumber, std::uint8_t pick) {
    return streams.Run(streamNumber, (pick & 1) != 0 ? 48000 : 44100, (pick & 2) != 0 ? 24 : 16);
}

void KzFuzzClose(KzAppStreams& streams, ULONG streamNumber) {
    if (!streams.Close(streamNumber)) {
        KzFuzzFail("a data request was still not complete %u ms after its stream closed",
                   KzAppStreams::kCompletionWaitMs);
    }
}

void KzFuzzCloseAll(KzAppStreams& streams) {
    if (!streams.CloseAll()) {
        KzFuzzFail("a data request was still not complete %u ms after its stream closed",
                   KzAppStreams::kCompletionWaitMs);
    }
}
