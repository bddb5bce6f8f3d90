// Driver, device and file objects; naming, attaching and opening devices.
#include "platform/io/device_object.h"

#include <cstring>
#include <new>

#include "platform/io/irp.h"
#include "platform/io/object_namespace.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"

namespace {

// Object types shared by every driver, device and file object; exported below through the
// Io*ObjectType pointers.
OBJECT_TYPE g_driverType{"Driver"};
OBJECT_TYPE g_deviceType{"Device"};
OBJECT_TYPE g_fileType{"File"};

constexpr ULONG kDeviceTag = KzPoolTag("Devi");
constexpr ULONG kDriverExtensionTag = KzPoolTag("DrvX");

// Rounds up to a multiple of 16: 33 becomes 48 and 48 stays 48.
std::size_t AlignUp(std::size_t value) {
    return (value + 15) & ~std::size_t{15};
}

// Sends a create, cleanup or close request to a device and waits for it.
NTSTATUS SendFileRequest(PDEVICE_OBJECT device, PFILE_OBJECT file, UCHAR major) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The next location is the one the called driver reads as its current one, so the major
    // function and the file go there.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    const NTSTATUS status = KzIoCallDriverAndWait(device, irp);
    IoFreeIrp(irp);
    return status;
}

}  // namespace

POBJECT_TYPE IoDriverObjectType = &g_driverType;
POBJECT_TYPE IoDeviceObjectType = &g_deviceType;
POBJECT_TYPE IoFileObjectType = &g_fileType;

