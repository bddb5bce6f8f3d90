// The audio driver and the proxy together, as the machine loads them: endpoints registered at
// the device's start and removed at its stop, programs of both word sizes reaching the driver
// through "\\.\PCI860", unplugging and late answers, and both drivers unloading clean.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kernel/proxy/tests/support/proxy_fixture.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/machine_wait.h"
#include "platform/win32/win32.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "shared/kz_engine_message.h"
#include "shared/kz_legacy_request.h"
#include "sim/usb/sim_usb_bus.h"
#include "sim/usb/sim_usb_device.h"
#include "sim/usb/sim_usb_plug.h"

namespace {

// These are the ids of class 1's two endpoints, which the driver registers when its device starts.
constexpr std::uint32_t kEngine1 = KZPROXY_CLASS_1 | KZPROXY_ENDPOINT_ENGINE;
constexpr std::uint32_t kCommand1 = KZPROXY_CLASS_1 | KZPROXY_ENDPOINT_COMMAND;

// An 8-byte legacy command, used with a device that never answers, so that its relay waits.
std::vector<std::uint8_t> VendorControlRequest() {
    std::vector<std::uint8_t> request(8, 0);
    request[0] = KZ_CMD_VENDOR;
    request[1] = KZ_VENDOR_SEND_CONTROL;
    request[2] = 0x05;
    return request;
}

// Converts at 10000 clock units per millisecond: 5,000,000 units give 500 ms.
LONGLONG MsSince(LONGLONG start) {
    return (KzClockNow() - start) / 10000;
}

class AudioDriverOnProxyTest : public ProxyMachineTest {
  protected:
    void SetUp() override {
        ProxyMachineTest::SetUp();
        bus_ = std::make_unique<KzSimUsbBus>();
        // The proxy is loaded before the audio driver, which registers its endpoints with it.
        LoadProxy();
        ASSERT_EQ(STATUS_SUCCESS, Machine().LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry));
    }

    void TearDown() override {
        // This runs before the bus is destroyed. It does nothing if the test already unplugged.
        Unplug();
        bus_.reset();
        ProxyMachineTest::TearDown();
    }

    void PlugBrenlow() {
        plugged_ = KzSimPlugIntoMachine(Machine(), *bus_, KZ_DRIVER_SERVICE_NAME, KZ_PID_BRENLOW);
        ASSERT_NE(nullptr, plugged_.node);
        // The driver registers its endpoints during this start.
        ASSERT_EQ(STATUS_SUCCESS, Machine().StartDevice(plugged_.node));
    }

    void Unplug() {
        if (plugged_.device != nullptr) {
            KzSimUnplugFromMachine(Machine(), *bus_, plugged_, true);
            // Cleared so that a second Unplug, as in TearDown, does nothing.
            plugged_ = {};
        }
    }

    KzSimUsbDevice* Device() { return plugged_.device; }

    // The device leaves, the audio driver unloads, then the proxy: nothing is left of either.
    void UnloadBothClean() {
        Unplug();
        const KzUnloadReport audio = Machine().UnloadDriver(KZ_DRIVER_SERVICE_NAME);
        EXPECT_TRUE(audio.Clean()) << audio.Describe();
        UnloadProxyClean();
    }

  private:
    std::unique_ptr<KzSimUsbBus> bus_;
    KzSimUsbPlugged plugged_;
};

TEST_F(AudioDriverOnProxyTest, TheDriverRegistersAtStartAndRemovesAtStop) {
    PlugBrenlow();
    EXPECT_TRUE(Proxy()->Endpoints().Contains(kEngine1));
    EXPECT_TRUE(Proxy()->Endpoints().Contains(kCommand1));
    EXPECT_TRUE(Proxy()->Endpoints().IsClassPresent(KZPROXY_CLASS_1));
    Unplug();
    EXPECT_FALSE(Proxy()->Endpoints().Contains(kEngine1));
    EXPECT_FALSE(Proxy()->Endpoints().Contains(kCommand1));
    EXPECT_FALSE(Proxy()->Endpoints().IsClassPresent(KZPROXY_CLASS_1));
    // Zero means the removal's sweep freed both blocks, so no reference to them was left.
    EXPECT_EQ(0u, KzProxyEndpointList::LiveBlocks());
    UnloadBothClean();
}

