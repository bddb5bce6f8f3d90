/*
 * Implements a Plug and Play function driver that connects device objects to simulated devices.
 * AddDevice creates a KzSimQuarrowDevice, stores a raw pointer to it in the device extension, and
 * keeps ownership in a global list until the driver unloads. Each dispatch routine looks up that
 * pointer and forwards cleanup and device-control requests to it. Removal PnP requests end the
 * simulated device before the device object is deleted. KzSimQuarrowDeviceOf lets tests reach the
 * same object from a device node.
 */
#include "sim/quarrow/sim_quarrow_driver.h"

#include <memory>
#include <mutex>
#include <vector>

#include "shared/kz_quarrow_interface.h"

namespace {

// Placed in the device object's extension, which IoCreateDevice allocates with this struct's size.
// It does not own the device it points to.
struct QuarrowExtension {
    KzSimQuarrowDevice* device;
    PDEVICE_OBJECT lower;
};

// The devices of the loaded driver; they go at its unload (see the header).
std::mutex g_lock;
// Owns every simulated device created by AddDevice. Because entries are removed only at unload, an
// extension's pointer stays valid even after IoDeleteDevice.
std::vector<std::unique_ptr<KzSimQuarrowDevice>> g_devices;

QuarrowExtension* ExtensionOf(PDEVICE_OBJECT device) {
    return static_cast<QuarrowExtension*>(device->DeviceExtension);
}

// Finishes a request with information 0 and returns the same status, so callers can `return
// Finish(...)`.
NTSTATUS Finish(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp) {
    return Finish(irp, STATUS_SUCCESS);
}

// The handle's waiting reads are cancelled before the cleanup request itself is completed.
NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
    ExtensionOf(device)->device->Cleanup(IoGetCurrentIrpStackLocation(irp)->FileObject);
    return Finish(irp, STATUS_SUCCESS);
}

// Does not complete the request itself: DeviceControl either completes it or returns
// STATUS_PENDING with the read queued.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    return ExtensionOf(device)->device->DeviceControl(
        irp, IoGetCurrentIrpStackLocation(irp)->FileObject);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    QuarrowExtension* extension = ExtensionOf(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
        // Start and stop succeed locally; they are not passed down to the lower device.
        case IRP_MN_START_DEVICE:
        case IRP_MN_STOP_DEVICE:
            return Finish(irp, STATUS_SUCCESS);
        // The device object stays in place, but the simulated device now fails every request on
        // handles that are still open.
        case IRP_MN_SURPRISE_REMOVAL:
            extension->device->Remove();
            return Finish(irp, STATUS_SUCCESS);
        // The device is ended first, then the request is completed, then the device object is
        // detached and deleted. The extension's simulated-device pointer remains valid through
        // g_devices.
        case IRP_MN_REMOVE_DEVICE:
            extension->device->Remove();
            Finish(irp, STATUS_SUCCESS);
            if (extension->lower != nullptr) {
                IoDetachDevice(extension->lower);
            }
            IoDeleteDevice(device);  // open handles keep the object until they close
            return STATUS_SUCCESS;
        // Unhandled minor codes are completed with whatever status the IRP already carries,
        // unchanged.
        default: {
            const NTSTATUS status = irp->IoStatus.Status;  // what nobody handles answers
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return status;
        }
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT, PIRP irp) {
    // Releases the next power request before this one is completed.
    PoStartNextPowerIrp(irp);
    return Finish(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchOther(PDEVICE_OBJECT, PIRP irp) {
    return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
    // Created before the device object, so if IoCreateDevice fails the unique_ptr frees it.
    auto simulated = std::make_unique<KzSimQuarrowDevice>();
    PDEVICE_OBJECT device = nullptr;
    const NTSTATUS status = IoCreateDevice(driver, sizeof(QuarrowExtension), nullptr,
                                           FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    QuarrowExtension* extension = ExtensionOf(device);
    extension->device = simulated.get();
    // Can be null; IRP_MN_REMOVE_DEVICE detaches only when it is not null.
    extension->lower = IoAttachDeviceToDeviceStack(device, physicalDevice);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    std::lock_guard<std::mutex> hold(g_lock);
    // Ownership moves to the global list only after the device object is fully set up.
    g_devices.push_back(std::move(simulated));
    return STATUS_SUCCESS;
}

// Destroys every simulated device at once.
void Unload(PDRIVER_OBJECT) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_devices.clear();
}

}  // namespace

NTSTATUS KzSimQuarrowDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING) {
    // Every major function defaults to DispatchOther, which fails with
    // STATUS_INVALID_DEVICE_REQUEST; only the six routines below override it.
    for (PDRIVER_DISPATCH& entry : driverObject->MajorFunction) {
        entry = &DispatchOther;
    }
    driverObject->MajorFunction[IRP_MJ_CREATE] = &DispatchCreateClose;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = &DispatchCreateClose;
    driverObject->MajorFunction[IRP_MJ_CLEANUP] = &DispatchCleanup;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchDeviceControl;
    driverObject->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    driverObject->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    driverObject->DriverExtension->AddDevice = &AddDevice;
    driverObject->DriverUnload = &Unload;
    return STATUS_SUCCESS;
}

KzDriverPackage KzSimQuarrowDriverPackage() {
    KzDriverPackage package;
    package.service = KZ_SIM_QUARROW_SERVICE_NAME;
    package.manufacturer = "Kezmar";
    package.driverVersion = "1.2.0.0";
    package.deviceDescription = [](std::uint16_t) { return std::string("Orsel USB Interface"); };
    package.interfaces = {{GUID_DEVINTERFACE_KZ_QUARROW, ""}};
    return package;
}

// The AddDevice comparison checks that this driver owns the node, so a node served by another
// driver returns null instead of having its extension misread.
KzSimQuarrowDevice* KzSimQuarrowDeviceOf(const KzDeviceNode* node) {
    if (node == nullptr || node->functionalDevice == nullptr ||
        node->functionalDevice->DriverObject == nullptr ||
        node->functionalDevice->DriverObject->DriverExtension->AddDevice != &AddDevice) {
        return nullptr;
    }
    return ExtensionOf(node->functionalDevice)->device;
}
