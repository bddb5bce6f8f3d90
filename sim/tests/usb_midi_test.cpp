// The simulated devices' MIDI pipes: which endpoints carry MIDI on each
// pipe layout, and IN transfers paced one packet at a time.
#include <gtest/gtest.h>

#include "shared/kz_device_ids.h"
#include "sim/tests/support/usb_rig.h"
#include "sim/usb/sim_usb_midi.h"

namespace {

// Each row gives the MIDI IN and OUT endpoints a model reports and the maximum packet of its MIDI
// IN endpoint. The last row expects 0 for both endpoints and 0 as the packet size of endpoint 0.
TEST(UsbMidi, EachLayoutCarriesMidiOnItsOwnPipes) {
    struct Row {
        std::uint16_t productId;
        std::uint8_t in;
        std::uint8_t out;
        std::uint32_t packet;
    };
    for (const Row& row : {Row{KZ_PID_CATRIXQE, 0x84, 0x03, 32}, Row{KZ_PID_W51_1, 0x84, 0x03, 8},
                           Row{KZ_PID_CATRIXQE_LIVE, 0x84, 0x03, 16},
                           Row{KZ_PID_CATRIX_Z5, 0x81, 0x01, 512}, Row{KZ_PID_BRENLOW, 0, 0, 0}}) {
        const KzSimUsbModel& model = *KzSimFindModel(row.productId);
        EXPECT_EQ(row.in, KzSimMidiInEndpoint(model)) << model.name;
        EXPECT_EQ(row.out, KzSimMidiOutEndpoint(model)) << model.name;
        EXPECT_EQ(row.packet, KzSimMaxPacket(model, row.in)) << model.name;
    }
}

// 20 bytes are fed and read with 32-byte transfers. They come back as 8, 8 and 4 bytes, because
// each transfer returns at most one 8-byte MIDI packet even when the buffer has room for more.
TEST(UsbMidi, MidiInputArrivesOnePacketATransfer) {
    UsbRig rig(KZ_PID_W51_1);  // MIDI packets of 8 bytes
    UsbPipe in;
    ASSERT_EQ(in.Initialize(rig.lower.get(), KZ_SIM_EP_MIDI_IN, 32), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    std::vector<std::uint8_t> fed(20);
    for (std::size_t i = 0; i < fed.size(); ++i) {
        fed[i] = static_cast<std::uint8_t>(i);
    }
    KzSimFeedMidiIn(*rig.device, fed);
    std::vector<std::uint8_t> received;
    for (ULONG expected : {8u, 8u, 4u}) {
        UCHAR buffer[32] = {};
        PURB urb = in.BuildTransfer(buffer, sizeof(buffer), true);
        ASSERT_EQ(in.SubmitUrb(urb), STATUS_SUCCESS);
        EXPECT_EQ(expected, urb->UrbBulkOrInterruptTransfer.TransferBufferLength);
        received.insert(received.end(), buffer,
                        buffer + urb->UrbBulkOrInterruptTransfer.TransferBufferLength);
        // Each URB is freed in its round so the pool check at the end finds nothing left.
        ExFreePool(urb);
    }
    // Joining the pieces must give back the fed bytes in their order.
    EXPECT_EQ(fed, received);
    rig.ExpectPoolClean();
}

}  // namespace
