// IRPs through a stack of devices: stack locations, completion routines and
// STATUS_MORE_PROCESSING_REQUIRED, pending, reuse, and the completion checks.
#include <gtest/gtest.h>

#include <vector>

#include "platform/io/irp.h"
#include "platform/kernel/irql.h"
#include "platform/tests/support/io_fixture.h"

namespace {

// What the completion routines saw, in order.
struct Seen {
    PDEVICE_OBJECT device;
    int who;
};
std::vector<Seen> g_seen;
NTSTATUS g_answer[4];  // what routine i answers

NTSTATUS Routine(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    const int who = static_cast<int>(reinterpret_cast<intptr_t>(context));
    g_seen.push_back({device, who});
    if (irp->PendingReturned && g_answer[who] != STATUS_MORE_PROCESSING_REQUIRED) {
        IoMarkIrpPending(irp);
    }
    return g_answer[who];
}

// The lowest driver completes at once; the middle one passes down with a routine.
NTSTATUS CompleteAtOnce(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 7;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT g_lower = nullptr;
PIRP g_held = nullptr;

NTSTATUS PassDownWithRoutine(PDEVICE_OBJECT self, PIRP irp) {
    (void)self;
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, Routine, reinterpret_cast<PVOID>(intptr_t{1}), TRUE, TRUE, TRUE);
    return IoCallDriver(g_lower, irp);
}

// Holds the IRP and answers pending; the test completes it later.
NTSTATUS HoldPending(PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    g_held = irp;
    return STATUS_PENDING;
}

class IrpTest : public IoFixture {
  protected:
    void SetUp() override {
        IoFixture::SetUp();
        g_seen.clear();
        g_answer[0] = g_answer[1] = STATUS_MORE_PROCESSING_REQUIRED;
        // A two-device stack on one test driver: middle on top of lower.
        lower_ = CreateDevice(u"\\Device\\KzLower");
        middle_ = CreateDevice(u"\\Device\\KzMiddle");
        ASSERT_EQ(lower_, IoAttachDeviceToDeviceStack(middle_, lower_));
        g_lower = lower_;
        s_middleDispatch = PassDownWithRoutine;
    }

    // Sends a fresh IRP to the middle device; the owner's routine is 0.
    PIRP Send(PDRIVER_DISPATCH lowerDispatch, NTSTATUS* status) {
        // One driver object serves both devices: dispatch by device.
        driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT d, PIRP i) {
            return d == g_lower ? s_lowerDispatch(d, i) : s_middleDispatch(d, i);
        };
        s_lowerDispatch = lowerDispatch;
        PIRP irp = IoAllocateIrp(middle_->StackSize, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, Routine, reinterpret_cast<PVOID>(intptr_t{0}), TRUE, TRUE,
                               TRUE);
        *status = IoCallDriver(middle_, irp);
        return irp;
    }

    inline static PDRIVER_DISPATCH s_lowerDispatch = nullptr;
    inline static PDRIVER_DISPATCH s_middleDispatch = nullptr;
    PDEVICE_OBJECT lower_ = nullptr;
    PDEVICE_OBJECT middle_ = nullptr;
};

TEST_F(IrpTest, StackSizesFollowTheAttachment) {
    EXPECT_EQ(1, lower_->StackSize);
    EXPECT_EQ(2, middle_->StackSize);
    EXPECT_EQ(middle_, IoGetAttachedDevice(lower_));
}

TEST_F(IrpTest, RoutinesRunBottomUpWithTheirOwnDevice) {
    g_answer[1] = STATUS_SUCCESS;  // the middle routine lets completion go on
    NTSTATUS status;
    PIRP irp = Send(CompleteAtOnce, &status);
    EXPECT_EQ(STATUS_SUCCESS, status);
    ASSERT_EQ(2u, g_seen.size());
    EXPECT_EQ(1, g_seen[0].who);
    EXPECT_EQ(middle_, g_seen[0].device);  // the middle driver's routine gets its device
    EXPECT_EQ(0, g_seen[1].who);
    EXPECT_EQ(nullptr, g_seen[1].device);  // the owner had no stack location
    EXPECT_EQ(7u, irp->IoStatus.Information);
    IoFreeIrp(irp);
}

