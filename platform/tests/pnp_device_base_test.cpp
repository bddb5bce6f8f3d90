// The kit's Plug and Play device: order of the device's operations against
// the lower device, passing down, and the IRP count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kit/pnp_device_base.h"
#include "platform/tests/support/io_fixture.h"

namespace {

// The order of operations as seen from both devices: "start", "stop" and "gone" come from
// TestDevice, and "lower N" comes from the bottom device, where N is the minor function.
std::vector<std::string> g_events;
PDEVICE_OBJECT g_bottom = nullptr;

class TestDevice : public PnpDeviceBase {
  public:
    // Lets a test make OnStartDevice fail and see that status become the request's.
    NTSTATUS startStatus = STATUS_SUCCESS;
    NTSTATUS OnStartDevice(PIRP) override {
        g_events.push_back("start");
        return startStatus;
    }
    NTSTATUS OnStopDevice(PIRP) override {
        g_events.push_back("stop");
        return STATUS_SUCCESS;
    }
    NTSTATUS OnDeviceGone(PIRP) override {
        g_events.push_back("gone");
        return STATUS_SUCCESS;
    }
};
// These are globals because Dispatch is a plain function pointer and can reach the device under
// test only through them.
TestDevice* g_device = nullptr;

// One driver serves both devices: the bottom one answers, the top one is the kit's.
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // IRPs sent to the top device go to the kit's handlers by major function. Only the bottom
    // device records and completes the IRP itself.
    if (device != g_bottom) {
        return stack->MajorFunction == IRP_MJ_PNP ? g_device->DispatchPnp(irp)
                                                  : g_device->DispatchPower(irp);
    }
    g_events.push_back("lower " + std::to_string(stack->MinorFunction));
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

class PnpDeviceBaseTest : public IoFixture {
  protected:
    void SetUp() override {
        IoFixture::SetUp();
        g_events.clear();
        g_device = &device_;
        driver_->MajorFunction[IRP_MJ_PNP] = Dispatch;
        driver_->MajorFunction[IRP_MJ_POWER] = Dispatch;
        g_bottom = CreateDevice(nullptr);
        top_ = CreateDevice(nullptr);
        // A null lower device is refused before the real setup is done.
        ASSERT_EQ(STATUS_INVALID_PARAMETER, device_.SetupDevice(nullptr));
        ASSERT_EQ(STATUS_SUCCESS,
                  device_.SetupDevice(g_bottom, IoAttachDeviceToDeviceStack(top_, g_bottom)));
    }

    NTSTATUS Send(UCHAR major, UCHAR minor) {
        // The IRP is sized by the top device's StackSize so it has a stack location left when it
        // is passed down to the bottom device.
        PIRP irp = IoAllocateIrp(top_->StackSize, FALSE);
        // A request that no one completes with a status of its own would return
        // STATUS_NOT_SUPPORTED.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        IoGetNextIrpStackLocation(irp)->MajorFunction = major;
        IoGetNextIrpStackLocation(irp)->MinorFunction = minor;
        const NTSTATUS status = KzIoCallDriverAndWait(top_, irp);
        IoFreeIrp(irp);
        // Every request must leave the kit's outstanding-IRP count back at zero, whether it
        // succeeded or failed.
        EXPECT_EQ(0, device_.OutstandingIrps());
        return status;
    }

    TestDevice device_;
    PDEVICE_OBJECT top_ = nullptr;
};

TEST_F(PnpDeviceBaseTest, StartRunsAfterTheLowerDeviceStarted) {
    EXPECT_EQ(STATUS_SUCCESS, Send(IRP_MJ_PNP, IRP_MN_START_DEVICE));
    // Minor 0 is start: the bottom device handles it first, and OnStartDevice runs only after the
    // request comes back up.
    EXPECT_EQ((std::vector<std::string>{"lower 0", "start"}), g_events);
}

TEST_F(PnpDeviceBaseTest, FailedStartIsTheRequestsStatus) {
    device_.startStatus = STATUS_IO_DEVICE_ERROR;
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, Send(IRP_MJ_PNP, IRP_MN_START_DEVICE));
}

TEST_F(PnpDeviceBaseTest, StopAndRemoveRunBeforePassingDown) {
    EXPECT_EQ(STATUS_SUCCESS, Send(IRP_MJ_PNP, IRP_MN_STOP_DEVICE));
    EXPECT_EQ(STATUS_SUCCESS, Send(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE));
    EXPECT_EQ(STATUS_SUCCESS, Send(IRP_MJ_PNP, IRP_MN_QUERY_INTERFACE));
    EXPECT_EQ(STATUS_SUCCESS, Send(IRP_MJ_POWER, IRP_MN_SET_POWER));
    // Traced: stop (4) runs "stop" then passes down; remove (2) runs "gone" then passes down;
    // query interface (8) only passes down; the power request's minor 2 passes straight down.
    EXPECT_EQ(
        (std::vector<std::string>{"stop", "lower 4", "gone", "lower 2", "lower 8", "lower 2"}),
        g_events);
}

}  // namespace