TEST_F(AudioDriverOnProxyTest, ProgramsOfBothWordSizesReachTheDriver) {
    PlugBrenlow();
    for (KzProcess* process : {Process32(), Process64()}) {
        SCOPED_TRACE(process->WordSize());
        // The calls below run as this process, so each step is made once per word size.
        KzProcessScope scope(process);
        HANDLE proxy = CreateFileA("\\\\.\\PCI860", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, proxy);

        // The reply overwrites the same 8 bytes. Its word at offset 4 equals KZPROXY_VERSION.
        std::uint8_t version[8] = {KZ_CMD_VERSION};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(proxy, IOCTL_KZPROXY_DEVICE_COMMAND, version, sizeof(version),
                                    version, sizeof(version), &returned, nullptr));
        EXPECT_EQ(8u, returned);
        std::uint32_t word = 0;
        std::memcpy(&word, version + 4, 4);
        EXPECT_EQ(0x04010168u, word);

        // Run the active variant: the engine answers its result word.
        KzEngineMessage message{0x10020000, 0, 0, 0};
        std::uint32_t reply[4] = {};
        std::memcpy(reply, &message, sizeof(message));
        ASSERT_TRUE(DeviceIoControl(proxy, IOCTL_KZPROXY_ENGINE_REQUEST, reply, sizeof(message),
                                    reply, sizeof(reply), &returned, nullptr));
        EXPECT_EQ(4u, returned);
        EXPECT_EQ(KZ_ENGINE_OK, reply[0]);

        // A message shorter than 16 bytes is refused by the engine host, and so is the request.
        std::uint32_t shortMessage[2] = {0x10020000, 0};
        EXPECT_FALSE(DeviceIoControl(proxy, IOCTL_KZPROXY_ENGINE_REQUEST, shortMessage,
                                     sizeof(shortMessage), shortMessage, sizeof(shortMessage),
                                     &returned, nullptr));
        // The relay's failure reaches the program as ERROR_INVALID_PARAMETER.
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
        EXPECT_TRUE(CloseHandle(proxy));
    }
    UnloadBothClean();
}

TEST_F(AudioDriverOnProxyTest, ARequestToADeviceUnpluggedMidWaitEnds) {
    PlugBrenlow();
    // The relay now waits until the endpoint goes or the time-out ends it.
    Device()->SetNeverAnswers(true);
    {
        ProxyCaller program(Process64());
        std::vector<std::uint8_t> request = VendorControlRequest();
        ProxyAnswer answer;
        const LONGLONG start = KzClockNow();
        KzMachineThread sender(
            "program", [&] { answer = program.Send(IOCTL_KZPROXY_DEVICE_COMMAND, request, 8); });
        KzRunForMs(500);
        Unplug();
        sender.Join();
        EXPECT_FALSE(NT_SUCCESS(answer.status));
        EXPECT_LT(MsSince(start), LONGLONG{KZPROXY_REPLY_WAIT_MS});
        // The driver is gone from the proxy: nothing of class 1 is relayed any more.
        request = VendorControlRequest();
        // With class 1's endpoints gone, the relay fails at once with
        // STATUS_OBJECT_NAME_NOT_FOUND.
        EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND,
                  program.Send(IOCTL_KZPROXY_DEVICE_COMMAND, request, 8).status);
    }
    UnloadBothClean();
}

TEST_F(AudioDriverOnProxyTest, AnAnswerAfterTheTimeOutLeavesTheRequestAlone) {
    PlugBrenlow();
    Device()->SetNeverAnswers(true);
    {
        ProxyCaller program(Process32());
        std::vector<std::uint8_t> request = VendorControlRequest();
        const std::vector<std::uint8_t> sent = request;
        const LONGLONG start = KzClockNow();
        // The full KZPROXY_REPLY_WAIT_MS passes, and the request ends with STATUS_IO_TIMEOUT and
        // no bytes returned.
        const ProxyAnswer answer = program.Send(IOCTL_KZPROXY_DEVICE_COMMAND, request, 8);
        EXPECT_EQ(STATUS_IO_TIMEOUT, answer.status);
        EXPECT_EQ(0u, answer.information);
        EXPECT_GE(MsSince(start), LONGLONG{KZPROXY_REPLY_WAIT_MS});
        // The device answers now; the driver's reply comes too late for the request.
        Device()->SetNeverAnswers(false);
        KzRunForMs(100);
        // The late reply went into the proxy's private copy, so the caller's buffer still holds
        // what was sent.
        EXPECT_EQ(sent, request);
        // The next request is answered as usual.
        std::vector<std::uint8_t> version(8, 0);
        version[0] = KZ_CMD_VERSION;
        // The relay left over from the time-out does not hold up a later request.
        const ProxyAnswer next = program.Send(IOCTL_KZPROXY_DEVICE_COMMAND, version, 8);
        EXPECT_EQ(STATUS_SUCCESS, next.status);
        EXPECT_EQ(8u, next.information);
    }
    // The endpoint's stale relay record must have been freed along with it for the unload to count
    // as clean.
    UnloadBothClean();
}

}  // namespace
