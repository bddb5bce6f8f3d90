// Machines made one after another, as a fuzz target makes one for every input: with
// KzMachineSettings::startOnClockPeriod a driver's run on a fresh machine is the same whatever
// ran on the machines before it, in the times its steps take on the clock, the pool it uses and
// the values it writes back. The clock's time line goes on from one machine to the next, and a
// run that stops part of the way through a USB frame (a high-speed device's, on a microframe)
// would otherwise move every later run's requests and stream frames against the frames' edges.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/driver/tests/support/app_streams.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/pool.h"
#include "platform/streamclass/ks_client.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "shared/kz_pin_ids.h"
#include "sim/machine.h"
#include "sim/usb/sim_usb_bus.h"
#include "sim/usb/sim_usb_plug.h"

namespace machine_order_test {

struct DriverRun {
    std::uint16_t productId;
    std::uint32_t rate;  // the stored default format the capture pin is opened at
    std::uint32_t bits;
};

// One of each model class and stream mode the fuzz targets run, the high-speed ones among them,
// and a run whose pin refuses its format: it stops part of the way through a frame, with no
// stream's stop to wait out to a frame's edge.
const DriverRun kRuns[] = {{KZ_PID_CATRIXQE, 44100, 16},     {KZ_PID_VELLOQ_ROAN, 48000, 24},
                           {KZ_PID_VELLOQ_TAWNY, 44100, 24}, {KZ_PID_CATRIX_Z5, 48000, 16},
                           {KZ_PID_W51_1, 48000, 24},        {KZ_PID_VELLOQ_TAWNY, 8000, 16}};

// What the run showed, in order: the clock's time after each step from the machine's start (100 ns
// units), the device's instance, the registry with the device started (hashes), the pin's open,
// the pool blocks the run allocated, the registry at its end and the values the driver wrote back.
long long TextHash(const std::string& text) {
    return static_cast<long long>(std::hash<std::string>{}(text));
}

KzMachineSettings FuzzLikeSettings(KzRegistry& registry) {
    KzMachineSettings settings;
    settings.disk = false;
    settings.registry = &registry;
    settings.startOnClockPeriod = true;
    return settings;
}

std::vector<long long> RunOn(KzMachine& machine, const DriverRun& run,
                             unsigned long long poolMark) {
    std::vector<long long> seen;
    KzRegistry& registry = machine.Registry();
    KzSimUsbBus bus;
    const LONGLONG start = KzClockNow();
    auto step = [&seen, start] { seen.push_back(KzClockNow() - start); };
    const std::u16string key = KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) + u"\\Parameters";
    registry.CreateKey(key);
    registry.SetDword(key, u"DefaultSampleRate", run.rate);
    registry.SetDword(key, u"DefaultWordSize", run.bits);
    EXPECT_EQ(STATUS_SUCCESS, machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry));
    step();
    const KzSimUsbPlugged plugged =
        KzSimPlugIntoMachine(machine, bus, KZ_DRIVER_SERVICE_NAME, run.productId);
    EXPECT_NE(nullptr, plugged.node);
    if (plugged.node == nullptr) {
        return seen;
    }
    EXPECT_EQ(STATUS_SUCCESS, machine.StartDevice(plugged.node));
    step();
    seen.push_back(TextHash(plugged.instanceId));
    seen.push_back(TextHash(registry.SaveToText()));  // the started device's keys and values
    {
        KzAppStreams streams(plugged.node->functionalDevice);
        const auto format = PcmOpenFormat(run.rate, static_cast<USHORT>(run.bits));
        const NTSTATUS opened = streams.Open(KZ_STREAM_AUDIO_CAPTURE, &format.DataFormat);
        seen.push_back(opened);
        if (NT_SUCCESS(opened)) {
            for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
                KzKsSetState(streams.Stream(KZ_STREAM_AUDIO_CAPTURE), state);
            }
            step();
            KzRunForMs(10);
        }
        step();
    }
    step();
    EXPECT_EQ(STATUS_SUCCESS, KzSimUnplugFromMachine(machine, bus, plugged, false));
    step();
    EXPECT_TRUE(machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME).Clean());
    step();
    seen.push_back(static_cast<long long>(KzPoolMark() - poolMark));
    seen.push_back(TextHash(registry.SaveToText()));
    for (const char16_t* name :
         {u"ppu", u"DefaultSampleRate", u"DefaultWordSize", u"SelectedInput"}) {
        seen.push_back(registry.GetDword(key, name).value_or(0xFFFFFFFF));
    }
    return seen;
}

std::vector<long long> RunOnFreshMachine(KzRegistry& registry, const DriverRun& run) {
    const unsigned long long poolMark = KzPoolMark();
    KzMachine machine(FuzzLikeSettings(registry));
    return RunOn(machine, run, poolMark);
}

// Every run once in the given order, each run's record by its place in kRuns.
std::vector<std::vector<long long>> RunInOrder(KzRegistry& registry,
                                               const std::vector<std::size_t>& order) {
    std::vector<std::vector<long long>> seen(std::size(kRuns));
    for (std::size_t i : order) {
        seen[i] = RunOnFreshMachine(registry, kRuns[i]);
    }
    return seen;
}

TEST(MachineOrderTest, ARunOnAFreshMachineIsTheSameWhateverRanBefore) {
    KzRegistry registry;
    const std::vector<std::size_t> forward = {0, 1, 2, 3, 4, 5};
    const std::vector<std::size_t> backward = {5, 4, 3, 2, 1, 0};
    const std::vector<std::size_t> shuffled = {2, 5, 0, 4, 1, 3};
    const auto first = RunInOrder(registry, forward);
    const auto second = RunInOrder(registry, backward);
    const auto third = RunInOrder(registry, shuffled);
    for (std::size_t i = 0; i < std::size(kRuns); ++i) {
        EXPECT_EQ(first[i], second[i]) << "run " << i;
        EXPECT_EQ(first[i], third[i]) << "run " << i;
    }
}

TEST(MachineOrderTest, AMachineStartsOnTheClockPeriodAndLeavesOneOnItAlone) {
    KzRegistry registry;
    const KzMachineSettings settings = FuzzLikeSettings(registry);
    {
        KzMachine machine(settings);
        EXPECT_EQ(0, KzClockNow() % KZ_MACHINE_CLOCK_PERIOD);
        KzRunForMs(3);
    }
    const LONGLONG stopped = KzClockNow();
    {
        KzMachine machine(settings);
        EXPECT_EQ(0, KzClockNow() % KZ_MACHINE_CLOCK_PERIOD);
        EXPECT_LT(KzClockNow() - stopped, KZ_MACHINE_CLOCK_PERIOD);
    }
    const LONGLONG onPeriod = KzClockNow();
    {
        KzMachine machine(settings);
        EXPECT_EQ(onPeriod, KzClockNow());  // on a period already: the clock stays
    }
}

}  // namespace machine_order_test
