/*
 * Sets up the proxy driver. DriverEntry stores the KzProxyDriver in a driver-object extension
 * slot, reads its parameter and points every major function at a dispatch routine. Most of those
 * routines forward to the KzProxyDevice that AddDevice builds in each device extension. AddDevice
 * gives each unit a device name and link and attaches to the physical device's stack. A Plug and
 * Play removal or a failed attach ends the device through DestroyDevice, and Unload frees the
 * endpoints retired from all devices.
 */
#include "kernel/proxy/kz_proxy_driver.h"

#include <new>

#include "kernel/proxy/kz_proxy_device.h"
#include "platform/kit/registry_key.h"
#include "platform/kit/unit_name.h"
#include "shared/kz_driver_entries.h"

namespace {

// The key of the driver object's extension that holds the kit's driver object.
char g_driverKey;

// Returns null when DriverEntry could not allocate the slot; AddDeviceEntry then fails the device.
KzProxyDriver* DriverOf(PDRIVER_OBJECT driverObject) {
    auto** slot =
        static_cast<KzProxyDriver**>(IoGetDriverObjectExtension(driverObject, &g_driverKey));
    return slot != nullptr ? *slot : nullptr;
}

// The extension holds the KzProxyDevice that AddDevice constructed in place; every dispatch
// routine but the internal and default ones goes through it.
KzProxyDevice* DeviceOf(PDEVICE_OBJECT device) {
    return static_cast<KzProxyDevice*>(device->DeviceExtension);
}

// Deletes the device's link (the name goes with the device object).
void DeleteLink(ULONG unit) {
    // Rebuilds the link name from the unit number as AddDevice made it; if the name cannot be
    // built, the link stays.
    UNICODE_STRING link{};
    if (NT_SUCCESS(MakeUnitName(KZPROXY_LINK_NAME_BASE, unit, &link))) {
        IoDeleteSymbolicLink(&link);
        FreeUnitName(&link);
    }
}

// Ends the device: its part, the link, then the device object, which stays
// (with its part, now inert) until the last handle on it is closed.
void DestroyDevice(PDEVICE_OBJECT device) {
    // Shutdown drops endpoints and detaches while the object still exists, then the link goes,
    // then the device object; the KzProxyDevice is never destroyed here, so requests on open
    // handles still find it, with gone_ set.
    KzProxyDevice* proxy = DeviceOf(device);
    proxy->Shutdown();
    DeleteLink(proxy->Unit());
    IoDeleteDevice(device);
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    return DeviceOf(device)->Create(irp);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
    return DeviceOf(device)->Close(irp);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
    return DeviceOf(device)->Cleanup(irp);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    return DeviceOf(device)->DeviceControl(irp);
}

// Used where no KzProxyDevice handles the request, always with a reply length of 0.
NTSTATUS CompleteWith(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT, PIRP irp) {
    // Internal device-control requests are refused outright.
    return CompleteWith(irp, STATUS_INVALID_PARAMETER);
}

NTSTATUS DispatchSystemControl(PDEVICE_OBJECT device, PIRP irp) {
    return DeviceOf(device)->SystemControl(irp);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    // After Shutdown, PnP requests bypass the base class and fail.
    if (DeviceOf(device)->IsGone()) {
        return CompleteWith(irp, STATUS_NO_SUCH_DEVICE);
    }
    // The minor code is read before the base handles the request, which may complete it or pass it
    // down, after which it must not be touched.
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    const NTSTATUS status = DeviceOf(device)->DispatchPnp(irp);
    if (minor == IRP_MN_REMOVE_DEVICE) {
        // Removal ends the device only after the base has handled the request.
        DestroyDevice(device);
    }
    return status;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    if (DeviceOf(device)->IsGone()) {
        // Even a refused power request must let the next one start before it completes.
        PoStartNextPowerIrp(irp);
        return CompleteWith(irp, STATUS_NO_SUCH_DEVICE);
    }
    return DeviceOf(device)->DispatchPower(irp);
}

NTSTATUS DispatchDefault(PDEVICE_OBJECT, PIRP irp) {
    return CompleteWith(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS AddDeviceEntry(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice) {
    KzProxyDriver* driver = DriverOf(driverObject);
    return driver != nullptr ? driver->AddDevice(physicalDevice) : STATUS_NO_SUCH_DEVICE;
}

}  // namespace

NTSTATUS KzProxyDriver::DriverEntry(PUNICODE_STRING registryPath) {
    PDRIVER_OBJECT driverObject = DriverObject();
    KzProxyDriver** slot = nullptr;
    // If the slot cannot be allocated the driver still loads, but AddDeviceEntry finds no driver
    // and fails each device.
    if (NT_SUCCESS(IoAllocateDriverObjectExtension(driverObject, &g_driverKey, sizeof(*slot),
                                                   reinterpret_cast<PVOID*>(&slot)))) {
        *slot = this;
    }
    ReadParameters(registryPath);
    unitCount_ = 0;
    // Every major function first gets the default handler, so codes not set below complete with
    // STATUS_NOT_IMPLEMENTED.
    for (PDRIVER_DISPATCH& entry : driverObject->MajorFunction) {
        entry = &DispatchDefault;
    }
    driverObject->MajorFunction[IRP_MJ_CREATE] = &DispatchCreate;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = &DispatchClose;
    driverObject->MajorFunction[IRP_MJ_CLEANUP] = &DispatchCleanup;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchDeviceControl;
    driverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &DispatchInternalDeviceControl;
    driverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = &DispatchSystemControl;
    driverObject->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    driverObject->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    driverObject->DriverExtension->AddDevice = &AddDeviceEntry;
    return STATUS_SUCCESS;
}

void KzProxyDriver::ReadParameters(PUNICODE_STRING registryPath) {
    // Stays 0 unless both keys open and the value reads.
    parameter0_ = 0;
    RegistryKey service;
    RegistryKey parameters;
    if (NT_SUCCESS(service.Open(registryPath, KEY_READ)) &&
        NT_SUCCESS(parameters.Open(u"Parameters", KEY_READ, &service))) {
        ULONG value = 0;
        if (NT_SUCCESS(parameters.QueryDword(u"BwComPram0", &value))) {
            parameter0_ = value;
        }
    }
}

// Frees, whatever their counts, the retired endpoints of every device the driver had.
void KzProxyDriver::Unload() {
    // Endpoints the audio driver let go of after their device went.
    KzProxyEndpointList::FreeAllRetired();
}

NTSTATUS KzProxyDriver::AddDevice(PDEVICE_OBJECT physicalDevice) {
    // The unit is the number of devices added so far, and the count grows only on success, so a
    // failed add leaves its number free: after units 0 and 1, a failed attach at unit 2 lets the
    // next device take 2 again.
    const ULONG unit = unitCount_;
    UNICODE_STRING name{};
    UNICODE_STRING link{};
    NTSTATUS status = MakeUnitName(KZPROXY_DEVICE_NAME_BASE, unit, &name);
    if (!NT_SUCCESS(status)) {
        // Any failure to build the name is reported as a lack of resources.
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PDEVICE_OBJECT device = nullptr;
    status = IoCreateDevice(DriverObject(), sizeof(KzProxyDevice), &name, FILE_DEVICE_UNKNOWN, 0,
                            FALSE, &device);
    if (NT_SUCCESS(status)) {
        status = MakeUnitName(KZPROXY_LINK_NAME_BASE, unit, &link);
        if (NT_SUCCESS(status)) {
            status = IoCreateSymbolicLink(&link, &name);
            FreeUnitName(&link);
        }
        // A failure to build or create the link deletes the device object just made.
        if (!NT_SUCCESS(status)) {
            IoDeleteDevice(device);
        }
    }
    // The name is freed on every path once IoCreateDevice has run.
    FreeUnitName(&name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    device->Flags |= KZPROXY_DEVICE_FLAGS;
    // Constructed in place in the extension that IoCreateDevice sized for it.
    auto* proxy = new (device->DeviceExtension) KzProxyDevice(device, unit);
    status = proxy->Attach(physicalDevice);
    if (!NT_SUCCESS(status)) {
        // DestroyDevice also deletes the link made above.
        DestroyDevice(device);
        return status;
    }
    // Clearing DO_DEVICE_INITIALIZING lets handles open on the device.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    ++unitCount_;
    return STATUS_SUCCESS;
}

NTSTATUS KzProxyDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    // The kit's entry receives a factory that makes the driver's one KzProxyDriver.
    return DriverBase::KitDriverEntry(
        driverObject, registryPath,
        [](PDRIVER_OBJECT) -> DriverBase* { return new KzProxyDriver; });
}
