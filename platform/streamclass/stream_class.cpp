// The stand-in stream class: registration, the functional device objects it
// makes for a minidriver, and device SRBs carried from Plug and Play and
// power requests (the sequence is described in stream_class.h).
#include "platform/streamclass/stream_class.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/kernel/event.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread_state.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"
#include "platform/streamclass/srb_trace.h"
#include "platform/streamclass/stream_class_internal.h"

namespace kz_stream_class {
namespace {

// Pool tags for the driver record, the minidriver's device extension and the stream descriptor;
// each free passes the tag its allocation used.
constexpr ULONG kDriverRecordTag = KzPoolTag("SCdr");
constexpr ULONG kHwExtensionTag = KzPoolTag("SCde");
constexpr ULONG kDescriptorTag = KzPoolTag("SCsd");
// A device SRB that the minidriver has not completed after this long goes to
// its time-out handler (simulated time, 100 ns units).
constexpr LONGLONG kDeviceSrbTimeout = -15LL * 10000000;

// A tag for IoAllocateDriverObjectExtension: the address identifies the stream class.
char g_driverExtensionId;

// Every functional device made by AddDevice, so a notification that names only the minidriver's
// device extension can find its device record; RemoveDevice takes a device out.
std::mutex g_devicesLock;
std::vector<DeviceRecord*> g_devices;

// The driver record pointer lives in the driver object extension keyed by g_driverExtensionId's
// address; null when StreamClassRegisterAdapter never ran for this driver.
DriverRecord* DriverRecordOf(PDRIVER_OBJECT driver) {
    auto* slot =
        static_cast<DriverRecord**>(IoGetDriverObjectExtension(driver, &g_driverExtensionId));
    return slot ? *slot : nullptr;
}

// Linear search under g_devicesLock; the extension of a removed or unknown device yields null.
DeviceRecord* DeviceRecordOfHwExtension(PVOID hwExtension) {
    std::lock_guard<std::mutex> hold(g_devicesLock);
    for (DeviceRecord* d : g_devices) {
        if (d->hwExtension == hwExtension) {
            return d;
        }
    }
    return nullptr;
}

// Completes an SRB that the stream class built: checks its magic, that no spin lock is held and
// that this is the first completion, then marks it complete and wakes its waiters.
void CompleteSrb(PHW_STREAM_REQUEST_BLOCK srb, const char* how) {
    auto* record = reinterpret_cast<SrbRecord*>(srb);
    // srb is tested before the record is read, so a null SRB reaches the bug check without a
    // dereference.
    if (srb == nullptr || record->magic != kSrbMagic) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "%s for an SRB the stream class did not send", how);
    }
    if (KzCurrentThreadState()->spinLocksHeld != 0) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "%s: SRB (command 0x%x) completed while holding a spin lock", how,
                   static_cast<unsigned>(srb->Command));
    }
    // fetch_add returns the count before the add: the first completion sees 0 and goes on, a
    // second sees 1 and bug checks.
    if (record->completions.fetch_add(1) != 0) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "%s: SRB (command 0x%x) completed a second time", how,
                   static_cast<unsigned>(srb->Command));
    }
    // Every touch of the record happens under its wait lock: a waiter that wakes (on either the
    // event or the flag) may free the record, and DeleteSrbRecord takes the same lock first, so
    // the record outlives this call.
    std::lock_guard<std::mutex> hold(record->waitLock);
    // The flag with its condition and the event are both signalled, so a waiter on either one
    // wakes.
    record->complete = true;
    record->waitDone.NotifyAll();
    KeSetEvent(&record->done, IO_NO_INCREMENT, FALSE);
}

}  // namespace

// The device record sits in the device extension, so a device object made elsewhere is told apart
// by the magic and yields null.
DeviceRecord* DeviceRecordOf(PDEVICE_OBJECT device) {
    if (device == nullptr || device->DeviceExtension == nullptr) {
        return nullptr;
    }
    auto* record = static_cast<DeviceRecord*>(device->DeviceExtension);
    return record->magic == kDeviceMagic ? record : nullptr;
}

