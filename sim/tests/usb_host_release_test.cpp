// Releasing a device while the host's frame thread is completing one of its
// isochronous transfers: the transfer counts as pending until it has
// completed, and the device and its slot stay until then.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/kernel/machine_thread.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kit/kernel_event.h"
#include "platform/usb/usb_host_controller.h"
#include "shared/kz_device_ids.h"
#include "support/usb_rig.h"

namespace {

TEST(UsbHostRelease, WaitsForAnIsochronousTransferBeingCompleted) {
    UsbRig rig(KZ_PID_BRENLOW);
    UsbPipe isoIn;
    ASSERT_EQ(isoIn.Initialize(rig.lower.get(), KZ_SIM_EP_ISO_IN_A, 6048), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);

    // The first IN packet holds the frame thread inside the device.
    KernelEvent entered(NotificationEvent, FALSE);
    KernelEvent go(NotificationEvent, FALSE);
    std::atomic<int> packetsServed{0};
    rig.device->SetAudioSource(
        [&](const KzSimStreamFormat&, std::uint8_t*, std::uint32_t, std::uint64_t) {
            entered.Set();
            go.WaitMs(60000);
            ++packetsServed;
        });

    constexpr ULONG kPackets = 2;
    std::vector<UCHAR> buffer(kPackets * 512);
    AsyncUrb urb(*rig.lower, GET_ISO_URB_SIZE(kPackets));
    FillIsoUrb(urb.urb, isoIn, buffer.data(), kPackets, 512);
    ASSERT_EQ(urb.Submit(*rig.lower), STATUS_PENDING);
    ASSERT_EQ(entered.WaitMs(60000), STATUS_SUCCESS);

    KzUsbHostController& host = rig.bus.Host();
    PDEVICE_OBJECT pdo = rig.device->PhysicalDevice();
    EXPECT_EQ(host.PendingTransfers(pdo, KZ_SIM_EP_ISO_IN_A), 1u);
    EXPECT_FALSE(host.WaitIdle(pdo, 0));

    std::atomic<int> servedWhenReleased{-1};
    KzMachineThread release([&] {
        rig.bus.Remove(rig.device);  // the device object is destroyed with it
        servedWhenReleased = packetsServed.load();
    });
    // Release unplugs first and then waits for the transfer.
    ASSERT_TRUE(KzRunUntil([&] { return !host.IsAttached(pdo); }, 60000));
    go.Set();
    release.Join();
    EXPECT_EQ(servedWhenReleased.load(), static_cast<int>(kPackets));
    ASSERT_TRUE(urb.Wait());
    EXPECT_EQ(urb.status, STATUS_SUCCESS);
    rig.ExpectPoolClean();
}

}  // namespace
