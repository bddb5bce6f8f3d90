// The kit's Plug and Play device: dispatch by minor function and passing down.
#include "platform/kit/pnp_device_base.h"

PnpDeviceBase::~PnpDeviceBase() = default;

NTSTATUS PnpDeviceBase::SetupDevice(PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT lowerDevice) {
    if (physicalDevice == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    physicalDevice_ = physicalDevice;
    // Without a lower device, requests go to the physical device object itself, so lowerDevice_ is
    // non-null after every successful set-up.
    lowerDevice_ = lowerDevice ? lowerDevice : physicalDevice;
    return STATUS_SUCCESS;
}

NTSTATUS PnpDeviceBase::OnStartDevice(PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS PnpDeviceBase::OnStopDevice(PIRP) {
    return STATUS_SUCCESS;
}
NTSTATUS PnpDeviceBase::OnDeviceGone(PIRP) {
    return STATUS_SUCCESS;
}

NTSTATUS PnpDeviceBase::PassIrpDown(PIRP irp) {
    // Skipping hands the lower driver this same stack location, so no completion routine of this
    // driver runs for the request.
    IoSkipCurrentIrpStackLocation(irp);
    // The count is released before the call, so it does not cover the time the request spends in
    // the lower driver.
    ReleaseIrpCount();
    return IoCallDriver(lowerDevice_, irp);
}

NTSTATUS PnpDeviceBase::PassPowerIrpDown(PIRP irp) {
    // Called while this driver still owns the IRP, before it is handed on.
    PoStartNextPowerIrp(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    ReleaseIrpCount();
    return PoCallDriver(lowerDevice_, irp);
}

NTSTATUS PnpDeviceBase::DispatchPnp(PIRP irp) {
    // Counted on arrival; each path below releases it exactly once, either directly after
    // completing or inside PassIrpDown.
    AcquireIrpCount();
    // A null lower device means SetupDevice has not succeeded, so the request is completed here
    // instead of being passed on.
    if (lowerDevice_ == nullptr) {
        irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        ReleaseIrpCount();
        return STATUS_NO_SUCH_DEVICE;
    }
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
        case IRP_MN_START_DEVICE: {
            // The lower device starts first; the device starts on its success.
            IoCopyCurrentIrpStackLocationToNext(irp);
            NTSTATUS status = KzIoCallDriverAndWait(lowerDevice_, irp);
            if (NT_SUCCESS(status)) {
                // A failing OnStartDevice replaces the lower success: lower STATUS_SUCCESS
                // followed by STATUS_INSUFFICIENT_RESOURCES completes the IRP with the latter.
                status = OnStartDevice(irp);
            }
            irp->IoStatus.Status = status;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            ReleaseIrpCount();
            return status;
        }
        case IRP_MN_STOP_DEVICE:
            // The result of OnStopDevice is ignored; the success status is set before passing down
            // so the lower drivers see it.
            OnStopDevice(irp);
            irp->IoStatus.Status = STATUS_SUCCESS;
            return PassIrpDown(irp);
        case IRP_MN_REMOVE_DEVICE:
            OnDeviceGone(irp);
            irp->IoStatus.Status = STATUS_SUCCESS;
            return PassIrpDown(irp);
        default:
            return PassIrpDown(irp);
    }
}

NTSTATUS PnpDeviceBase::DispatchPower(PIRP irp) {
    AcquireIrpCount();
    return PassPowerIrpDown(irp);
}

NTSTATUS PnpDeviceBase::DispatchIrp(PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
        case IRP_MJ_PNP:
            return DispatchPnp(irp);
        case IRP_MJ_POWER:
            return DispatchPower(irp);
        default:
            if (unhandled_ != nullptr) {
                // The handler receives the physical device object, and no count is taken for
                // requests given to it.
                return unhandled_(physicalDevice_, irp);
            }
            // Acquired here so the release inside PassIrpDown balances it.
            AcquireIrpCount();
            return PassIrpDown(irp);
    }
}
