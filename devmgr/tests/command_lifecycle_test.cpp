// What a control does when its command services are taken and given back, on
// the simulated machine: one open of the command client for all its users,
// an open that fails (no device proxy), a client that never becomes ready, a
// device removed while services are held, and engine writes refused while a
// capture runs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "devmgr/tests/support/command_services.h"
#include "devmgr/tests/support/devmgr_machine.h"
#include "devmgr/tests/support/trace_lines.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_engine_message.h"

namespace {

KzDeviceDescription* StartAndFind(std::uint16_t productId) {
    KzDeviceMgrBase* manager = GetDeviceManager();
    EXPECT_EQ(manager->Start(KZ_CLIENTID_CONTROL_PANEL), 0u);
    for (std::uint32_t i = 0; i < manager->GetNumDevices(); ++i) {
        if (manager->GetDevice(i)->productId == productId) {
            return manager->GetDevice(i);
        }
    }
    return nullptr;
}

TEST(CommandLifecycle, TheProxyClientIsOpenedOnceForAllItsUsersAndClosedAfterTheLast) {
    DevMgrMachine machine(32, true);
    machine.InstallOlderDriver();
    machine.Plug(KZ_PID_VELLOQ_ROAN);
    KzDeviceDescription* unit = StartAndFind(KZ_PID_VELLOQ_ROAN);
    ASSERT_NE(unit, nullptr);
    auto* control = dynamic_cast<KzBrenControl*>(unit->CurrentControl());
    ASSERT_NE(control, nullptr);
    const std::size_t handlesBefore = KzWinReportProcess(machine.Process()).items.size();
    std::uint32_t result = 1;
    auto* audio =
        static_cast<KzBwAudioService*>(unit->AcquireService(KZ_SERVICE_BW_AUDIO, &result));
    ASSERT_NE(audio, nullptr);
    EXPECT_NE(unit->AcquireService(KZ_SERVICE_BW_AUDIO, &result), nullptr);
    EXPECT_NE(unit->AcquireService(KZ_SERVICE_TORVEL, &result), nullptr);
    EXPECT_EQ(control->OpenCount(), 3);
    // One handle on the proxy, whose class reaches the Velloq Roan's command endpoint.
    EXPECT_EQ(KzWinReportProcess(machine.Process()).items.size(), handlesBefore + 1);
    KzAudioFormat format{};
    EXPECT_EQ(audio->GetAudioFormat(&format), 0u);
    EXPECT_EQ(format.channels, 2u);
    // An id nobody holds is given back with 0 and changes nothing.
    EXPECT_EQ(unit->ReleaseService(KZ_SERVICE_SP), 0u);
    EXPECT_EQ(control->OpenCount(), 3);
    EXPECT_EQ(unit->InUseCount(), 3);
    EXPECT_EQ(unit->ReleaseService(KZ_SERVICE_BW_AUDIO), 0u);
    EXPECT_EQ(unit->ReleaseService(KZ_SERVICE_TORVEL), 0u);
    EXPECT_EQ(KzWinReportProcess(machine.Process()).items.size(), handlesBefore + 1);
    EXPECT_EQ(unit->ReleaseService(KZ_SERVICE_BW_AUDIO), 0u);
    EXPECT_EQ(control->OpenCount(), 0);
    EXPECT_EQ(KzWinReportProcess(machine.Process()).items.size(), handlesBefore);
    DestroyDeviceManager();
}

TEST(CommandLifecycle, AnOpenThatFailsLeavesEveryCountAsItWas) {
    DevMgrMachine machine(64);  // no device proxy on this machine
    machine.InstallOlderDriver();
    machine.Plug(KZ_PID_BRENLOW);
    KzDeviceDescription* unit = StartAndFind(KZ_PID_BRENLOW);
    ASSERT_NE(unit, nullptr);
    auto* control = dynamic_cast<KzBrenControl*>(unit->CurrentControl());
    ASSERT_NE(control, nullptr);
    TraceLines trace;
    std::uint32_t result = 0;
    EXPECT_EQ(unit->AcquireService(KZ_SERVICE_BW_AUDIO, &result), nullptr);
    EXPECT_EQ(result, KZ_E_OPEN_ON_ACQUIRE);
    EXPECT_TRUE(trace.Saw("KzBwControl open failed when acquiring service.\n"));
    EXPECT_EQ(control->UseCount(KZ_SERVICE_BW_AUDIO), 0);
    EXPECT_EQ(control->OpenCount(), 0);
    EXPECT_EQ(unit->InUseCount(), 0);
    // The serial number needs service 0, which cannot open either.
    char text[16] = "junk";
    EXPECT_EQ(control->GetESNString(text), KZ_E_OPEN_ON_ACQUIRE);
    EXPECT_STREQ(text, "");
    DestroyDeviceManager();
}

TEST(CommandLifecycle, AClientThatNeverAnswersIsPolledForASecondAndItsRequestsFail) {
    DevMgrMachine machine(32);
    machine.Plug(KZ_PID_VELLOQ_SORREL);
    machine.Plug(KZ_PID_VELLOQ_OCHRE);  // the driver serves one device: no filter for this one
    KzDeviceDescription* unit = StartAndFind(KZ_PID_VELLOQ_OCHRE);
    ASSERT_NE(unit, nullptr);
    const ULONGLONG before = KzClockNowMs();
    std::uint32_t result = 1;
    auto* audio =
        static_cast<KzBwAudioService*>(unit->AcquireService(KZ_SERVICE_BW_AUDIO, &result));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(result, 0u);
    EXPECT_GE(KzClockNowMs() - before, KZ_READY_POLLS * KZ_READY_POLL_INTERVAL_MS);
    std::uint32_t ppu = 7;
    EXPECT_EQ(audio->GetPPU(&ppu), KZ_E_DEVICE_COMMAND);
    EXPECT_EQ(ppu, 0u);
    float latency = 1.0f;
    EXPECT_EQ(audio->GetLatencyForPPU(2, &latency), KZ_E_DEVICE_COMMAND);
    EXPECT_EQ(latency, 0.0f);
    EXPECT_EQ(unit->ReleaseService(KZ_SERVICE_BW_AUDIO), 0u);
    DestroyDeviceManager();
}

class RemovalWhileHeld : public ::testing::TestWithParam<bool> {};

TEST_P(RemovalWhileHeld, TheControlStaysAndItsCallsFailCleanly) {
    const bool proxy = GetParam();
    DevMgrMachine machine(proxy ? 64 : 32, proxy);
    if (proxy) {
        machine.InstallOlderDriver();
    }
    KzSimUsbDevice* device = machine.Plug(KZ_PID_VELLOQ_SORREL);
    HeldServices held;
    ASSERT_TRUE(held.Acquire());
    KzCommandControl* control = held.Control();
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(held.audio->StartStreaming(0, 0), 0u);
    KzRunForMs(100);

    machine.Unplug(device);
    KzRunUntilIdle();
    // The description lost its control; the services held keep theirs.
    EXPECT_FALSE(held.unit->HasController());
    EXPECT_EQ(held.unit->InUseCount(), 5);
    EXPECT_EQ(control->OpenCount(), 5);
    KzAudioFormat format{};
    EXPECT_EQ(held.audio->GetAudioFormat(&format), KZ_E_DEVICE_COMMAND);
    EXPECT_EQ(held.audio->StopStreaming(), KZ_E_DEVICE_REQUEST);
    float load = 1.0f;
    EXPECT_EQ(held.audio->GetLoadPercent(&load), KZ_E_DEVICE_COMMAND);
    std::uint8_t bytes[4] = {};
    std::uint32_t length = 4;
    EXPECT_EQ(held.torvel->ReadMemory(0x80D0, bytes, &length), KZ_E_MEMORY_READ);
    std::uint16_t version = 1;
    EXPECT_EQ(held.torvel->GetFirmwareVersion(&version), KZ_E_MEMORY_READ);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(held.sp->Write(KzMakeMessageWord(0, KZ_ENGINE_MSG_SET_STAGE_GAIN, 0), 0),
              KZ_CLIENT_NOT_DELIVERED);
    EXPECT_EQ(held.config->SelectHardwareMeters(1, 2), KZ_E_DEVICE_COMMAND);
    char text[16] = "junk";
    EXPECT_EQ(control->GetESNString(text), KZ_E_MEMORY_READ);
    EXPECT_STREQ(text, "");
    // A new acquisition has no control to go to.
    std::uint32_t result = 0;
    EXPECT_EQ(held.unit->AcquireService(KZ_SERVICE_BW_AUDIO, &result), nullptr);
    EXPECT_EQ(result, KZ_E_DEVICE_NOT_OPEN);
    // The last release lets the control go; the machine's reports say nothing was left.
    held.Release();
}

INSTANTIATE_TEST_SUITE_P(Roads, RemovalWhileHeld, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Proxy" : "Tunnel"; });

TEST(CommandLifecycle, EngineWritesAreRefusedWhileACaptureRuns) {
    DevMgrMachine machine(64);
    KzSimUsbDevice* device = machine.Plug(KZ_PID_VELLOQ_SORREL);
    device->UseTestSignal();
    HeldServices held;
    ASSERT_TRUE(held.Acquire());
    ASSERT_EQ(held.audio->StartStreaming(0, 0), 0u);
    std::vector<std::uint8_t> capture(KZ_CAPTURE_BYTES, 0);
    std::atomic<std::uint32_t> captured{1};
    KzMachineThread capturer("capture", [&] {
        KzProcessScope scope(&machine.Process());
        captured = held.audio->CaptureEngineInput(capture.data(), KZ_CAPTURE_BYTES);
    });
    KzRunForMs(200);
    const std::uint32_t word = KzMakeMessageWord(0, KZ_ENGINE_MSG_SET_STAGE_GAIN, 0);
    EXPECT_EQ(held.sp->Write(word, 0), KZ_CLIENT_NOT_DELIVERED);
    capturer.Join();
    EXPECT_EQ(captured.load(), 0u);
    bool sound = false;
    for (std::size_t at = 0; at + 4 <= capture.size() && !sound; at += 4) {
        float sample;
        std::memcpy(&sample, capture.data() + at, 4);
        sound = sample != 0.0f;
    }
    EXPECT_TRUE(sound);
    EXPECT_EQ(held.sp->Write(word, 0), KZ_ENGINE_OK);
    // A capture into less than the driver's block fails there.
    EXPECT_EQ(held.audio->CaptureEngineInput(capture.data(), 4096), KZ_E_DEVICE_COMMAND);
    EXPECT_EQ(held.audio->StopStreaming(), 0u);
    held.Release();
}

}  // namespace