TEST_F(IrpTest, MoreProcessingRequiredStopsTheWalkUntilCompletedAgain) {
    NTSTATUS status;
    PIRP irp = Send(CompleteAtOnce, &status);
    ASSERT_EQ(1u, g_seen.size());  // the owner's routine has not run yet
    EXPECT_EQ(1, g_seen[0].who);
    // The middle driver owns the IRP again and finishes it later.
    irp->IoStatus.Status = STATUS_IO_DEVICE_ERROR;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    ASSERT_EQ(2u, g_seen.size());
    EXPECT_EQ(0, g_seen[1].who);
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, irp->IoStatus.Status);
    IoFreeIrp(irp);
}

TEST_F(IrpTest, PendingTravelsUpAndTheIrpCanBeReused) {
    g_answer[1] = STATUS_SUCCESS;
    NTSTATUS status;
    PIRP irp = Send(HoldPending, &status);
    EXPECT_EQ(STATUS_PENDING, status);
    EXPECT_TRUE(g_seen.empty());
    g_held->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(g_held, IO_NO_INCREMENT);
    ASSERT_EQ(2u, g_seen.size());
    EXPECT_TRUE(irp->PendingReturned);

    // A second round on the same IRP after IoReuseIrp.
    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(STATUS_NOT_SUPPORTED, irp->IoStatus.Status);
    EXPECT_EQ(irp->StackCount + 1, irp->CurrentLocation);
    g_seen.clear();
    s_lowerDispatch = CompleteAtOnce;
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, Routine, nullptr, TRUE, TRUE, TRUE);
    EXPECT_EQ(STATUS_SUCCESS, IoCallDriver(middle_, irp));
    EXPECT_EQ(2u, g_seen.size());
    IoFreeIrp(irp);
}

TEST_F(IrpTest, RoutineRunsOnlyForTheOutcomesItAskedFor) {
    // The middle driver asks for its routine on success only; the lower one fails.
    s_middleDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, Routine, reinterpret_cast<PVOID>(intptr_t{1}), TRUE, FALSE,
                               FALSE);
        return IoCallDriver(g_lower, irp);
    };
    NTSTATUS status;
    PIRP irp = Send(
        [](PDEVICE_OBJECT, PIRP irp) {
            irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_UNSUCCESSFUL;
        },
        &status);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, status);
    ASSERT_EQ(1u, g_seen.size());
    EXPECT_EQ(0, g_seen[0].who);  // only the owner's routine (it takes errors too)
    IoFreeIrp(irp);
}

TEST_F(IrpTest, AllocatedIrpWithoutStoppingRoutineIsABugCheck) {
    driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = CompleteAtOnce;
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    EXPECT_DEATH(IoCallDriver(lower_, irp), "STATUS_MORE_PROCESSING_REQUIRED");
    IoFreeIrp(irp);
}

TEST_F(IrpTest, CompletingTwiceIsABugCheck) {
    NTSTATUS status;
    g_answer[1] = STATUS_SUCCESS;
    PIRP irp = Send(CompleteAtOnce, &status);
    EXPECT_DEATH(IoCompleteRequest(irp, IO_NO_INCREMENT), "completed twice");
    IoFreeIrp(irp);
}

TEST_F(IrpTest, RunningOutOfStackLocationsIsABugCheck) {
    PIRP irp = IoAllocateIrp(1, FALSE);  // the middle device needs 2
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = PassDownWithRoutine;
    EXPECT_DEATH(IoCallDriver(middle_, irp), "no stack location left");
    IoFreeIrp(irp);
}

TEST_F(IrpTest, UnhandledMajorFunctionAnswersInvalidDeviceRequest) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    IoSetCompletionRoutine(irp, Routine, nullptr, TRUE, TRUE, TRUE);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, IoCallDriver(lower_, irp));
    IoFreeIrp(irp);
}

TEST_F(IrpTest, AllocationFailureAnswersNull) {
    KzPoolFailNthAllocation(1);
    EXPECT_EQ(nullptr, IoAllocateIrp(2, FALSE));
}

}  // namespace
