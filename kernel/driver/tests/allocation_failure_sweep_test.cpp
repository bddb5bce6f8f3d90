// The allocation-failure sweep: the driver's whole life on the simulated machine (load, plug-in,
// start, opening both audio pins, streaming with requests in flight, stop, close, surprise
// removal and removal, unload) is run again and again for one model of each model class, each
// time with one more of its allocations failing: pool blocks and the tone engine's objects, of
// the driver and of the system around it alike. Whatever fails, nothing may crash or hang, every
// data request must complete, and the unload must leave no pool, device, thread or handle behind,
// nor any of the tone engine's memory (the engine host hands it the large-page pool, which
// counts and fails with pool; its blocks are counted back, and the sanitizer build's leak check
// sees them on the heap).
//
// A first run counts the allocations of every phase. The sweep then fails the first allocation
// of each phase and every KZ_SWEEP_STRIDE-th one (default 7); KZ_SWEEP_STRIDE=1
// (scripts/test.sh --full-sweep) fails every one of them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

#include "kernel/driver/tests/support/app_streams.h"
#include "kernel/driver/tests/support/model_param_name.h"
#include "kernel/engine/memory/engine_memory.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/pool_failure_hook.h"
#include "platform/kernel/verifier.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "shared/kz_pin_ids.h"
#include "sim/usb/sim_usb_plug.h"

namespace {

enum Phase {
    kLoad,
    kPlugIn,
    kStart,
    kOpenPins,
    kStream,
    kStop,
    kClose,
    kRemoval,
    kUnload,
    kPhases
};
const char* const kPhaseNames[kPhases] = {"load",      "plug-in", "start", "opening the pins",
                                          "streaming", "stop",    "close", "removal",
                                          "unload"};

// Every allocation the scenario makes, from the pool (the large-page pool the engine's memory
// comes from too) or the heap, gets the next index; the one whose index is failAt fails.
struct AllocationCounter {
    std::atomic<bool> active{false};
    std::atomic<unsigned long long> index{0};
    std::atomic<unsigned long long> failAt{0};  // 0: none
    std::atomic<ULONG> failedTag{0};
    std::atomic<SIZE_T> failedSize{0};

    bool Fails(ULONG tag, SIZE_T size) {
        if (!active.load()) {
            return false;
        }
        const unsigned long long n = index.fetch_add(1) + 1;
        if (n != failAt.load()) {
            return false;
        }
        failedTag = tag;
        failedSize = size;
        return true;
    }
};

AllocationCounter g_counter;
constexpr ULONG kHeapTag = KzPoolTag("new ");

bool PoolHook(ULONG tag, SIZE_T size) {
    return g_counter.Fails(tag, size);
}

}  // namespace

// What allocates with new (std::nothrow), as kernel code allocates from pool, counts and fails as
// pool allocations do (the tone engine's memory too where no engine host has handed it the
// large-page pool).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_counter.Fails(kHeapTag, size)) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (g_counter.Fails(kHeapTag, size)) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

