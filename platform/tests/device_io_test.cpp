// Named devices, symbolic links and opening by name; synchronous
// METHOD_BUFFERED device-control requests from kernel mode (LowerDeviceRef),
// as the driver sends them to the device proxy; unit-numbered names.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/io/irp.h"
#include "platform/kernel/irql.h"
#include "platform/kit/lower_device_ref.h"
#include "platform/kit/unit_name.h"
#include "platform/tests/support/io_fixture.h"

namespace {

constexpr ULONG kIoctlEcho = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x80E, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlBoast =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x80F, METHOD_BUFFERED, FILE_ANY_ACCESS);

std::vector<UCHAR> g_majors;  // file requests the device saw
ULONG g_seenInput = 0;

NTSTATUS NoteFileRequest(PDEVICE_OBJECT, PIRP irp) {
    g_majors.push_back(IoGetCurrentIrpStackLocation(irp)->MajorFunction);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Echo: reads a u32 from the system buffer and writes back 8 bytes {value, ~value}.
// Boast: reports more output than the caller's buffer holds.
NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* buffer = static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer);
    NTSTATUS status = STATUS_SUCCESS;
    if (stack->Parameters.DeviceIoControl.IoControlCode == kIoctlEcho &&
        stack->Parameters.DeviceIoControl.InputBufferLength == 4 &&
        stack->Parameters.DeviceIoControl.OutputBufferLength >= 8) {
        g_seenInput = buffer[0];
        buffer[1] = ~buffer[0];
        irp->IoStatus.Information = 8;
    } else if (stack->Parameters.DeviceIoControl.IoControlCode == kIoctlBoast) {
        irp->IoStatus.Information = 4096;
    } else {
        status = STATUS_INVALID_PARAMETER;
        irp->IoStatus.Information = 0;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

class DeviceIoTest : public IoFixture {
  protected:
    void SetUp() override {
        IoFixture::SetUp();
        g_majors.clear();
        driver_->MajorFunction[IRP_MJ_CREATE] = NoteFileRequest;
        driver_->MajorFunction[IRP_MJ_CLEANUP] = NoteFileRequest;
        driver_->MajorFunction[IRP_MJ_CLOSE] = NoteFileRequest;
        driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
        device_ = CreateDevice(u"\\Device\\KzTestDevice0");
        UNICODE_STRING link;
        UNICODE_STRING target;
        RtlInitUnicodeString(&link, u"\\DosDevices\\KZTEST0");
        RtlInitUnicodeString(&target, u"\\Device\\KzTestDevice0");
        ASSERT_EQ(STATUS_SUCCESS, IoCreateSymbolicLink(&link, &target));
    }

    PDEVICE_OBJECT device_ = nullptr;
};

TEST_F(DeviceIoTest, SynchronousIoctlThroughTheSymbolicLink) {
    UNICODE_STRING name;
    ASSERT_EQ(STATUS_SUCCESS, MakeUnitName(u"\\DosDevices\\KzTest", 0, &name));
    EXPECT_EQ(u"\\DosDevices\\KzTest0", KzToU16(&name));
    {
        LowerDeviceRef ref;
        ASSERT_EQ(STATUS_SUCCESS, ref.Open(&name));  // names compare case-insensitively
        EXPECT_EQ(device_, ref.Device());
        EXPECT_EQ(std::vector<UCHAR>{IRP_MJ_CREATE}, g_majors);

        // In and out share one 8-byte local, as the proxy registration does.
        ULONG io[2] = {0x00100002, 0};
        ULONG_PTR information = 0;
        EXPECT_EQ(STATUS_SUCCESS, ref.DeviceIoControl(kIoctlEcho, io, 4, io, 8, &information));
        EXPECT_EQ(8u, information);
        EXPECT_EQ(0x00100002u, g_seenInput);
        EXPECT_EQ(~0x00100002u, io[1]);

        // A failing request leaves the output alone.
        ULONG untouched[2] = {1, 2};
        EXPECT_EQ(STATUS_INVALID_PARAMETER,
                  ref.DeviceIoControl(kIoctlEcho, untouched, 3, untouched, 8, &information));
        EXPECT_EQ(2u, untouched[1]);
    }
    // Releasing the reference closes the file: cleanup, then close.
    EXPECT_EQ((std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}), g_majors);
    FreeUnitName(&name);
    EXPECT_EQ(nullptr, name.Buffer);
}

TEST_F(DeviceIoTest, OutputCopyNeverPassesTheCallersBuffer) {
    // The driver reports 4096 bytes for a 4-byte buffer: only 4 are copied back.
    LowerDeviceRef ref;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\??\\KzTest0");
    ASSERT_EQ(STATUS_SUCCESS, ref.Open(&name));
    struct {
        ULONG out;
        ULONG guard;
    } buffer = {0, 0xCAFEF00D};
    EXPECT_EQ(STATUS_SUCCESS, ref.DeviceIoControl(kIoctlBoast, nullptr, 0, &buffer.out, 4));
    EXPECT_EQ(0xCAFEF00Du, buffer.guard);
}

TEST_F(DeviceIoTest, OpeningMissingOrRemovedNamesFails) {
    LowerDeviceRef ref;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\DosDevices\\PCI860");
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, ref.Open(&name));
    EXPECT_FALSE(ref.IsOpen());
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, ref.DeviceIoControl(kIoctlEcho, nullptr, 0, nullptr, 0));

    RtlInitUnicodeString(&name, u"\\DosDevices\\KZTEST0");
    ASSERT_EQ(STATUS_SUCCESS, IoDeleteSymbolicLink(&name));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, ref.Open(&name));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, IoDeleteSymbolicLink(&name));
}

TEST_F(DeviceIoTest, NameCollisionsAreRefused) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\KZTESTDEVICE0");
    PDEVICE_OBJECT second = nullptr;
    EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION,
              IoCreateDevice(driver_, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &second));
    EXPECT_EQ(nullptr, second);
}

TEST_F(DeviceIoTest, DeletedDeviceLivesWhileAFileIsOpen) {
    LowerDeviceRef ref;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\KzTestDevice0");
    ASSERT_EQ(STATUS_SUCCESS, ref.Open(&name));
    IoDeleteDevice(device_);
    EXPECT_EQ(nullptr, driver_->DeviceObject);
    // The name is gone; the object is still reachable through the open file.
    LowerDeviceRef other;
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, other.Open(&name));
    EXPECT_EQ(1, ref.Device()->ObjectReferenceCount());  // only the file's reference is left
    ref.Close();  // the last reference frees it (the fixture checks the pool)
}

TEST_F(DeviceIoTest, DeviceExtensionIsZeroFilled) {
    PDEVICE_OBJECT device = CreateDevice(nullptr, 100);
    ASSERT_NE(nullptr, device);
    std::vector<unsigned char> zero(100, 0);
    EXPECT_EQ(0, std::memcmp(zero.data(), device->DeviceExtension, 100));
}

TEST_F(DeviceIoTest, SynchronousRequestAtDispatchLevelIsABugCheck) {
    LowerDeviceRef ref;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\DosDevices\\KzTest0");
    ASSERT_EQ(STATUS_SUCCESS, ref.Open(&name));
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            ref.DeviceIoControl(kIoctlEcho, nullptr, 0, nullptr, 0);
        },
        "IRQL");
}

}  // namespace