// Completes the request itself and returns the same status it stored, so the caller's result and
// IoStatus agree.
NTSTATUS KzIoInvalidDeviceRequest(PDEVICE_OBJECT deviceObject, PIRP irp) {
    (void)deviceObject;
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// DriverExtension points into the object's own storage, so it needs no allocation and lives
// exactly as long as the driver object.
_DRIVER_OBJECT::_DRIVER_OBJECT() : KzKernelObject(&g_driverType) {
    for (auto& slot : MajorFunction) {
        slot = KzIoInvalidDeviceRequest;
    }
    extensionStorage.DriverObject = this;
    DriverExtension = &extensionStorage;
}

// Each client extension is one block holding header and storage, so one free per entry releases
// both.
_DRIVER_OBJECT::~_DRIVER_OBJECT() {
    while (clientExtensions != nullptr) {
        ClientExtension* next = clientExtensions->next;
        ExFreePoolWithTag(clientExtensions, kDriverExtensionTag);
        clientExtensions = next;
    }
}

_DEVICE_OBJECT::_DEVICE_OBJECT(PDRIVER_OBJECT owner)
    : KzKernelObject(&g_deviceType), DriverObject(owner) {}

// The device is built by placement new in a pool block, so it is destroyed in place and the block,
// extension included, is freed under its own tag.
void _DEVICE_OBJECT::DestroyObject() {
    this->~_DEVICE_OBJECT();
    ExFreePoolWithTag(this, kDeviceTag);
}

_FILE_OBJECT::_FILE_OBJECT(PDEVICE_OBJECT device)
    : KzKernelObject(&g_fileType), DeviceObject(device) {
    // The file's reference keeps the device alive after IoDeleteDevice while the file is open.
    ObReferenceObject(device);
}

_FILE_OBJECT::~_FILE_OBJECT() {
    // Cleanup and close go only to a device that accepted the create, in that order. The device
    // reference is dropped last because both requests still use it.
    if (opened) {
        SendFileRequest(DeviceObject, this, IRP_MJ_CLEANUP);
        SendFileRequest(DeviceObject, this, IRP_MJ_CLOSE);
    }
    ObDereferenceObject(DeviceObject);
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize,
                        PUNICODE_STRING deviceName, DEVICE_TYPE deviceType,
                        ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject) {
    (void)exclusive;
    KzVerifierCheckIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
    *deviceObject = nullptr;
    const std::u16string name = KzToU16(deviceName);
    // nameStorage holds 96 WCHARs and starts zeroed, so at most 95 are copied and the name keeps a
    // terminating zero.
    if (name.size() >= sizeof(_DEVICE_OBJECT::nameStorage) / sizeof(WCHAR)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    // The extension follows the header at a 16-byte aligned offset: a 200-byte header puts it at
    // block + 208.
    const std::size_t head = AlignUp(sizeof(DEVICE_OBJECT));
    void* block = ExAllocatePoolWithTag(NonPagedPool, head + deviceExtensionSize, kDeviceTag);
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* device = new (block) DEVICE_OBJECT(driverObject);
    if (deviceExtensionSize != 0) {
        device->DeviceExtension = static_cast<char*>(block) + head;
        std::memset(device->DeviceExtension, 0, deviceExtensionSize);
    }
    device->DeviceType = deviceType;
    device->Characteristics = deviceCharacteristics;
    if (!name.empty()) {
        std::memcpy(device->nameStorage, name.data(), name.size() * sizeof(WCHAR));
        device->name.Buffer = device->nameStorage;
        device->name.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
        device->name.MaximumLength = sizeof(device->nameStorage);
        KzObjectNamespace* ns = KzNamespaceActive();
        // With no active namespace a named device cannot be created. On failure its only reference
        // is dropped before it reaches the driver's list.
        const NTSTATUS status = ns ? ns->InsertDevice(name, device) : STATUS_OBJECT_PATH_NOT_FOUND;
        if (!NT_SUCCESS(status)) {
            KzObDereference(device);
            return status;
        }
    }
    device->NextDevice = driverObject->DeviceObject;
    driverObject->DeviceObject = device;
    *deviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT deviceObject) {
    KzVerifierCheckIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
    // A second delete of the same device is reported to KzBugCheck as a verifier violation.
    if (deviceObject->deletePending) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "IoDeleteDevice on a deleted device");
    }
    // The flag is set before the name goes, so a caller still holding the pointer gets
    // STATUS_DELETE_PENDING from KzIoOpenDevice.
    deviceObject->deletePending = true;
    if (KzObjectNamespace* ns = KzNamespaceActive()) {
        ns->RemoveDevice(deviceObject);
    }
    PDRIVER_OBJECT driver = deviceObject->DriverObject;
    // Walking pointers to links unlinks the head and inner entries alike; a device not in the list
    // leaves it unchanged.
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link != nullptr;
         link = &(*link)->NextDevice) {
        if (*link == deviceObject) {
            *link = deviceObject->NextDevice;
            break;
        }
    }
    KzObDereference(deviceObject);  // the creator's reference; open files keep theirs
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName) {
    KzObjectNamespace* ns = KzNamespaceActive();
    // Null arguments or no active namespace answer STATUS_INVALID_PARAMETER; otherwise the
    // namespace's result is returned.
    if (ns == nullptr || symbolicLinkName == nullptr || deviceName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return ns->InsertLink(KzToU16(symbolicLinkName), KzToU16(deviceName));
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName) {
    KzObjectNamespace* ns = KzNamespaceActive();
    if (ns == nullptr || symbolicLinkName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return ns->RemoveLink(KzToU16(symbolicLinkName));
}

// The device returned is the file's, the top of the stack, which may differ from the named device.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK desiredAccess,
                                  PFILE_OBJECT* fileObject, PDEVICE_OBJECT* deviceObject) {
    (void)desiredAccess;
    KzVerifierCheckCanWait("IoGetDeviceObjectPointer");
    *fileObject = nullptr;
    *deviceObject = nullptr;
    KzObjectNamespace* ns = KzNamespaceActive();
    PDEVICE_OBJECT named = ns ? ns->ReferenceDevice(KzToU16(objectName)) : nullptr;
    if (named == nullptr) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    PFILE_OBJECT file = nullptr;
    const NTSTATUS status = KzIoOpenDevice(named, &file);
    // The lookup's reference is dropped whether the open succeeded, leaving the file object's own
    // reference, or failed.
    ObDereferenceObject(named);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *fileObject = file;
    *deviceObject = file->DeviceObject;
    return STATUS_SUCCESS;
}

NTSTATUS KzIoOpenDevice(PDEVICE_OBJECT device, PFILE_OBJECT* fileObject) {
    KzVerifierCheckCanWait("KzIoOpenDevice");
    *fileObject = nullptr;
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (device->deletePending) {
        return STATUS_DELETE_PENDING;
    }
    // The create goes to the top of the stack, and the file object refers to that device, not the
    // one passed in.
    PDEVICE_OBJECT top = IoGetAttachedDevice(device);
    auto* file = new FILE_OBJECT(top);
    const NTSTATUS status = SendFileRequest(top, file, IRP_MJ_CREATE);
    // A failed create leaves opened false, so releasing the file sends no cleanup or close.
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(file);
        return status;
    }
    file->opened = true;
    *fileObject = file;
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject) {
    // Follows AttachedDevice upward; a device with nothing attached is its own top.
    while (deviceObject->AttachedDevice != nullptr) {
        deviceObject = deviceObject->AttachedDevice;
    }
    return deviceObject;
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice,
                                           PDEVICE_OBJECT targetDevice) {
    if (sourceDevice == nullptr || targetDevice == nullptr) {
        return nullptr;
    }
    // Source goes above the current top. Its StackSize is one more than that device's, so 1 below
    // gives 2.
    PDEVICE_OBJECT top = IoGetAttachedDevice(targetDevice);
    top->AttachedDevice = sourceDevice;
    sourceDevice->lowerDevice = top;
    sourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

void IoDetachDevice(PDEVICE_OBJECT targetDevice) {
    // Clears the links in both directions; a device with nothing attached is left as it was.
    PDEVICE_OBJECT above = targetDevice->AttachedDevice;
    if (above != nullptr) {
        above->lowerDevice = nullptr;
    }
    targetDevice->AttachedDevice = nullptr;
}

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driverObject,
                                         PVOID clientIdentificationAddress, ULONG extensionSize,
                                         PVOID* extension) {
    *extension = nullptr;
    // A second request with the same id answers collision, with *extension left null.
    if (IoGetDriverObjectExtension(driverObject, clientIdentificationAddress) != nullptr) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    const std::size_t head = AlignUp(sizeof(DRIVER_OBJECT::ClientExtension));
    void* block = ExAllocatePoolWithTag(NonPagedPool, head + extensionSize, kDriverExtensionTag);
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Header and storage are zeroed together; the storage starts at the 16-byte rounded end of the
    // header.
    std::memset(block, 0, head + extensionSize);
    auto* entry = static_cast<DRIVER_OBJECT::ClientExtension*>(block);
    entry->id = clientIdentificationAddress;
    entry->storage = static_cast<char*>(block) + head;
    entry->next = driverObject->clientExtensions;
    driverObject->clientExtensions = entry;
    *extension = entry->storage;
    return STATUS_SUCCESS;
}

PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress) {
    for (auto* e = driverObject->clientExtensions; e != nullptr; e = e->next) {
        if (e->id == clientIdentificationAddress) {
            return e->storage;
        }
    }
    return nullptr;
}
