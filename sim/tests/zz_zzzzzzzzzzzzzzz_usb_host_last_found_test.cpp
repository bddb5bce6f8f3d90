// The USB host's memory of the pipe and the endpoint queue it found last: transfers on two pipes
// in turn each reach their own endpoint, and a pipe's handle is refused once its configuration
// is gone, however recently it was found.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "shared/kz_device_ids.h"
#include "support/usb_rig.h"

namespace usb_host_last_found_test {

// A bulk OUT transfer of `bytes` on `handle`, as the bus answers it.
USBD_STATUS SendOut(UsbRig& rig, USBD_PIPE_HANDLE handle, std::vector<std::uint8_t> bytes) {
    AsyncUrb out(*rig.lower, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    UsbBuildInterruptOrBulkTransferRequest(out.urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), handle,
                                           bytes.data(), nullptr, static_cast<ULONG>(bytes.size()),
                                           0, nullptr);
    out.Submit(*rig.lower);
    if (!out.Wait(2000)) {
        ADD_FAILURE() << "the transfer did not finish";
        std::abort();  // its IRP is still the bus's
    }
    return out.urb->UrbHeader.Status;
}

TEST(UsbHostLastFoundTest, TransfersReachTheirOwnEndpointAndAClosedPipeIsRefused) {
    UsbRig rig(KZ_PID_CATRIX_Z5);
    UsbPipe in;
    UsbPipe out;
    ASSERT_NO_FATAL_FAILURE(OpenBulkPipes(rig, in, out));
    const USBD_PIPE_HANDLE outHandle = out.Handle();

    // OUT twice (the second through the memory); an IN that waits for the device, and OUT
    // beside it on its own endpoint's queue; the IN answered; OUT again.
    EXPECT_EQ(SendOut(rig, outHandle, {1, 2, 3}), USBD_STATUS_SUCCESS);
    EXPECT_EQ(SendOut(rig, outHandle, {4, 5}), USBD_STATUS_SUCCESS);
    UCHAR buffer[64] = {};
    AsyncUrb waiting(*rig.lower, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    UsbBuildInterruptOrBulkTransferRequest(
        waiting.urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), in.Handle(), buffer, nullptr,
        sizeof(buffer), USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    ASSERT_EQ(waiting.Submit(*rig.lower), STATUS_PENDING);
    EXPECT_EQ(SendOut(rig, outHandle, {6}), USBD_STATUS_SUCCESS);
    EXPECT_FALSE(waiting.Done());
    const std::vector<std::uint8_t> reply = {0xF0, 7, 0xF7};
    rig.device->PushIn(KZ_SIM_EP_BULK_IN, reply);
    ASSERT_TRUE(waiting.Wait());
    EXPECT_EQ(waiting.urb->UrbBulkOrInterruptTransfer.TransferBufferLength, reply.size());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + reply.size()), reply);
    EXPECT_EQ(SendOut(rig, outHandle, {7}), USBD_STATUS_SUCCESS);
    EXPECT_EQ(rig.device->TakeOut(KZ_SIM_EP_BULK_OUT),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));

    // No configuration: the pipe found last is closed with it.
    ASSERT_EQ(rig.lower->Unconfigure(), STATUS_SUCCESS);
    EXPECT_EQ(SendOut(rig, outHandle, {8}), USBD_STATUS_INVALID_PIPE_HANDLE);
    EXPECT_EQ(SendOut(rig, nullptr, {8}), USBD_STATUS_INVALID_PIPE_HANDLE);
    EXPECT_TRUE(rig.device->TakeOut(KZ_SIM_EP_BULK_OUT).empty());
    rig.ExpectPoolClean();
}

}  // namespace usb_host_last_found_test
