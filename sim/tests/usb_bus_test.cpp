// URBs through the USB stand-in to simulated devices: control, bulk and
// isochronous round trips, time-outs, aborts, resets, unplugging and the
// device's request log.
#include <gtest/gtest.h>

#include <vector>

#include "shared/kz_device_ids.h"
#include "support/usb_rig.h"

namespace {

// The default request code for Vendor; the unknown-request case passes its own code in the last
// parameter.
constexpr UCHAR kVendor = 0x67;

// Builds a vendor control URB, submits it synchronously with timeoutMs and frees it. The USBD
// status and the moved length are copied out only when their pointers are given.
NTSTATUS Vendor(UsbLowerDevice& lower, USHORT value, USHORT index, bool in, UCHAR* data,
                ULONG length, USBD_STATUS* usbd = nullptr, ULONG* moved = nullptr,
                ULONG timeoutMs = 0, UCHAR request = kVendor) {
    PURB urb = lower.BuildVendorRequest(data, length, 0, request, value, in, index);
    const NTSTATUS status = lower.SubmitUrb(urb, timeoutMs);
    if (usbd != nullptr) {
        *usbd = urb->UrbHeader.Status;
    }
    // After completion, TransferBufferLength holds the bytes actually moved, not the requested
    // length.
    if (moved != nullptr) {
        *moved = urb->UrbControlVendorClassRequest.TransferBufferLength;
    }
    // Both outputs are read before this free, so callers never touch the URB itself.
    ExFreePool(urb);
    return status;
}

TEST(UsbBus, EnumeratesAndLogsTheStandardRequests) {
    UsbRig rig(KZ_PID_BRENLOW);
    USB_DEVICE_DESCRIPTOR descriptor{};
    ASSERT_EQ(rig.lower->GetDeviceDescriptor(&descriptor), STATUS_SUCCESS);
    EXPECT_EQ(descriptor.idVendor, KZ_USB_VENDOR_ID);
    EXPECT_EQ(descriptor.idProduct, KZ_PID_BRENLOW);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    // A second Configure call is refused instead of selecting again.
    EXPECT_EQ(rig.lower->Configure(), AC_ALREADY_CONFIGURED);

    PURB feature = static_cast<PURB>(ExAllocatePoolWithTag(
        NonPagedPool, sizeof(_URB_CONTROL_FEATURE_REQUEST), KzPoolTag("TsUb")));
    std::memset(feature, 0, sizeof(_URB_CONTROL_FEATURE_REQUEST));
    UsbBuildFeatureRequest(feature, URB_FUNCTION_SET_FEATURE_TO_DEVICE, USB_FEATURE_REMOTE_WAKEUP,
                           0, nullptr);
    // The set-feature request must follow the rig's selection in the log, which is why log.back()
    // is checked below.
    EXPECT_EQ(rig.lower->SubmitUrb(feature), STATUS_SUCCESS);
    ExFreePoolWithTag(feature, KzPoolTag("TsUb"));

    const auto log = rig.device->Log();
    using Kind = KzSimUsbRecord::Kind;
    // Six is the minimum: three descriptor reads, SetConfiguration, SetInterface and the feature
    // request.
    ASSERT_GE(log.size(), 6u);
    // Device descriptor, configuration header, whole configuration, then the selection.
    EXPECT_EQ(log[0].kind, Kind::Control);
    // 0x80 is a standard device-to-host request. Value 0x0100 asks for descriptor type 1 (device)
    // at index 0, and 18 is that descriptor's length.
    EXPECT_EQ(log[0].requestType, 0x80);
    EXPECT_EQ(log[0].request, USB_REQUEST_GET_DESCRIPTOR);
    EXPECT_EQ(log[0].value, 0x0100);
    EXPECT_EQ(log[0].length, 18);
    // Type 2 is the configuration descriptor: first its 9-byte header, which carries the total
    // length, then the full length.
    EXPECT_EQ(log[1].value, 0x0200);
    EXPECT_EQ(log[1].length, 9);
    EXPECT_EQ(log[2].value, 0x0200);
    EXPECT_GT(log[2].length, 9);
    EXPECT_EQ(log[3].kind, Kind::SetConfiguration);
    EXPECT_EQ(log[3].value, 1);
    EXPECT_EQ(log[4].kind, Kind::SetInterface);
    EXPECT_EQ(log[4].index, KZ_SIM_STREAM_INTERFACE);
    const auto& setFeature = log.back();
    // 0x00 is a standard host-to-device request to the device recipient.
    EXPECT_EQ(setFeature.requestType, 0x00);
    EXPECT_EQ(setFeature.request, USB_REQUEST_SET_FEATURE);
    EXPECT_EQ(setFeature.value, USB_FEATURE_REMOTE_WAKEUP);
    EXPECT_EQ(setFeature.index, 0);
    rig.ExpectPoolClean();
}

TEST(UsbBus, VendorRequestsReachTheDeviceMemory) {
    UsbRig rig(KZ_PID_CATRIXQE);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    // Clears the enumeration records, so VendorRequests below holds only this test's requests.
    rig.device->ClearLog();

    // Control 0x02 with value 2 (host to device, no data).
    EXPECT_EQ(Vendor(*rig.lower, 0x0201, 2, false, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->ControlValue(0x01, 0x02), 2);
    auto requests = rig.device->VendorRequests();
    ASSERT_EQ(requests.size(), 1u);
    // 0x40 is a vendor request from host to device.
    EXPECT_EQ(requests[0].requestType, 0x40);
    EXPECT_EQ(requests[0].value, 0x0201);
    EXPECT_EQ(requests[0].index, 2);
    EXPECT_EQ(requests[0].length, 0);

    // Firmware status: three bytes in.
    rig.device->SetFirmwareStatus(0x0A0B, 0x07);
    UCHAR status[3] = {};
    ULONG moved = 0;
    EXPECT_EQ(Vendor(*rig.lower, 0x0011, 0, true, status, 3, nullptr, &moved), STATUS_SUCCESS);
    EXPECT_EQ(moved, 3u);
    // 0x0A0B goes out low byte first, followed by 0x07.
    EXPECT_EQ(status[0], 0x0B);
    EXPECT_EQ(status[1], 0x0A);
    EXPECT_EQ(status[2], 0x07);

    // Memory write, busy poll, memory read, data fetch.
    UCHAR bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(Vendor(*rig.lower, 0x0022, 0x1234, false, bytes, 4), STATUS_SUCCESS);
    // Preset to 0xEE, so a match with KZ_SIM_DONE proves the byte was written.
    UCHAR busy = 0xEE;
    EXPECT_EQ(Vendor(*rig.lower, 0x0012, 0, true, &busy, 1), STATUS_SUCCESS);
    EXPECT_EQ(busy, KZ_SIM_DONE);
    EXPECT_EQ(rig.device->ReadMemory(0x1234, 4), std::vector<std::uint8_t>({1, 2, 3, 4}));
    EXPECT_EQ(Vendor(*rig.lower, 0x0421, 0x1234, false, nullptr, 0), STATUS_SUCCESS);
    UCHAR back[8] = {};
    EXPECT_EQ(Vendor(*rig.lower, 0x0013, 0, true, back, 4, nullptr, &moved), STATUS_SUCCESS);
    EXPECT_EQ(moved, 4u);
    EXPECT_EQ(std::vector<UCHAR>(back, back + 4), std::vector<UCHAR>({1, 2, 3, 4}));
    // The six requests in order: the first control, the status read, the write, the poll, 0x0421
    // and the fetch. So index 2 is the write and index 5 the fetch.
    requests = rig.device->VendorRequests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[2].requestType, 0x40);
    EXPECT_EQ(requests[2].data, std::vector<std::uint8_t>({1, 2, 3, 4}));
    // 0xC0 is a vendor request from device to host; the logged data is what was returned.
    EXPECT_EQ(requests[5].requestType, 0xC0);
    EXPECT_EQ(requests[5].data, std::vector<std::uint8_t>({1, 2, 3, 4}));

    // An unknown request stalls.
    USBD_STATUS usbd = 0;
    // Request code 0x66 replaces kVendor, and the stall appears both as the NTSTATUS and the USBD
    // status.
    EXPECT_EQ(Vendor(*rig.lower, 0x0001, 0, false, nullptr, 0, &usbd, nullptr, 0, 0x66),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(usbd, USBD_STATUS_STALL_PID);
    rig.ExpectPoolClean();
}

TEST(UsbBus, TimedSequenceBusyThenDoneOrFailed) {
    UsbRig rig(KZ_PID_CATRIXQE);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    // Busy for 2 s after the write: still busy 10 ms before, done once they have passed.
    rig.device->SetBusyTimeMs(2000);
    UCHAR byte = 9;
    ASSERT_EQ(Vendor(*rig.lower, 0x0022, 0x10, false, &byte, 1), STATUS_SUCCESS);
    UCHAR busy = 0;
    ASSERT_EQ(Vendor(*rig.lower, 0x0012, 0, true, &busy, 1), STATUS_SUCCESS);
    EXPECT_EQ(busy, KZ_SIM_BUSY);
    // 1988 ms of simulated time leaves the device short of its 2000 ms, as the next poll shows.
    KzRunForMs(1988);
    ASSERT_EQ(Vendor(*rig.lower, 0x0012, 0, true, &busy, 1), STATUS_SUCCESS);
    EXPECT_EQ(busy, KZ_SIM_BUSY);
    KzRunForMs(10);
    ASSERT_EQ(Vendor(*rig.lower, 0x0012, 0, true, &busy, 1), STATUS_SUCCESS);
    EXPECT_EQ(busy, KZ_SIM_DONE);

    // Busy time is reset to 0 so the failure result is read immediately.
    rig.device->SetBusyTimeMs(0);
    rig.device->SetSequenceFails(true);
    ASSERT_EQ(Vendor(*rig.lower, 0x0221, 0x10, false, nullptr, 0), STATUS_SUCCESS);
    ASSERT_EQ(Vendor(*rig.lower, 0x0012, 0, true, &busy, 1), STATUS_SUCCESS);
    EXPECT_EQ(busy, KZ_SIM_FAILED);
    // A write past the end of the memory fails without wrapping.
    UCHAR two[2] = {5, 6};
    rig.device->SetSequenceFails(false);
    ASSERT_EQ(Vendor(*rig.lower, 0x0022, 0xFFFF, false, two, 2), STATUS_SUCCESS);
    ASSERT_EQ(Vendor(*rig.lower, 0x0012, 0, true, &busy, 1), STATUS_SUCCESS);
    EXPECT_EQ(busy, KZ_SIM_FAILED);
    // Address 0 still holds 0, so the second byte written at 0xFFFF did not wrap to the start.
    EXPECT_EQ(rig.device->ReadMemory(0, 1), std::vector<std::uint8_t>({0}));
    rig.ExpectPoolClean();
}

TEST(UsbBus, SynchronousTimeOutCancelsTheUrb) {
    UsbRig rig(KZ_PID_BRENLOW);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    // The device drops every request from here, so only the time-out can end the submission.
    rig.device->SetNeverAnswers(true);
    USBD_STATUS usbd = 0;
    const LONGLONG before = KzClockNow();
    EXPECT_EQ(Vendor(*rig.lower, 0x0301, 0, false, nullptr, 0, &usbd, nullptr, 500),
              STATUS_TIMEOUT);
    const LONGLONG waited = KzClockNow() - before;
    // KzClockNow counts 100 ns units, so 500 * 10000 is 500 ms.
    EXPECT_GE(waited, 500 * 10000);
    EXPECT_LE(waited, 501 * 10000);  // the time-out, after the transfer's wait for its frame
    EXPECT_EQ(usbd, USBD_STATUS_CANCELED);
    // Endpoint 0 is the default pipe: the cancelled transfer no longer sits in the host's queue.
    EXPECT_EQ(rig.bus.Host().PendingTransfers(rig.device->PhysicalDevice(), 0), 0u);
    rig.device->SetNeverAnswers(false);
    EXPECT_EQ(Vendor(*rig.lower, 0x0301, 0, false, nullptr, 0, nullptr, nullptr, 500),
              STATUS_SUCCESS);
    // The single request counted is the second one, submitted after answering was turned back on.
    EXPECT_EQ(rig.device->VendorRequests().size(), 1u);  // the cancelled one never reached it
    rig.ExpectPoolClean();
}

TEST(UsbBus, BulkTransfersWithShortAndFullLengths) {
    UsbRig rig(KZ_PID_CATRIX_Z5);
    UsbPipe in;
    UsbPipe out;
    ASSERT_NO_FATAL_FAILURE(OpenBulkPipes(rig, in, out));
    ASSERT_TRUE(in.IsOpen());
    EXPECT_EQ(in.PipeType(), UsbdPipeTypeBulk);

    const std::vector<std::uint8_t> message = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7};
    rig.device->PushIn(KZ_SIM_EP_BULK_IN, message);
    UCHAR buffer[64] = {};
    // The last argument allows a short transfer here, unlike the one at 449.
    PURB urb = in.BuildTransfer(buffer, sizeof(buffer), true);
    EXPECT_EQ(in.SubmitUrb(urb), STATUS_SUCCESS);
    // A 10-byte answer in a 64-byte buffer is reported as 10 bytes moved.
    EXPECT_EQ(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, message.size());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + message.size()), message);
    ExFreePool(urb);

    // Without USBD_SHORT_TRANSFER_OK a short answer is an error.
    rig.device->PushIn(KZ_SIM_EP_BULK_IN, message);
    urb = in.BuildTransfer(buffer, sizeof(buffer), false);
    EXPECT_EQ(in.SubmitUrb(urb), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_ERROR_SHORT_TRANSFER);
    ExFreePool(urb);
    // 65 bytes is one more than the 64 given to OpenBulkPipes, so no URB is built.
    EXPECT_EQ(in.BuildTransfer(buffer, 65), nullptr);  // above the pipe's maximum

    UCHAR payload[20];
    for (int i = 0; i < 20; ++i) {
        // Fills 0, 3, 6 … 57, so each byte differs and order errors would show in the comparison.
        payload[i] = static_cast<UCHAR>(i * 3);
    }
    urb = out.BuildTransfer(payload, sizeof(payload));
    EXPECT_EQ(out.SubmitUrb(urb, 1000), STATUS_SUCCESS);
    ExFreePool(urb);
    EXPECT_EQ(rig.device->TakeOut(KZ_SIM_EP_BULK_OUT),
              std::vector<std::uint8_t>(payload, payload + sizeof(payload)));
    const auto log = rig.device->Log();
    // The OUT transfer is the last log record and carries all 20 bytes.
    EXPECT_EQ(log.back().kind, KzSimUsbRecord::Kind::TransferOut);
    EXPECT_EQ(log.back().endpoint, KZ_SIM_EP_BULK_OUT);
    EXPECT_EQ(log.back().data.size(), 20u);
    rig.ExpectPoolClean();
}