// The done event starts unsignalled and the SRB starts pending, bound to the device's minidriver
// extension and a zero-filled per-request extension; a PerRequestExtensionSize of 0 leaves
// SRBExtension null.
SrbRecord* NewSrbRecord(DeviceRecord* device) {
    auto* record = new SrbRecord;
    KeInitializeEvent(&record->done, NotificationEvent, FALSE);
    record->requestExtension.assign(device->driver->init.PerRequestExtensionSize, 0);
    HW_STREAM_REQUEST_BLOCK& srb = record->srb;
    srb.SizeOfThisPacket = sizeof(HW_STREAM_REQUEST_BLOCK);
    srb.Status = STATUS_PENDING;
    srb.HwDeviceExtension = device->hwExtension;
    srb.SRBExtension = record->requestExtension.empty() ? nullptr : record->requestExtension.data();
    return record;
}

void DeleteSrbRecord(SrbRecord* record) {
    // Waits out a completion that has signalled the record but not yet let go of it.
    { std::lock_guard<std::mutex> barrier(record->waitLock); }
    delete record;
}

// Waits on the done event for kDeviceSrbTimeout, a negative value that the kernel reads as
// relative (15 s). On a time-out the minidriver's HwRequestTimeoutHandler, if any, gets the SRB
// and the wait then goes on without limit; the result is the Status the minidriver left in the
// SRB.
NTSTATUS WaitSrb(DeviceRecord* device, SrbRecord* record) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = kDeviceSrbTimeout;
    if (KeWaitForSingleObject(&record->done, Executive, KernelMode, FALSE, &timeout) ==
        STATUS_TIMEOUT) {
        if (device->driver->init.HwRequestTimeoutHandler != nullptr) {
            device->driver->init.HwRequestTimeoutHandler(&record->srb);
        }
        KeWaitForSingleObject(&record->done, Executive, KernelMode, FALSE, nullptr);
    }
    return record->srb.Status;
}

// Sends one device SRB to the minidriver and waits until it completes.
NTSTATUS SendDeviceSrb(DeviceRecord* device, SRB_COMMAND command, PIRP irp,
                       const std::function<void(HW_STREAM_REQUEST_BLOCK&)>& fill,
                       ULONG* actualBytes) {
    // Device SRBs are always waited for, so the verifier check that the caller may wait runs
    // before anything is allocated.
    KzVerifierCheckCanWait("a stream-class device request");
    SrbRecord* record = NewSrbRecord(device);
    HW_STREAM_REQUEST_BLOCK& srb = record->srb;
    srb.Command = command;
    // The IRP is set before fill runs, so a filler such as FillPowerState can read the IRP's stack
    // location.
    srb.Irp = irp;
    srb.TimeoutOriginal = srb.TimeoutCounter = 15;
    if (fill) {
        fill(srb);
    }

    // The send report goes out before HwReceivePacket because the minidriver may complete the SRB
    // inside that call; the completion report follows the wait.
    KzStreamClassTraceSrb(srb, false);
    device->driver->init.HwReceivePacket(&srb);
    const NTSTATUS status = WaitSrb(device, record);
    KzStreamClassTraceSrb(srb, true);
    if (actualBytes != nullptr) {
        *actualBytes = srb.ActualBytesTransferred;
    }
    {
        std::lock_guard<std::mutex> hold(device->logLock);
        // Each entry is added after its SRB's wait returns, so the log holds final statuses in the
        // order the waits ended.
        device->log.push_back({command, status});
    }
    // The record is freed only after its status and byte count were copied out; the SRB must not
    // be touched after this.
    DeleteSrbRecord(record);
    return status;
}

