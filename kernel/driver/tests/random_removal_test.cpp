// Surprise removal at random moments: a few hundred lives of the driver (fixed seed, so every run
// is the same) in which the device is pulled by another thread of the machine, as the Plug and
// Play manager does, while the application opens both audio pins, runs them with reads and
// writes in flight, stops or closes them. Whenever the device goes, nothing may crash or hang,
// every data request must complete, and the unload must leave nothing behind.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "kernel/driver/tests/support/app_streams.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "shared/kz_pin_ids.h"
#include "sim/usb/sim_usb_plug.h"

namespace {

constexpr int kLives = 240;
constexpr std::uint32_t kSeed = 20261213;
const std::uint16_t kModels[] = {KZ_PID_CATRIXQE, KZ_PID_VELLOQ_ROAN, KZ_PID_VELLOQ_TAWNY,
                                 KZ_PID_CATRIX_Z5, KZ_PID_W51_1};

// What the application does in one life, step by step, until the device is gone; the remover
// pulls the plug after `pullAfterUs` of the machine's clock, wherever the application then is.
struct Life {
    std::uint16_t productId;
    ULONG pullAfterUs;
    ULONG runMs;
    ULONG rate;
    USHORT bits;
    int requests;
    bool closeBeforeStop;
};

Life DrawLife(std::mt19937& random) {
    Life life{};
    life.productId = kModels[random() % std::size(kModels)];
    // Most pulls land in the first 60 ms (opens, state changes, the first sets); some later.
    life.pullAfterUs = random() % 4 == 0 ? 60000 + random() % 200000 : random() % 60000;
    life.runMs = 5 + random() % 120;
    life.rate = random() % 2 == 0 ? 44100 : 48000;
    life.bits = random() % 2 == 0 ? 16 : 24;
    life.requests = 1 + static_cast<int>(random() % 4);
    life.closeBeforeStop = random() % 3 == 0;
    return life;
}

std::string Describe(int index, const Life& life) {
    return "life " + std::to_string(index) + " (" + std::string(KzProductName(life.productId)) +
           ", pulled after " + std::to_string(life.pullAfterUs) + " us, running " +
           std::to_string(life.runMs) + " ms at " + std::to_string(life.rate) + " Hz " +
           std::to_string(life.bits) + " bits)";
}

void LiveOnce(const Life& life, const std::string& context) {
    KzMachine machine;
    KzSimUsbBus bus;
    ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry));
    const KzSimUsbPlugged plugged =
        KzSimPlugIntoMachine(machine, bus, KZ_DRIVER_SERVICE_NAME, life.productId);
    ASSERT_NE(nullptr, plugged.node);
    ASSERT_EQ(STATUS_SUCCESS, machine.StartDevice(plugged.node)) << context;

    // The remover: the device leaves the bus, then the system sends the surprise removal.
    KzMachineThread remover("the remover", [&] {
        LARGE_INTEGER delay;
        delay.QuadPart = -static_cast<LONGLONG>(life.pullAfterUs) * 10;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        plugged.device->Unplug();
        machine.SurpriseRemoveDevice(plugged.node);
    });
    {
        KzAppStreams streams(plugged.node->functionalDevice);
        const auto format = PcmOpenFormat(life.rate, life.bits);
        for (ULONG pin : {KZ_STREAM_AUDIO_CAPTURE, KZ_STREAM_AUDIO_RENDER}) {
            if (!NT_SUCCESS(streams.Open(pin, &format.DataFormat))) {
                continue;
            }
            for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
                KzKsSetState(streams.Stream(pin), state);
            }
            const ULONG bytes = life.rate / 100 * (life.bits / 8u * 2u);  // 10 ms
            for (int i = 0; i < life.requests; ++i) {
                streams.SubmitBuffer(pin, pin == KZ_STREAM_AUDIO_RENDER, bytes);
            }
        }
        KzRunForMs(life.runMs);
        for (ULONG pin : {KZ_STREAM_AUDIO_CAPTURE, KZ_STREAM_AUDIO_RENDER}) {
            if (life.closeBeforeStop) {
                EXPECT_TRUE(streams.Close(pin)) << context << ": a data request never completed";
            } else if (KzKsStream* stream = streams.Stream(pin)) {
                KzKsSetState(stream, KSSTATE_STOP);
            }
        }
        remover.Join();
        EXPECT_TRUE(streams.CloseAll()) << context << ": a data request never completed";
    }
    EXPECT_TRUE(plugged.node->surpriseRemoved) << context;
    EXPECT_EQ(STATUS_SUCCESS, KzSimUnplugFromMachine(machine, bus, plugged, false)) << context;
    const KzUnloadReport report = machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME);
    EXPECT_TRUE(report.Clean()) << context << ": " << report.Describe();
    KzVerifierAssertPassiveAndUnlocked("after a life with a surprise removal");
}

TEST(RandomSurpriseRemoval, NothingCrashesHangsOrLeaksWhereverTheDeviceGoes) {
    std::mt19937 random(kSeed);
    for (int i = 0; i < kLives && !HasFailure(); ++i) {
        const Life life = DrawLife(random);
        LiveOnce(life, Describe(i, life));
    }
}

}  // namespace