TEST(UsbBus, IsochronousPacketsCarryTheirOwnStatus) {
    UsbRig rig(KZ_PID_BRENLOW, 1);  // setting 1: 48000 Hz, 16 bits, 2 channels
    UsbPipe isoIn;
    UsbPipe isoOut;
    ASSERT_EQ(isoIn.Initialize(rig.lower.get(), KZ_SIM_EP_ISO_IN_A, 6048), STATUS_SUCCESS);
    ASSERT_EQ(isoOut.Initialize(rig.lower.get(), KZ_SIM_EP_ISO_OUT_A, 6048), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    // Confirms the rig selected setting 1 on interface 0 before any iso transfer.
    ASSERT_EQ(rig.device->AlternateSetting(0), 1);
    rig.device->UseTestSignal();
    {
        // Filled with 0xCC so that bytes the device did not write stand out.
        std::vector<UCHAR> buffer(4 * 512, 0xCC);
        AsyncUrb in(*rig.lower, GET_ISO_URB_SIZE(4));
        FillIsoUrb(in.urb, isoIn, buffer.data(), 4, 512);
        // The URB is asynchronous: submission returns STATUS_PENDING and Wait blocks on the
        // completion routine's event.
        EXPECT_EQ(in.Submit(*rig.lower), STATUS_PENDING);
        ASSERT_TRUE(in.Wait());
        EXPECT_EQ(in.status, STATUS_SUCCESS);
        EXPECT_EQ(in.irqlAtCompletion, DISPATCH_LEVEL);
        const auto& iso = in.urb->UrbIsochronousTransfer;
        EXPECT_EQ(iso.ErrorCount, 0u);
        for (ULONG i = 0; i < 4; ++i) {
            EXPECT_EQ(iso.IsoPacket[i].Status, USBD_STATUS_SUCCESS);
            // 48 frames of 4 bytes (16 bits × 2 channels) give 192 bytes per 1 ms packet.
            EXPECT_EQ(iso.IsoPacket[i].Length, 48u * 4);  // 48 frames a millisecond
        }
        // The test signal: frame 0 is 0, frame 12 (a quarter period of 1 kHz) is +0.5.
        auto sample = [&](ULONG frame) {
            // Reads the left channel of a frame as a little-endian int16 at byte frame * 4.
            return static_cast<std::int16_t>(buffer[frame * 4] | buffer[frame * 4 + 1] << 8);
        };
        EXPECT_EQ(sample(0), 0);
        // 16384 is half of 32768, the +0.5 the signal peaks at.
        EXPECT_EQ(sample(12), 16384);

        // OUT: the second packet is longer than the endpoint carries.
        std::vector<UCHAR> out(4 * 1100, 0x5A);
        AsyncUrb o(*rig.lower, GET_ISO_URB_SIZE(4));
        // The 192-byte layout is built first, then overridden: offsets spread to 1100 apart and
        // packet 1 lengthened to 1100.
        FillIsoUrb(o.urb, isoOut, out.data(), 4, 192);
        auto& oiso = o.urb->UrbIsochronousTransfer;
        oiso.TransferBufferLength = 4 * 1100;
        for (ULONG i = 0; i < 4; ++i) {
            oiso.IsoPacket[i].Offset = i * 1100;
        }
        oiso.IsoPacket[1].Length = 1100;
        EXPECT_EQ(o.Submit(*rig.lower), STATUS_PENDING);
        ASSERT_TRUE(o.Wait());
        // Only packet 1 fails; the other three packets each deliver 192 bytes.
        EXPECT_EQ(oiso.ErrorCount, 1u);
        EXPECT_EQ(oiso.IsoPacket[0].Status, USBD_STATUS_SUCCESS);
        EXPECT_EQ(oiso.IsoPacket[1].Status, USBD_STATUS_DATA_OVERRUN);
        EXPECT_EQ(oiso.IsoPacket[2].Status, USBD_STATUS_SUCCESS);
        // Taken into a vector, the sink's bytes go after what it held, and the sink is empty.
        std::vector<std::uint8_t> taken = {0x01};
        rig.device->TakeSink(&taken);
        // The one byte already held plus 3 × 192 = 576 sink bytes gives 577.
        ASSERT_EQ(taken.size(), 1u + 3u * 192);
        EXPECT_EQ(taken[0], 0x01);
        EXPECT_EQ(taken[1], 0x5A);
        EXPECT_TRUE(rig.device->TakeSink().empty());
        // The same transfer again: cleared, the sink forgets it; taken, it holds it once.
        for (const bool clear : {true, false}) {
            // The IRP is reused and the notification event cleared before each resubmit; a
            // still-signalled event would let Wait return at once.
            IoReuseIrp(o.irp, STATUS_SUCCESS);
            KeClearEvent(&o.done);
            EXPECT_EQ(o.Submit(*rig.lower), STATUS_PENDING);
            ASSERT_TRUE(o.Wait());
            if (clear) {
                rig.device->ClearSink();
            }
            // The first pass clears the sink before taking, which leaves 0; the second takes the
            // 576 bytes.
            EXPECT_EQ(rig.device->TakeSink().size(), clear ? 0u : 3u * 192) << clear;
        }
        // A sink turned off keeps nothing; the byte count goes on.
        rig.device->KeepSink(false);
        const std::uint64_t total = rig.device->SinkBytesTotal();
        IoReuseIrp(o.irp, STATUS_SUCCESS);
        KeClearEvent(&o.done);
        EXPECT_EQ(o.Submit(*rig.lower), STATUS_PENDING);
        ASSERT_TRUE(o.Wait());
        EXPECT_TRUE(rig.device->TakeSink().empty());
        // The total still grows by 576 while the sink keeps nothing.
        EXPECT_EQ(rig.device->SinkBytesTotal(), total + 3u * 192);  // the overrun never reached it

        // A stalled IN endpoint fails every packet: the URB reports it.
        rig.device->SetStall(KZ_SIM_EP_ISO_IN_A, true);
        // Rebuilt so that the packet lengths the earlier IN completion wrote (192 each) are reset.
        FillIsoUrb(in.urb, isoIn, buffer.data(), 4, 512);
        IoReuseIrp(in.irp, STATUS_SUCCESS);
        KeClearEvent(&in.done);
        EXPECT_EQ(in.Submit(*rig.lower), STATUS_PENDING);
        ASSERT_TRUE(in.Wait());
        EXPECT_EQ(in.urb->UrbHeader.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
        // iso still refers to in.urb, so it shows this failed transfer: all 4 packets count as
        // errors.
        EXPECT_EQ(iso.ErrorCount, 4u);
        EXPECT_EQ(iso.IsoPacket[3].Status, USBD_STATUS_STALL_PID);
        // Resetting the pipe clears the stall so the endpoint does not stay stalled.
        EXPECT_EQ(isoIn.Reset(), STATUS_SUCCESS);  // clears the stall
    }
    // The inner block ends first, so each AsyncUrb frees its IRP and URB before the pool check.
    rig.ExpectPoolClean();
}

// The device answers a transfer's packets a few dozen to a call: a long transfer's statuses are
// still each packet's own, in order, across the calls; a request failed past the first packet
// marks that packet alone, and one failed on the first fails the URB with the others untouched.
TEST(UsbBus, IsochronousPacketsKeepTheirOrderAcrossTheDevicesCalls) {
    UsbRig rig(KZ_PID_BRENLOW, 1);  // setting 1: 48000 Hz, 16 bits, 2 channels
    UsbPipe isoOut;
    ASSERT_EQ(isoOut.Initialize(rig.lower.get(), KZ_SIM_EP_ISO_OUT_A, 6048), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    {
        constexpr ULONG kPackets = 70;
        // 1100 is both the spacing and the overrun length, so an oversized packet still fits in
        // its own slot.
        constexpr ULONG kSpacing = 1100;  // room for a packet longer than the endpoint carries
        std::vector<UCHAR> out(kPackets * kSpacing, 0x5A);
        AsyncUrb o(*rig.lower, GET_ISO_URB_SIZE(kPackets));
        auto& iso = o.urb->UrbIsochronousTransfer;
        const auto fill = [&] {
            // FillIsoUrb writes 192-byte lengths and compact offsets; the lines below widen the
            // offsets and buffer length.
            FillIsoUrb(o.urb, isoOut, out.data(), kPackets, 192);
            iso.TransferBufferLength = kPackets * kSpacing;
            for (ULONG i = 0; i < kPackets; ++i) {
                iso.IsoPacket[i].Offset = i * kSpacing;
                iso.IsoPacket[i].Status = 0x0BADF00D;  // what nothing wrote over
            }
            // Overruns at the start, at a call's end and in the last call.
            for (const ULONG i : {0u, 31u, 64u}) {
                // These three packets are given 1100 bytes each; every other packet keeps 192.
                iso.IsoPacket[i].Length = kSpacing;
            }
            // Reset on every fill, because the same IRP and event serve each pass.
            IoReuseIrp(o.irp, STATUS_SUCCESS);
            KeClearEvent(&o.done);
        };
        struct Expected {
            ULONG missed;  // packets the device misses first
            ULONG failed;  // then requests it fails
        };
        // Three cases: one failed request at the start, 40 missed packets crossing the overrun at
        // 31, and 33 missed plus 2 failed.
        for (const Expected e : {Expected{0, 1}, Expected{40, 0}, Expected{33, 2}}) {
            fill();
            rig.device->MissNextIsochPackets(KZ_SIM_EP_ISO_OUT_A, e.missed);
            rig.device->FailNextIrps(KZ_SIM_EP_ISO_OUT_A, e.failed, STATUS_IO_DEVICE_ERROR);
            const std::uint64_t before = rig.device->IsochPacketsOut();
            EXPECT_EQ(o.Submit(*rig.lower), STATUS_PENDING);
            ASSERT_TRUE(o.Wait());
            ULONG reached = 0;  // packets the device was asked for so far
            ULONG errors = 0;
            for (ULONG i = 0; i < kPackets; ++i) {
                USBD_STATUS expected = USBD_STATUS_SUCCESS;
                if (i == 0 || i == 31 || i == 64) {
                    expected = USBD_STATUS_DATA_OVERRUN;
                } else if (reached++ < e.missed + e.failed) {
                    expected = USBD_STATUS_NOT_ACCESSED;
                }
                errors += expected != USBD_STATUS_SUCCESS ? 1 : 0;
                EXPECT_EQ(iso.IsoPacket[i].Status, expected) << "packet " << i;
            }
            EXPECT_EQ(iso.ErrorCount, errors);
            // Only packets the device neither missed nor failed, and that did not overrun, count
            // as sent.
            EXPECT_EQ(rig.device->IsochPacketsOut() - before, kPackets - 3 - e.missed - e.failed);
        }
        // The first packet, within the endpoint's size, fails the request: the URB fails as a
        // whole and no other packet reaches the device or has its status written.
        fill();
        // Packet 0 is put back within size, so the request failed first is the URB's first packet.
        iso.IsoPacket[0].Length = 192;
        rig.device->FailNextIrps(KZ_SIM_EP_ISO_OUT_A, 1, STATUS_IO_DEVICE_ERROR);
        const std::uint64_t before = rig.device->IsochPacketsOut();
        EXPECT_EQ(o.Submit(*rig.lower), STATUS_PENDING);
        ASSERT_TRUE(o.Wait());
        EXPECT_EQ(o.status, STATUS_IO_DEVICE_ERROR);
        // Every one of the 70 packets counts as an error even though no status was written.
        EXPECT_EQ(iso.ErrorCount, kPackets);
        EXPECT_EQ(rig.device->IsochPacketsOut(), before);
        for (ULONG i = 0; i < kPackets; ++i) {
            EXPECT_EQ(iso.IsoPacket[i].Status, 0x0BADF00Du) << "packet " << i;
        }
    }
    rig.ExpectPoolClean();
}

TEST(UsbBus, AbortCompletesEveryPendingUrbBeforeItReturns) {
    UsbRig rig(KZ_PID_CATRIXQE_LIVE);
    UsbPipe midiIn;
    UsbPipe isoIn;
    ASSERT_EQ(midiIn.Initialize(rig.lower.get(), KZ_SIM_EP_MIDI_IN, 16), STATUS_SUCCESS);
    ASSERT_EQ(isoIn.Initialize(rig.lower.get(), KZ_SIM_EP_ISO_IN_A, 6048), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    {
        UCHAR buffers[2][16];
        AsyncUrb reads[2] = {AsyncUrb(*rig.lower, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)),
                             AsyncUrb(*rig.lower, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER))};
        for (int i = 0; i < 2; ++i) {
            UsbBuildInterruptOrBulkTransferRequest(
                reads[i].urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), midiIn.Handle(), buffers[i],
                nullptr, 16, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
            EXPECT_EQ(reads[i].Submit(*rig.lower), STATUS_PENDING);
        }
        // 1000 packets at one a millisecond take a second, so the URB is still pending when the
        // aborts run.
        std::vector<UCHAR> audio(1000 * 512);  // a second of frames: pending at the abort
        AsyncUrb iso(*rig.lower, GET_ISO_URB_SIZE(1000));
        FillIsoUrb(iso.urb, isoIn, audio.data(), 1000, 512);
        EXPECT_EQ(iso.Submit(*rig.lower), STATUS_PENDING);
        PDEVICE_OBJECT pdo = rig.device->PhysicalDevice();
        // Only the two MIDI reads are queued on this endpoint; the iso URB is on its own.
        EXPECT_EQ(rig.bus.Host().PendingTransfers(pdo, KZ_SIM_EP_MIDI_IN), 2u);

        EXPECT_EQ(midiIn.Abort(), STATUS_SUCCESS);
        for (auto& read : reads) {
            // Done() checks the event without waiting, so a true result proves completion happened
            // inside Abort.
            EXPECT_TRUE(read.Done());  // no waiting: complete before Abort returned
            EXPECT_EQ(read.status, STATUS_CANCELLED);
            EXPECT_EQ(read.urb->UrbHeader.Status, USBD_STATUS_CANCELED);
        }
        EXPECT_FALSE(iso.Done());  // another pipe: untouched
        // Aborting the iso pipe is needed to complete its URB before the block's AsyncUrbs are
        // destroyed.
        EXPECT_EQ(isoIn.Abort(), STATUS_SUCCESS);
        EXPECT_TRUE(iso.Done());
        EXPECT_EQ(iso.status, STATUS_CANCELLED);
        EXPECT_EQ(iso.urb->UrbIsochronousTransfer.IsoPacket[0].Status, USBD_STATUS_CANCELED);

        // Bytes pushed after the abort wait for the next read.
        const std::uint8_t note[3] = {0x90, 60, 100};
        // Pushed with no read pending, the bytes stay queued until the synchronous read below
        // takes them.
        rig.device->PushIn(KZ_SIM_EP_MIDI_IN, note);
        PURB urb = midiIn.BuildTransfer(buffers[0], 16);
        EXPECT_EQ(midiIn.SubmitUrb(urb), STATUS_SUCCESS);
        // Three bytes are moved, the length of the note pushed after the abort.
        EXPECT_EQ(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
        ExFreePool(urb);
    }
    rig.ExpectPoolClean();
}

// The bus keeps the records of completed requests for the next ones: reads pending together
// after an abort, two of them in the records the aborted reads left, each complete once, in
// order, with their own bytes.
TEST(UsbBus, ReadsPendingTogetherAfterAnAbortCompleteAsTheirOwn) {
    UsbRig rig(KZ_PID_CATRIXQE_LIVE);
    UsbPipe midiIn;
    ASSERT_EQ(midiIn.Initialize(rig.lower.get(), KZ_SIM_EP_MIDI_IN, 16), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    PDEVICE_OBJECT pdo = rig.device->PhysicalDevice();
    {
        constexpr ULONG kSize = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
        UCHAR buffers[5][16] = {};
        AsyncUrb reads[5] = {AsyncUrb(*rig.lower, kSize), AsyncUrb(*rig.lower, kSize),
                             AsyncUrb(*rig.lower, kSize), AsyncUrb(*rig.lower, kSize),
                             AsyncUrb(*rig.lower, kSize)};
        for (int i = 0; i < 5; ++i) {
            UsbBuildInterruptOrBulkTransferRequest(
                reads[i].urb, kSize, midiIn.Handle(), buffers[i], nullptr, 16,
                USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
        }
        for (int i = 0; i < 2; ++i) {
            // The first two reads are submitted only to be aborted, which leaves their records
            // with the bus.
            EXPECT_EQ(reads[i].Submit(*rig.lower), STATUS_PENDING);
        }
        EXPECT_EQ(midiIn.Abort(), STATUS_SUCCESS);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(reads[i].status, STATUS_CANCELLED);
        }
        for (int i = 2; i < 5; ++i) {
            EXPECT_EQ(reads[i].Submit(*rig.lower), STATUS_PENDING);
        }
        // Exactly three are pending: the two aborted reads are not counted again.
        EXPECT_EQ(rig.bus.Host().PendingTransfers(pdo, KZ_SIM_EP_MIDI_IN), 3u);
        for (int i = 2; i < 5; ++i) {
            // Byte 1 of each note is 60 + i, which is how the buffer check ties each note to its
            // own read.
            const std::uint8_t note[3] = {0x90, static_cast<std::uint8_t>(60 + i), 100};
            rig.device->PushIn(KZ_SIM_EP_MIDI_IN, note);
            ASSERT_TRUE(reads[i].Wait());
            EXPECT_EQ(reads[i].status, STATUS_SUCCESS);
            EXPECT_EQ(reads[i].urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
            EXPECT_EQ(buffers[i][1], 60 + i);
            // Each push completes only the oldest pending read, so every later read stays
            // incomplete.
            for (int later = i + 1; later < 5; ++later) {
                EXPECT_FALSE(reads[later].Done()) << later;
            }
        }
        // After three pushes, nothing remains queued on the MIDI endpoint.
        EXPECT_EQ(rig.bus.Host().PendingTransfers(pdo, KZ_SIM_EP_MIDI_IN), 0u);
    }
    rig.ExpectPoolClean();
}

TEST(UsbBus, UnplugMidTransferCancelsAndLaterUrbsFail) {
    UsbRig rig(KZ_PID_CATRIXQE);
    UsbPipe midiIn;
    UsbPipe isoOut;
    ASSERT_EQ(midiIn.Initialize(rig.lower.get(), KZ_SIM_EP_MIDI_IN, 32), STATUS_SUCCESS);
    ASSERT_EQ(isoOut.Initialize(rig.lower.get(), KZ_SIM_EP_ISO_OUT_A, 6048), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    {
        UCHAR buffer[32];
        AsyncUrb read(*rig.lower, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
        FillBulkInUrb(read.urb, midiIn, buffer, 32);
        EXPECT_EQ(read.Submit(*rig.lower), STATUS_PENDING);
        // 1000 packets of 240 bytes, long enough to be in flight when the unplug happens.
        std::vector<UCHAR> audio(1000 * 240);
        AsyncUrb iso(*rig.lower, GET_ISO_URB_SIZE(1000));
        FillIsoUrb(iso.urb, isoOut, audio.data(), 1000, 240);
        EXPECT_EQ(iso.Submit(*rig.lower), STATUS_PENDING);

        rig.device->Unplug();
        // Unplug completes both pending URBs before it returns, so Done() is true without waiting.
        EXPECT_TRUE(read.Done());
        EXPECT_EQ(read.status, STATUS_CANCELLED);
        EXPECT_TRUE(iso.Done());
        EXPECT_EQ(iso.status, STATUS_CANCELLED);

        USB_DEVICE_DESCRIPTOR descriptor;
        EXPECT_EQ(rig.lower->GetDeviceDescriptor(&descriptor), STATUS_DEVICE_NOT_CONNECTED);
        PURB urb = midiIn.BuildTransfer(buffer, 32);
        EXPECT_EQ(midiIn.SubmitUrb(urb), STATUS_DEVICE_NOT_CONNECTED);
        // After the unplug, a new transfer fails at once with device-gone status instead of
        // pending.
        EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
        ExFreePool(urb);
    }
    rig.ExpectPoolClean();
}

TEST(UsbBus, InjectedFaults) {
    UsbRig rig(KZ_PID_CATRIXQE);
    UsbPipe midiOut;
    ASSERT_EQ(midiOut.Initialize(rig.lower.get(), KZ_SIM_EP_MIDI_OUT, 32), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    UCHAR bytes[3] = {0xB0, 7, 100};

    // A stalled pipe fails until it is reset.
    rig.device->SetStall(KZ_SIM_EP_MIDI_OUT, true);
    PURB urb = midiOut.BuildTransfer(bytes, 3);
    EXPECT_EQ(midiOut.SubmitUrb(urb, 1000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_STALL_PID);
    EXPECT_EQ(midiOut.Reset(), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->Log().back().kind, KzSimUsbRecord::Kind::ResetEndpoint);
    // The same URB is resubmitted after the reset, so the success comes from the reset alone.
    EXPECT_EQ(midiOut.SubmitUrb(urb, 1000), STATUS_SUCCESS);

    // A failed IRP, once.
    rig.device->FailNextIrps(KZ_SIM_EP_MIDI_OUT, 1, STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(midiOut.SubmitUrb(urb, 1000), STATUS_IO_DEVICE_ERROR);
    // The injected failure counts down to zero after one IRP, so the next identical submit
    // succeeds.
    EXPECT_EQ(midiOut.SubmitUrb(urb, 1000), STATUS_SUCCESS);
    ExFreePool(urb);
    // The default pipe too.
    rig.device->FailNextIrps(0, 1, STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(Vendor(*rig.lower, 0x0301, 0, false, nullptr, 0), STATUS_IO_DEVICE_ERROR);
    rig.ExpectPoolClean();
}

TEST(UsbBusDeathTest, SynchronousSubmissionAtDispatchLevelIsABugCheck) {
    // The block runs in a death-test child: the raised IRQL affects only that process, which must
    // die with a message matching "IRQL".
    EXPECT_DEATH(
        {
            UsbLowerDevice lower;
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            URB urb{};
            lower.SubmitUrb(&urb, 100);
        },
        "IRQL");
}

}  // namespace
