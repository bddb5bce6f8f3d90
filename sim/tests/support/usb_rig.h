// A simulated device on its own bus with the kit's lower device pointed at
// it, plus the helpers the USB tests share: URBs on the tests' own IRPs and
// the pool check at the end of a test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/kernel/kernel.h"
#include "platform/kernel/machine_wait.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usb_pipe.h"
#include "sim/usb/sim_usb_bus.h"
#include "sim/usb/sim_usb_models.h"

struct UsbRig {
    explicit UsbRig(std::uint16_t productId, int streamSetting = -1) {
        device = bus.Plug(productId);
        EXPECT_NE(device, nullptr);
        mark = KzPoolMark();
        lower = std::make_unique<UsbLowerDevice>();
        stream = std::make_unique<UsbInterface>();
        EXPECT_EQ(lower->Initialize(device->PhysicalDevice()), STATUS_SUCCESS);
        const auto setting = static_cast<UCHAR>(
            streamSetting >= 0 ? streamSetting : device->Model().streamAltSetting);
        EXPECT_EQ(stream->Initialize(lower.get(), KZ_SIM_STREAM_INTERFACE, setting),
                  STATUS_SUCCESS);
    }
    // The test's pipes are gone by now (declared after the rig): everything
    // the kit allocated is back once the lower device is destroyed.
    ~UsbRig() {
        stream.reset();
        lower.reset();
        EXPECT_EQ(KzPoolLeakReport(mark), "");
    }

    void ExpectPoolClean() {
        lower->ReleaseConfiguration();
        KzVerifierAssertPassiveAndUnlocked("end of a USB test");
    }

    KzSimUsbBus bus;
    KzSimUsbDevice* device = nullptr;
    ULONGLONG mark = 0;
    std::unique_ptr<UsbLowerDevice> lower;
    std::unique_ptr<UsbInterface> stream;
};

// A URB in flight on a test's own IRP: the completion routine keeps the IRP
// (STATUS_MORE_PROCESSING_REQUIRED) and signals `done`.
struct AsyncUrb {
    explicit AsyncUrb(UsbLowerDevice& lower, ULONG urbSize) : size(urbSize) {
        urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, KzPoolTag("TsUb")));
        std::memset(urb, 0, size);
        irp = IoAllocateIrp(lower.StackRequirement(), FALSE);
        KeInitializeEvent(&done, NotificationEvent, FALSE);
    }
    ~AsyncUrb() {
        IoFreeIrp(irp);
        ExFreePoolWithTag(urb, KzPoolTag("TsUb"));
    }
    NTSTATUS Submit(UsbLowerDevice& lower) {
        completedAt = -1;
        return lower.SubmitUrb(irp, urb, &AsyncUrb::Completed, this);
    }
    bool Done() const { return KeReadStateEvent(const_cast<PKEVENT>(&done)) != 0; }
    bool Wait(LONGLONG ms = 10000) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(ms);
        return KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) ==
               STATUS_SUCCESS;
    }
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
        auto* self = static_cast<AsyncUrb*>(context);
        self->irqlAtCompletion = KeGetCurrentIrql();
        self->completedAt = KzClockNow();
        self->status = irp->IoStatus.Status;
        KeSetEvent(&self->done, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    ULONG size;
    PURB urb;
    PIRP irp;
    KEVENT done;
    NTSTATUS status = STATUS_PENDING;
    KIRQL irqlAtCompletion = 0;
    LONGLONG completedAt = -1;
};

// Fills a bulk or interrupt IN read of up to `length` bytes into `buffer` on `pipe` (a short
// read is fine).
inline void FillBulkInUrb(PURB urb, const UsbPipe& pipe, UCHAR* buffer, ULONG length) {
    UsbBuildInterruptOrBulkTransferRequest(
        urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe.Handle(), buffer, nullptr, length,
        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
}

// Fills an isochronous URB on `pipe`: `packets` packets of `packetBytes`
// each (OUT packets carry that many bytes).
inline void FillIsoUrb(PURB urb, const UsbPipe& pipe, UCHAR* buffer, ULONG packets,
                       ULONG packetBytes, bool asap = true, ULONG startFrame = 0) {
    auto& iso = urb->UrbIsochronousTransfer;
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(packets));
    iso.PipeHandle = pipe.Handle();
    iso.TransferFlags = (pipe.IsIn() ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0) |
                        (asap ? USBD_START_ISO_TRANSFER_ASAP : 0);
    iso.TransferBuffer = buffer;
    iso.TransferBufferLength = packets * packetBytes;
    iso.StartFrame = startFrame;
    iso.NumberOfPackets = packets;
    for (ULONG i = 0; i < packets; ++i) {
        iso.IsoPacket[i].Offset = i * packetBytes;
        iso.IsoPacket[i].Length = pipe.IsIn() ? 0 : packetBytes;
    }
}

// Opens `in` and `out` on the device's bulk endpoints (64 bytes a transfer at most) and selects
// the configuration; call through ASSERT_NO_FATAL_FAILURE.
inline void OpenBulkPipes(UsbRig& rig, UsbPipe& in, UsbPipe& out) {
    ASSERT_EQ(in.Initialize(rig.lower.get(), KZ_SIM_EP_BULK_IN, 64), STATUS_SUCCESS);
    ASSERT_EQ(out.Initialize(rig.lower.get(), KZ_SIM_EP_BULK_OUT, 64), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
}
