// The transports on the simulated machine: the device handle on the proxy's
// fixed path, the tunnel property set on the audio driver's filter (what it
// serves and refuses, how it finds the filter again), and the proxy command
// client's open, class, close and removal and arrival notices.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devmgr/command/kz_bw_control.h"
#include "devmgr/command/kz_bw_ks_control.h"
#include "devmgr/tests/support/devmgr_machine.h"
#include "devmgr/transport/kz_device_control.h"
#include "devmgr/transport/kz_ks_drvio.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_legacy_request.h"
#include "shared/kz_proxy_protocol.h"
#include "sim/usb/sim_driver_package.h"

namespace {

TEST(DeviceHandle, OpensItsPathOnceAndClosesOnlyWhatItOpened) {
    DevMgrMachine machine(32, true);
    KzDeviceControl missing("\\\\.\\PCI869");
    EXPECT_FALSE(missing.Open());
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.Close());
    DWORD error = 0;
    EXPECT_EQ(KzDeviceControl::OpenPath("\\\\.\\PCI869", &error), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    KzDeviceControl proxy(KZ_PROXY_USER_PATH);
    ASSERT_TRUE(proxy.Open());
    const std::size_t held = KzWinReportProcess(machine.Process()).items.size();
    EXPECT_TRUE(proxy.Open());  // already open: nothing more is opened
    EXPECT_EQ(KzWinReportProcess(machine.Process()).items.size(), held);
    // The proxy's version answer: its packed version and its build text, 29 bytes.
    std::uint8_t answer[68] = {};
    std::uint32_t returned = 0;
    EXPECT_TRUE(proxy.ControlInOutEx(IOCTL_KZPROXY_GET_VERSION, nullptr, 0, answer, sizeof answer,
                                     &returned));
    EXPECT_EQ(returned, 29u);
    EXPECT_TRUE(proxy.Close());
    EXPECT_FALSE(proxy.Close());
}

TEST(ProxyClient, SelectsTheClassOfItsProductAndClosesOnlyWhenOpen) {
    DevMgrMachine machine(64, true);
    machine.InstallOlderDriver();
    machine.Plug(KZ_PID_VELLOQ_SORREL);
    KzBwControl client;
    EXPECT_EQ(client.Close(), KZ_CLIENT_FAILED);  // never opened
    // The Brenlow's class reaches no endpoint: only the Velloq Sorrel's driver is there.
    ASSERT_EQ(client.Open(KZ_PID_BRENLOW), KZ_CLIENT_OK);
    EXPECT_FALSE(client.IsReady());
    EXPECT_EQ(client.SelectClass(KZ_PID_VELLOQ_SORREL), KZ_CLIENT_OK);
    EXPECT_TRUE(client.IsReady());
    std::uint32_t version = 0;
    EXPECT_EQ(client.GetDriverVersion(&version), KZ_CLIENT_OK);
    EXPECT_EQ(version, 0x04010168u);
    EXPECT_EQ(client.GetProxyVersion(&version), KZ_CLIENT_OK);
    EXPECT_EQ(version, 0x04010168u);
    std::uint8_t block[KZ_VERSION_BLOCK_BYTES];
    EXPECT_EQ(client.GetVersionBlock(block), KZ_CLIENT_OK);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(block)), 24u);  // the text and its line end
    EXPECT_EQ(client.Close(), KZ_CLIENT_OK);
}

// What the waiter's callback heard, on the client's queue thread.
struct Notices {
    std::mutex lock;
    std::vector<std::uint32_t> codes;
    static void Heard(std::uint32_t code, void* context) {
        auto* self = static_cast<Notices*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->codes.push_back(code);
    }
    std::vector<std::uint32_t> Codes() {
        std::lock_guard<std::mutex> hold(lock);
        return codes;
    }
};

// A Brenlow behind the proxy (the older driver) and a proxy client opened on it.
struct WatchedBrenlow {
    DevMgrMachine machine;
    KzSimUsbDevice* device = nullptr;
    std::optional<KzBwControl> client;  // goes before the machine