namespace {

// The start IRP goes down the stack first and this waits for the lower drivers, so they have
// started before the minidriver sees SRB_INITIALIZE_DEVICE.
NTSTATUS PassDownAndWait(DeviceRecord* device, PIRP irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    return KzIoCallDriverAndWait(device->lower, irp);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The flag is cleared after SRB_UNINITIALIZE_DEVICE, so a stop followed by a remove sends it only
// once.
void Uninitialise(DeviceRecord* device, PIRP irp) {
    if (device->initialised) {
        // Streams its clients left open are closed before the device goes.
        CloseOpenStreams(device);
        SendDeviceSrb(device, SRB_UNINITIALIZE_DEVICE, irp, nullptr);
        device->initialised = false;
    }
}

NTSTATUS StartDevice(DeviceRecord* device, PIRP irp) {
    // The machine hands a device's resources in the start request.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Argument1 and Argument2 carry the access range array and its count; a null array gives no
    // ranges whatever the count says.
    const auto* ranges = static_cast<const ACCESS_RANGE*>(stack->Parameters.Others.Argument1);
    const auto count = reinterpret_cast<ULONG_PTR>(stack->Parameters.Others.Argument2);
    device->accessRanges.assign(ranges, ranges + (ranges ? count : 0));

    NTSTATUS status = PassDownAndWait(device, irp);
    if (!NT_SUCCESS(status)) {
        return Complete(irp, status);
    }
    const HW_INITIALIZATION_DATA& init = device->driver->init;
    // The extension is allocated once per device and kept across a stop and a later start, so its
    // contents survive a restart; only a fresh allocation is zero-filled.
    if (device->hwExtension == nullptr) {
        device->hwExtension = ExAllocatePoolWithTag(
            NonPagedPool, init.DeviceExtensionSize ? init.DeviceExtensionSize : 1, kHwExtensionTag);
        if (device->hwExtension == nullptr) {
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
        }
        std::memset(device->hwExtension, 0, init.DeviceExtensionSize);
    }
    PORT_CONFIGURATION_INFORMATION& config = device->config;
    // The configuration is rebuilt on every start; StreamDescriptorSize starts at 0 and only the
    // minidriver's INITIALIZE handling can set it.
    config = PORT_CONFIGURATION_INFORMATION{};
    config.SizeOfThisPacket = sizeof(PORT_CONFIGURATION_INFORMATION);
    config.HwDeviceExtension = device->hwExtension;
    config.ClassDeviceObject = device->self;
    config.PhysicalDeviceObject = device->physical;
    config.RealPhysicalDeviceObject = device->physical;
    config.NumberOfAccessRanges = static_cast<ULONG>(device->accessRanges.size());
    config.AccessRanges = device->accessRanges.empty() ? nullptr : device->accessRanges.data();
    config.Irp = irp;

    status = SendDeviceSrb(
        device, SRB_INITIALIZE_DEVICE, irp,
        [device](HW_STREAM_REQUEST_BLOCK& srb) { srb.CommandData.ConfigInfo = &device->config; });
    if (!NT_SUCCESS(status)) {
        return Complete(irp, status);
    }
    // initialised is set before the stream info is asked for, so the failure paths below send
    // SRB_UNINITIALIZE_DEVICE through Uninitialise.
    device->initialised = true;
    if (config.StreamDescriptorSize != 0) {
        // Example: a StreamDescriptorSize of 200 gives a 200-byte zeroed buffer whose address and
        // size the GET_STREAM_INFO SRB carries.
        device->descriptor = static_cast<PHW_STREAM_DESCRIPTOR>(
            ExAllocatePoolWithTag(NonPagedPool, config.StreamDescriptorSize, kDescriptorTag));
        if (device->descriptor == nullptr) {
            Uninitialise(device, irp);
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
        }
        std::memset(device->descriptor, 0, config.StreamDescriptorSize);
        status =
            SendDeviceSrb(device, SRB_GET_STREAM_INFO, irp, [device](HW_STREAM_REQUEST_BLOCK& srb) {
                srb.CommandData.StreamBuffer = device->descriptor;
                srb.NumberOfBytesToTransfer = device->config.StreamDescriptorSize;
            });
        if (!NT_SUCCESS(status)) {
            Uninitialise(device, irp);
            return Complete(irp, status);
        }
    }
    // The status of SRB_INITIALIZATION_COMPLETE is not checked; the start succeeds once the stream
    // info is in.
    SendDeviceSrb(device, SRB_INITIALIZATION_COMPLETE, irp, nullptr);
    return Complete(irp, STATUS_SUCCESS);
}

// Uninitialises, passes the remove down, drops the device from g_devices so notifications no
// longer find it, frees the extension and descriptor, then detaches and deletes the device object.
NTSTATUS RemoveDevice(DeviceRecord* device, PIRP irp) {
    Uninitialise(device, irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(device->lower, irp);
    {
        std::lock_guard<std::mutex> hold(g_devicesLock);
        std::erase(g_devices, device);
    }
    // The minidriver's device extension goes with the device.
    if (device->hwExtension != nullptr) {
        ExFreePoolWithTag(device->hwExtension, kHwExtensionTag);
    }
    if (device->descriptor != nullptr) {
        ExFreePoolWithTag(device->descriptor, kDescriptorTag);
    }
    // self is read before the destructor runs because the record lives in the device extension
    // that IoDeleteDevice frees; it was built with placement new, so it is destroyed explicitly
    // rather than deleted.
    PDEVICE_OBJECT self = device->self;
    IoDetachDevice(device->lower);
    device->~DeviceRecord();
    IoDeleteDevice(self);
    return status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp) {
    DeviceRecord* device = DeviceRecordOf(deviceObject);
    // A device object without a device record gets STATUS_INVALID_DEVICE_REQUEST and goes no
    // further.
    if (device == nullptr) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
        case IRP_MN_START_DEVICE:
            return StartDevice(device, irp);
        case IRP_MN_SURPRISE_REMOVAL:
            // A surprise removal leaves initialised set, so the remove that follows still sends
            // SRB_UNINITIALIZE_DEVICE.
            if (device->initialised) {
                SendDeviceSrb(device, SRB_SURPRISE_REMOVAL, irp, nullptr);
            }
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoSkipCurrentIrpStackLocation(irp);
            return IoCallDriver(device->lower, irp);
        case IRP_MN_STOP_DEVICE:
            Uninitialise(device, irp);
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoSkipCurrentIrpStackLocation(irp);
            return IoCallDriver(device->lower, irp);
        case IRP_MN_REMOVE_DEVICE:
            return RemoveDevice(device, irp);
        default:
            IoSkipCurrentIrpStackLocation(irp);
            return IoCallDriver(device->lower, irp);
    }
}

// Takes the target device state from the power IRP's current stack location; SendDeviceSrb sets
// srb.Irp before calling this.
void FillPowerState(HW_STREAM_REQUEST_BLOCK& srb) {
    srb.CommandData.DeviceState =
        IoGetCurrentIrpStackLocation(srb.Irp)->Parameters.Power.State.DeviceState;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT deviceObject, PIRP irp) {
    DeviceRecord* device = DeviceRecordOf(deviceObject);
    if (device == nullptr) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Only a device power set on an initialised device reaches the minidriver; system power and
    // other minor codes go straight down.
    if (stack->MinorFunction == IRP_MN_SET_POWER &&
        stack->Parameters.Power.Type == DevicePowerState && device->initialised) {
        const NTSTATUS status = SendDeviceSrb(device, SRB_CHANGE_POWER_STATE, irp, FillPowerState);
        // A refused power change completes the IRP with the minidriver's status instead of passing
        // it down; both paths call PoStartNextPowerIrp first.
        if (!NT_SUCCESS(status)) {
            PoStartNextPowerIrp(irp);
            return Complete(irp, status);
        }
    }
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(device->lower, irp);
}

// The filter as a user program opens it (CreateFile on one of its device
// interfaces): opens and closes succeed while the device is initialised.
NTSTATUS DispatchCreateClose(PDEVICE_OBJECT deviceObject, PIRP irp) {
    DeviceRecord* device = DeviceRecordOf(deviceObject);
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    // Only a create is refused, for a foreign or uninitialised device; cleanup and close always
    // succeed, so a handle opened before a stop can still be closed.
    if (major == IRP_MJ_CREATE && (device == nullptr || !device->initialised)) {
        return Complete(irp, STATUS_INVALID_DEVICE_STATE);
    }
    irp->IoStatus.Information = 0;
    return Complete(irp, STATUS_SUCCESS);
}

// Property requests on the filter (IOCTL_KS_PROPERTY, METHOD_NEITHER: the
// KSPROPERTY in Type3InputBuffer, the value in UserBuffer) become device
// property SRBs that carry the caller's IRP, so the minidriver sees the
// caller's process. Other codes are not served on the filter.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_KS_PROPERTY) {
        irp->IoStatus.Information = 0;
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    ULONG returned = 0;
    // The caller's IRP rides along into the property SRB; the byte count reported back becomes
    // IoStatus.Information.
    const NTSTATUS status = FilterPropertyRequest(
        DeviceRecordOf(deviceObject), irp, stack->Parameters.DeviceIoControl.Type3InputBuffer,
        stack->Parameters.DeviceIoControl.InputBufferLength, irp->UserBuffer,
        stack->Parameters.DeviceIoControl.OutputBufferLength, &returned);
    irp->IoStatus.Information = returned;
    return Complete(irp, status);
}

// Builds the device record in the new device object's extension, attaches above the physical
// device and lists the record in g_devices; clearing DO_DEVICE_INITIALIZING comes last.
NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject) {
    DriverRecord* driver = DriverRecordOf(driverObject);
    if (driver == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status =
        IoCreateDevice(driverObject, sizeof(DeviceRecord), nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* device = new (fdo->DeviceExtension) DeviceRecord;
    device->self = fdo;
    device->physical = physicalDeviceObject;
    device->driver = driver;
    device->lower = IoAttachDeviceToDeviceStack(fdo, physicalDeviceObject);
    // When attaching fails, the record is destroyed and the device object deleted before
    // STATUS_NO_SUCH_DEVICE is returned.
    if (device->lower == nullptr) {
        device->~DeviceRecord();
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    {
        std::lock_guard<std::mutex> hold(g_devicesLock);
        g_devices.push_back(device);
    }
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Frees the driver record and clears the slot, so a second unload finds nothing to free.
void StreamClassUnload(PDRIVER_OBJECT driverObject) {
    auto* slot =
        static_cast<DriverRecord**>(IoGetDriverObjectExtension(driverObject, &g_driverExtensionId));
    if (slot != nullptr && *slot != nullptr) {
        ExFreePoolWithTag(*slot, kDriverRecordTag);
        *slot = nullptr;
    }
}

}  // namespace
}  // namespace kz_stream_class

using namespace kz_stream_class;

NTSTATUS StreamClassRegisterAdapter(PVOID argument1, PVOID argument2,
                                    PHW_INITIALIZATION_DATA hwInitializationData) {
    (void)argument2;  // the registry path: nothing here reads it
    // argument1 is the driver object; a null one, or null initialisation data, answers
    // STATUS_INVALID_PARAMETER.
    auto* driverObject = static_cast<PDRIVER_OBJECT>(argument1);
    if (driverObject == nullptr || hwInitializationData == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A size smaller than the struct is refused; a larger one is accepted and only
    // sizeof(HW_INITIALIZATION_DATA) bytes are copied below.
    if (hwInitializationData->HwInitializationDataSize < sizeof(HW_INITIALIZATION_DATA)) {
        return STATUS_REVISION_MISMATCH;
    }
    // HwRequestTimeoutHandler may be null; WaitSrb skips it then.
    if (hwInitializationData->HwReceivePacket == nullptr ||
        hwInitializationData->HwCancelPacket == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    DriverRecord** slot = nullptr;
    // The slot is keyed by g_driverExtensionId's address; a second registration on the same driver
    // object fails here with the I/O manager's status.
    NTSTATUS status = IoAllocateDriverObjectExtension(
        driverObject, &g_driverExtensionId, sizeof(DriverRecord*), reinterpret_cast<PVOID*>(&slot));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* record = static_cast<DriverRecord*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(DriverRecord), kDriverRecordTag));
    if (record == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The data is copied, so the minidriver's structure need not outlive the call.
    record->init = *hwInitializationData;
    *slot = record;

    driverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    // The filter's side of Kernel Streaming from user mode: opens and property
    // requests (pins are reached through ks_client.h).
    driverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driverObject->DriverExtension->AddDevice = AddDevice;
    driverObject->DriverUnload = StreamClassUnload;
    return STATUS_SUCCESS;
}

void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE notificationType,
                                   PVOID hwDeviceExtension, ...) {
    switch (notificationType) {
        case DeviceRequestComplete: {
            va_list args;
            va_start(args, hwDeviceExtension);
            // The one variable argument is the SRB being completed; it goes through CompleteSrb's
            // checks.
            auto srb = va_arg(args, PHW_STREAM_REQUEST_BLOCK);
            va_end(args);
            CompleteSrb(srb, "DeviceRequestComplete");
            break;
        }
        case ReadyForNextDeviceRequest:
            // The device is found by its minidriver extension; a notification for an unknown
            // extension is dropped.
            if (DeviceRecord* device = DeviceRecordOfHwExtension(hwDeviceExtension)) {
                device->readyForNext.fetch_add(1);
            }
            break;
        default:
            break;  // device events come with the event sets
    }
}

void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE notificationType,
                                   PHW_STREAM_OBJECT streamObject, ...) {
    (void)streamObject;
    // Only StreamRequestComplete acts; streamObject serves only as the anchor for va_start, and
    // the SRB passes the same completion checks as a device SRB.
    if (notificationType == StreamRequestComplete) {
        va_list args;
        va_start(args, streamObject);
        auto srb = va_arg(args, PHW_STREAM_REQUEST_BLOCK);
        va_end(args);
        CompleteSrb(srb, "StreamRequestComplete");
    }
    // The ready notifications matter once stream SRBs are queued (with the pins).
}

PVOID KzStreamClassHwDeviceExtension(PDEVICE_OBJECT functionalDevice) {
    DeviceRecord* device = DeviceRecordOf(functionalDevice);
    return device ? device->hwExtension : nullptr;
}

bool KzStreamClassDeviceInitialised(PDEVICE_OBJECT functionalDevice) {
    DeviceRecord* device = DeviceRecordOf(functionalDevice);
    return device != nullptr && device->initialised;
}

// Returns a copy of the log taken under its lock; an unknown device gives an empty log.
std::vector<KzStreamClassSrbRecord> KzStreamClassSrbLog(PDEVICE_OBJECT functionalDevice) {
    DeviceRecord* device = DeviceRecordOf(functionalDevice);
    if (device == nullptr) {
        return {};
    }
    std::lock_guard<std::mutex> hold(device->logLock);
    return device->log;
}

// The number of ReadyForNextDeviceRequest notifications so far; 0 for an unknown device.
ULONG KzStreamClassReadyForNextCount(PDEVICE_OBJECT functionalDevice) {
    DeviceRecord* device = DeviceRecordOf(functionalDevice);
    return device ? device->readyForNext.load() : 0;
}