// Objects aligned past the default (the engine's bus set lies on cache lines) come through the
// aligned forms.
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    if (g_counter.Fails(kHeapTag, size)) {
        return nullptr;
    }
    try {
        return ::operator new(size, align);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using PhaseStarts = std::array<unsigned long long, kPhases + 1>;

// One life of the driver; `starts` receives the allocation index each phase starts at (and the
// end as the last entry). Failures of the test's own expectations are reported with `context`.
void RunLife(std::uint16_t productId, PhaseStarts* starts, const std::string& context) {
    KzMachine machine;
    KzSimUsbBus bus;
    const auto mark = [&](int phase) { (*starts)[phase] = g_counter.index.load(); };
    const std::size_t engineBlocks = KzEngineOutstandingBlocks();
    g_counter.active = true;

    mark(kLoad);
    const bool loaded = NT_SUCCESS(machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry));
    mark(kPlugIn);
    KzSimUsbPlugged plugged{};
    if (loaded) {
        plugged = KzSimPlugIntoMachine(machine, bus, KZ_DRIVER_SERVICE_NAME, productId);
    }
    mark(kStart);
    const bool started = plugged.node != nullptr && NT_SUCCESS(machine.StartDevice(plugged.node)) &&
                         plugged.node->started;
    {
        KzAppStreams streams(started ? plugged.node->functionalDevice : nullptr);
        mark(kOpenPins);
        bool capture = false;
        bool render = false;
        if (started) {
            const auto format = PcmOpenFormat(44100, 16);
            capture = NT_SUCCESS(streams.Open(KZ_STREAM_AUDIO_CAPTURE, &format.DataFormat));
            render = NT_SUCCESS(streams.Open(KZ_STREAM_AUDIO_RENDER, &format.DataFormat));
        }
        mark(kStream);
        for (ULONG pin : {KZ_STREAM_AUDIO_CAPTURE, KZ_STREAM_AUDIO_RENDER}) {
            if ((pin == KZ_STREAM_AUDIO_CAPTURE && !capture) ||
                (pin == KZ_STREAM_AUDIO_RENDER && !render)) {
                continue;
            }
            for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
                KzKsSetState(streams.Stream(pin), state);
            }
            for (int i = 0; i < 2; ++i) {
                streams.SubmitBuffer(pin, pin == KZ_STREAM_AUDIO_RENDER, 441 * 4);
            }
        }
        if (capture || render) {
            KzRunForMs(25);
        }
        mark(kStop);
        for (ULONG pin : {KZ_STREAM_AUDIO_CAPTURE, KZ_STREAM_AUDIO_RENDER}) {
            if (streams.IsOpen(pin)) {
                KzKsSetState(streams.Stream(pin), KSSTATE_STOP);
            }
        }
        mark(kClose);
        EXPECT_TRUE(streams.CloseAll()) << context << ": a data request never completed";
    }
    mark(kRemoval);
    if (plugged.device != nullptr) {
        NTSTATUS removed = KzSimUnplugFromMachine(machine, bus, plugged, true);
        if (removed == STATUS_INSUFFICIENT_RESOURCES) {
            // The removal request could not be made: the system tries again.
            removed = KzSimUnplugFromMachine(machine, bus, plugged, true);
        }
        EXPECT_NE(STATUS_INSUFFICIENT_RESOURCES, removed) << context;
    }
    mark(kUnload);
    if (loaded) {
        const KzUnloadReport report = machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME);
        EXPECT_TRUE(report.Clean()) << context << ": " << report.Describe();
    }
    EXPECT_EQ(KzEngineOutstandingBlocks(), engineBlocks) << context << ": engine memory left";
    mark(kPhases);
    g_counter.active = false;
    KzVerifierAssertPassiveAndUnlocked("after a life of the driver");
}

unsigned long long Stride() {
    const char* text = std::getenv("KZ_SWEEP_STRIDE");
    const unsigned long long stride = text != nullptr ? std::strtoull(text, nullptr, 10) : 7;
    return stride == 0 ? 1 : stride;
}

struct ModelClass {
    std::uint16_t productId;
    const char* modelClass;
};

void PrintTo(const ModelClass& row, std::ostream* os) {
    *os << row.modelClass << " (" << KzProductName(row.productId) << ")";
}

class AllocationFailureSweep : public ::testing::TestWithParam<ModelClass> {
  protected:
    void SetUp() override { KzPoolSetFailureHook(&PoolHook); }
    void TearDown() override {
        KzPoolSetFailureHook(nullptr);
        g_counter.active = false;
        g_counter.failAt = 0;
    }
};

TEST_P(AllocationFailureSweep, EveryPhaseSurvivesAFailedAllocation) {
    const std::uint16_t productId = GetParam().productId;
    PhaseStarts counted{};
    g_counter.index = 0;
    g_counter.failAt = 0;
    RunLife(productId, &counted, "the counting run");
    ASSERT_FALSE(HasFailure());
    for (int phase = 0; phase < kPhases; ++phase) {
        // Every phase but the unload allocates something (the unload may free only).
        if (phase != kUnload) {
            EXPECT_LT(counted[phase], counted[phase + 1]) << kPhaseNames[phase];
        }
    }

    const unsigned long long stride = Stride();
    for (int phase = 0; phase < kPhases; ++phase) {
        for (unsigned long long n = counted[phase] + 1; n <= counted[phase + 1]; n += stride) {
            g_counter.index = 0;
            g_counter.failAt = n;
            PhaseStarts ignored{};
            const std::string context =
                std::string("allocation ") + std::to_string(n) + " (" + kPhaseNames[phase] + ")";
            RunLife(productId, &ignored, context);
            if (HasFailure()) {
                FAIL() << "the failed allocation was " << context << ", tag '"
                       << KzPoolTagText(g_counter.failedTag.load()) << "', "
                       << g_counter.failedSize.load() << " bytes";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ModelClasses, AllocationFailureSweep,
                         ::testing::Values(ModelClass{KZ_PID_CATRIXQE, "Base"},
                                           ModelClass{KZ_PID_VELLOQ_TAWNY, "EightInput"},
                                           ModelClass{KZ_PID_CATRIX_Z5, "CatrixZ5"},
                                           ModelClass{KZ_PID_VELLOQ_ROAN, "DesktopInterface"}),
                         [](const ::testing::TestParamInfo<ModelClass>& info) {
                             return std::string(info.param.modelClass);
                         });

}  // namespace