    explicit WatchedBrenlow(unsigned wordSize) : machine(wordSize, true) {
        machine.InstallOlderDriver();
        device = machine.Plug(KZ_PID_BRENLOW);
        client.emplace();
        EXPECT_EQ(client->Open(KZ_PID_BRENLOW), KZ_CLIENT_OK);
    }
    // Starts the waiter and lets it register its events on the queue's thread.
    void Watch(KzBwNotifyCallback fn, void* context) {
        EXPECT_EQ(client->SetNotifyCallback(fn, context), KZ_CLIENT_OK);
        KzRunForMs(100);
    }
    void Remove() {
        machine.Unplug(device);
        device = nullptr;
        KzRunForMs(100);
    }
    // The driver starts one device per load.
    void PlugAgain() {
        machine.ReloadDriver();
        device = machine.Plug(KZ_PID_BRENLOW);
    }
};

TEST(ProxyClient, TellsWhenTheBrenlowsCommandEndpointGoesAndComes) {
    WatchedBrenlow brenlow(32);
    Notices notices;
    EXPECT_EQ(brenlow.client->SetNotifyCallback(nullptr, &notices), KZ_CLIENT_BAD_ARGUMENT);
    brenlow.Watch(&Notices::Heard, &notices);
    brenlow.Remove();
    EXPECT_EQ(notices.Codes(), std::vector<std::uint32_t>{KZ_BW_NOTIFY_REMOVAL});
    brenlow.PlugAgain();
    KzRunUntil([&] { return notices.Codes().size() == 2; }, 5000);
    EXPECT_EQ(notices.Codes(),
              (std::vector<std::uint32_t>{KZ_BW_NOTIFY_REMOVAL, KZ_BW_NOTIFY_ARRIVAL}));
    EXPECT_TRUE(brenlow.client->IsReady());
    EXPECT_TRUE(brenlow.client->StopNotify());
    // Stopped while waiting: nothing more is heard, and a new callback starts it again.
    brenlow.Remove();
    EXPECT_EQ(notices.Codes().size(), 2u);
    Notices later;
    brenlow.Watch(&Notices::Heard, &later);
    brenlow.PlugAgain();
    KzRunForMs(100);
    EXPECT_EQ(later.Codes(), std::vector<std::uint32_t>{KZ_BW_NOTIFY_ARRIVAL});
    // The client goes with its loop still running: its destructor ends it.
    brenlow.client.reset();
    EXPECT_EQ(notices.Codes().size(), 2u);
}

// A callback that holds the queue's thread until the test lets it go, or one
// that stops its own loop.
struct HeldCallback {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    KzBwControl* client = nullptr;
    bool stoppedItself = false;
    ~HeldCallback() { CloseHandle(release); }
    static void Hold(std::uint32_t, void* context) {
        WaitForSingleObject(static_cast<HeldCallback*>(context)->release, INFINITE);
    }
    static void StopOwnLoop(std::uint32_t, void* context) {
        auto* self = static_cast<HeldCallback*>(context);
        self->stoppedItself = self->client->StopNotify();
    }
};

TEST(ProxyClient, StopWaitsForABusyCallbackAtMostItsTimeOutAndTheLoopStillEnds) {
    WatchedBrenlow brenlow(64);
    HeldCallback held;
    brenlow.Watch(&HeldCallback::Hold, &held);
    brenlow.Remove();  // the callback now holds the loop
    const DWORD before = GetTickCount();
    EXPECT_FALSE(brenlow.client->StopNotify());
    EXPECT_GE(GetTickCount() - before, KZ_BW_WAITER_STOP_MS);
    EXPECT_LT(GetTickCount() - before, KZ_BW_WAITER_STOP_MS + 100);
    // Let go, the loop sees its stop and ends: a second stop finds nothing running.
    SetEvent(held.release);
    KzRunForMs(100);
    const DWORD again = GetTickCount();
    EXPECT_TRUE(brenlow.client->StopNotify());
    EXPECT_LT(GetTickCount() - again, 100u);
}

TEST(ProxyClient, ACallbackMayStopItsOwnLoop) {
    WatchedBrenlow brenlow(32);
    HeldCallback held;
    held.client = &*brenlow.client;
    brenlow.Watch(&HeldCallback::StopOwnLoop, &held);
    brenlow.Remove();
    EXPECT_TRUE(held.stoppedItself);
    // Stopped before it ran: the posted loop never starts, so nothing holds the thread.
    Notices notices;
    ASSERT_EQ(brenlow.client->SetNotifyCallback(&Notices::Heard, &notices), KZ_CLIENT_OK);
    EXPECT_TRUE(brenlow.client->StopNotify());
    brenlow.PlugAgain();
    KzRunForMs(100);
    EXPECT_TRUE(notices.Codes().empty());
}

