// The bus serves the default pipe's requests on a queue of their own: a control request never waits
// behind a read pending on another endpoint, whichever endpoint's queue the bus made last.
#include <gtest/gtest.h>

#include "shared/kz_device_ids.h"
#include "support/usb_rig.h"

namespace default_pipe_queue {

TEST(UsbDefaultPipeQueue, AControlRequestPassesReadsPendingOnOtherEndpoints) {
    UsbRig rig(KZ_PID_CATRIXQE_LIVE);
    UsbPipe midiIn;
    ASSERT_EQ(midiIn.Initialize(rig.lower.get(), KZ_SIM_EP_MIDI_IN, 16), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    {
        // A read with nothing to read: pending, its endpoint's queue made after the default pipe's.
        UCHAR buffer[16];
        AsyncUrb read(*rig.lower, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
        FillBulkInUrb(read.urb, midiIn, buffer, 16);
        ASSERT_EQ(read.Submit(*rig.lower), STATUS_PENDING);

        // The device's busy status, twice: each on the default pipe, each done at once.
        for (int i = 0; i < 2; ++i) {
            UCHAR busy = 0xEE;
            AsyncUrb control(*rig.lower, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
            UsbBuildVendorRequest(control.urb, URB_FUNCTION_VENDOR_DEVICE,
                                  sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                                  USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, 0x67,
                                  0x12, 0, &busy, nullptr, 1, nullptr);
            control.Submit(*rig.lower);
            ASSERT_TRUE(control.Wait(100));
            EXPECT_EQ(control.status, STATUS_SUCCESS);
            EXPECT_NE(busy, 0xEE);
        }
        EXPECT_FALSE(read.Done());
        EXPECT_EQ(midiIn.Abort(), STATUS_SUCCESS);
        EXPECT_TRUE(read.Done());
    }
    rig.ExpectPoolClean();
}

}  // namespace default_pipe_queue