TEST(Tunnel, ServesTheCommandAndTheEngineAndRefusesTheRest) {
    DevMgrMachine machine(32);
    machine.Plug(KZ_PID_VELLOQ_SORREL);
    KzKSDrvIO tunnel(KzSimDeviceDescription(KZ_PID_VELLOQ_SORREL).c_str());
    ASSERT_TRUE(tunnel.Found());
    // A set answers with no reply: success, nothing copied.
    std::uint8_t request[32] = {KZ_CMD_CONFIG, KZ_SUB_SET_PPU, 0, 0, 3};
    std::uint32_t length = sizeof request;
    EXPECT_TRUE(tunnel.ControlInPlaceVar(IOCTL_KZPROXY_DEVICE_COMMAND, request, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(request[4], 3);
    // A reply longer than the request is a failure.
    std::uint8_t version[4] = {KZ_CMD_VERSION};
    length = sizeof version;
    EXPECT_FALSE(tunnel.ControlInPlaceVar(IOCTL_KZPROXY_DEVICE_COMMAND, version, &length));
    // The version query and the event registrations have no working counterpart here.
    std::uint8_t events[20] = {};
    EXPECT_FALSE(tunnel.Control(IOCTL_KZPROXY_GET_VERSION));
    EXPECT_FALSE(tunnel.ControlInPlace(IOCTL_KZPROXY_SET_NOTIFY_EVENTS, events, sizeof events));
    EXPECT_FALSE(tunnel.Control(IOCTL_KZPROXY_CLEAR_NOTIFY_EVENTS));
    EXPECT_FALSE(tunnel.Control(IOCTL_KZPROXY_SELECT_CLASS));  // no property stands for it
    EXPECT_FALSE(tunnel.ControlInPlace(IOCTL_KZPROXY_DEVICE_COMMAND, request, 513));
    EXPECT_FALSE(tunnel.ControlInPlace(IOCTL_KZPROXY_DEVICE_COMMAND, request, 0));
    // After Open the next exchange looks the filter up again; a lookup that fails fails it.
    EXPECT_TRUE(tunnel.Open());
    EXPECT_FALSE(tunnel.Found());
    EXPECT_TRUE(tunnel.SendCommand8(request));
    EXPECT_TRUE(tunnel.Found());
    EXPECT_FALSE(tunnel.SetFilterName("Kezmar Nothing Of The Kind"));
    EXPECT_FALSE(tunnel.SendCommand8(request));
    // A list of names: the first that is found.
    const std::string sorrel = KzSimDeviceDescription(KZ_PID_VELLOQ_SORREL);
    const char* names[] = {"KzCatrix", sorrel.c_str()};
    EXPECT_TRUE(tunnel.SetFilterNames(names, 2));
    EXPECT_EQ(tunnel.FoundIndex(), 1);
}

TEST(Tunnel, TheCaptureTravelsBehindTheReplysHead) {
    DevMgrMachine machine(64);
    KzSimUsbDevice* device = machine.Plug(KZ_PID_VELLOQ_SORREL);
    device->UseTestSignal();
    KzBwKSControl client;
    ASSERT_EQ(client.Open(KzSimDeviceDescription(KZ_PID_VELLOQ_SORREL).c_str()), KZ_CLIENT_OK);
    ASSERT_EQ(client.StartStreaming(0, 0), KZ_CLIENT_OK);
    std::vector<std::uint8_t> capture(KZ_CAPTURE_BYTES, 0);
    EXPECT_EQ(client.CaptureEngineInput(capture.data(), KZ_CAPTURE_BYTES), KZ_CLIENT_OK);
    std::size_t sounding = 0;
    for (std::size_t at = 0; at < capture.size(); at += 4) {
        float sample;
        std::memcpy(&sample, capture.data() + at, 4);
        sounding += sample != 0.0f ? 1 : 0;
    }
    EXPECT_GT(sounding, capture.size() / 8);
    EXPECT_EQ(client.StopStreaming(), KZ_CLIENT_OK);
}

}  // namespace
