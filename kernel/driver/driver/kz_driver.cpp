/*
 * Runs the stream-class minidriver's lifetime. RegisterAdapter copies the registry path, loads the
 * `Parameters` values and registers three static callbacks, then hooks DriverUnload so that
 * OnUnload runs ahead of the stream class's own unload. The callbacks reach the driver through
 * g_driver, which the constructor sets. They reach the adapter only when it lives in the request's
 * device extension, and a request without one fails with STATUS_IO_DEVICE_ERROR. InitializeDevice
 * builds the adapter inside the extension at most once per load. UninitializeDevice destroys it,
 * saves the values and frees the path copy.
 */
#include "kernel/driver/driver/kz_driver.h"

#include <cstring>

#include "kernel/driver/driver/kz_exit_list.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kRegistryPathTag = KzPoolTag("KzRp");

// Set by the constructor and cleared at teardown; the static callbacks get no context, so this is
// how they find the driver.
KzDriver* g_driver = nullptr;

// INITIALIZE_DEVICE requests since load. Never lowered: once a device has been
// initialised (or refused), every later device is refused until unload.
LONG volatile g_initializeRequests = 0;

bool IsStreamRequest(PHW_STREAM_REQUEST_BLOCK srb) {
    return (srb->Flags & SRB_HW_FLAGS_STREAM_REQUEST) != 0;
}

// Ends a request that has no device extension (or no device behind it).
void FailRequest(PHW_STREAM_REQUEST_BLOCK srb) {
    // The status is set before completion so the notification reports it; stream requests complete
    // against their stream object, device requests against the extension.
    srb->Status = STATUS_IO_DEVICE_ERROR;
    if (IsStreamRequest(srb)) {
        StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
    } else {
        StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
    }
}

// The adapter that lives in this device extension, or null (no driver, no
// device, or a refused or failed device).
KzAdapter* ServedAdapter(PVOID deviceExtension) {
    // Read once into a local so the null check and the call use the same pointer.
    KzDriver* driver = g_driver;
    return driver != nullptr ? driver->AdapterOf(deviceExtension) : nullptr;
}

}  // namespace

KzDriver::KzDriver() {
    g_driver = this;
}

KzDriver::~KzDriver() {
    DestroyAdapter();
    FreeSavedRegistryPath();
    // Cleared only when it still points to this object, so destroying any other instance leaves
    // the loaded driver reachable.
    if (g_driver == this) {
        g_driver = nullptr;
    }
}

KzDriver* KzDriver::Instance() {
    return g_driver;
}

LONG KzDriver::InitializeRequestCount() {
    return g_initializeRequests;
}

void KzDriver::ResetLoadState() {
    g_initializeRequests = 0;
}

KzAdapter* KzDriver::AdapterOf(PVOID deviceExtension) const {
    // A match needs the adapter pointer to equal the extension address exactly; any other
    // extension, or no adapter, gives null.
    if (adapter_ == nullptr || static_cast<void*>(adapter_) != deviceExtension) {
        return nullptr;
    }
    return adapter_;
}

PDRIVER_UNLOAD KzDriver::ExchangeStreamClassUnload(PDRIVER_UNLOAD routine) {
    PDRIVER_UNLOAD previous = streamClassUnload_;
    streamClassUnload_ = routine;
    return previous;
}

NTSTATUS KzDriver::DriverEntry(PUNICODE_STRING registryPath) {
    return RegisterAdapter(registryPath);
}

NTSTATUS KzDriver::RegisterAdapter(PUNICODE_STRING registryPath) {
    KzStatisticsZero();
    adapter_ = nullptr;

    // A failed copy stops before registration, so the stream class never sees the driver and no
    // unload hook is installed.
    NTSTATUS status = CopyRegistryPath(registryPath);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    // The key closes when `parameters` leaves scope, after registration.
    RegistryKey serviceKey;
    RegistryKey parameters;
    // A missing service or `Parameters` key is not an error: the globals keep their load defaults.
    if (NT_SUCCESS(serviceKey.Open(registryPath, KEY_READ)) &&
        NT_SUCCESS(parameters.Open(u"Parameters", KEY_READ, &serviceKey))) {
        LoadParameters(parameters);
    }

    HW_INITIALIZATION_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    data.HwInterrupt = nullptr;
    data.HwReceivePacket = &KzDriver::HwReceivePacket;
    data.HwCancelPacket = &KzDriver::HwCancelPacket;
    data.HwRequestTimeoutHandler = &KzDriver::HwRequestTimeoutHandler;
    // The stream class sizes each device extension to hold exactly one adapter, which
    // InitializeDevice builds inside it.
    data.DeviceExtensionSize = sizeof(KzAdapter);
    data.PerRequestExtensionSize = 16;
    data.PerStreamExtensionSize = sizeof(void*);  // the pin object of the stream
    data.FilterInstanceExtensionSize = 0;
    data.BusMasterDMA = FALSE;
    data.Dma24BitAddresses = FALSE;
    data.BufferAlignment = 3;
    data.TurnOffSynchronization = TRUE;
    data.DmaBufferSize = 0;
    data.NumNameExtensions = 0;
    data.NameExtensionArray = nullptr;
    // The result of registration is returned, but the unload hook below is installed whatever that
    // result is.
    status = StreamClassRegisterAdapter(DriverObject(), registryPath, &data);

    // Saved before it is overwritten so OnUnload can chain to the routine the stream class
    // installed.
    streamClassUnload_ = DriverObject()->DriverUnload;
    DriverObject()->DriverUnload = &KzDriver::OnUnload;

    // Zeroed again, so anything counted while registration ran is dropped.
    KzStatisticsZero();
    return status;
}

NTSTATUS KzDriver::CopyRegistryPath(PCUNICODE_STRING registryPath) {
    FreeSavedRegistryPath();
    // The buffer gets the larger of the two lengths. For example, Length 80 and MaximumLength 82
    // give an 82-byte zero-filled buffer with 80 bytes copied, so its last character stays zero.
    const USHORT maximum = registryPath->MaximumLength > registryPath->Length
                               ? registryPath->MaximumLength
                               : registryPath->Length;
    if (maximum == 0) {
        // The saved path stays empty, so SaveParameters later returns without writing.
        return STATUS_SUCCESS;  // nothing to reopen later
    }
    auto* buffer =
        static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, maximum, kRegistryPathTag));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(buffer, 0, maximum);
    std::memcpy(buffer, registryPath->Buffer, registryPath->Length);
    savedRegistryPath_.Buffer = buffer;
    savedRegistryPath_.Length = registryPath->Length;
    savedRegistryPath_.MaximumLength = maximum;
    return STATUS_SUCCESS;
}

void KzDriver::FreeSavedRegistryPath() {
    // Uninitialise and the destructor both release the copy: the first one frees it.
    if (savedRegistryPath_.Buffer != nullptr) {
        ExFreePoolWithTag(savedRegistryPath_.Buffer, kRegistryPathTag);
    }
    savedRegistryPath_ = UNICODE_STRING{};
}

void KzDriver::DestroyAdapter() {
    if (adapter_ != nullptr) {
        KzAdapter* adapter = adapter_;
        // adapter_ is cleared before destruction, so AdapterOf answers null for this extension
        // while the adapter is torn down, and a second call does nothing.
        adapter_ = nullptr;
        KzAdapter::DestroyInExtension(adapter);
    }
}

NTSTATUS KzDriver::InitializeDevice(PPORT_CONFIGURATION_INFORMATION configInfo,
                                    PVOID deviceExtension, PHW_STREAM_REQUEST_BLOCK srb) {
    // Counting comes before every check, so a refused or failed request still uses up the single
    // slot. A device that is removed and added again arrives as request 2 and is refused.
    const LONG request = InterlockedIncrement(&g_initializeRequests);
    if (request != 1 || adapter_ != nullptr) {
        // HwReceivePacket completes the request with the returned status as well; only this
        // refusal also sets srb->Status here.
        srb->Status = STATUS_IO_DEVICE_ERROR;
        return STATUS_IO_DEVICE_ERROR;
    }
    if (configInfo->NumberOfAccessRanges != 0) {
        // The slot is already used, so after this rejection no later device is accepted in this
        // load.
        return STATUS_NO_SUCH_DEVICE;
    }
    KzStreamingGlobalsReset();

    adapter_ = KzAdapter::CreateInExtension(deviceExtension, this, configInfo);
    // Start gives no result of its own; success is read back through IsStarted.
    adapter_->Start();
    if (adapter_->IsStarted()) {
        return STATUS_SUCCESS;
    }
    // The stream class frees the extension after a failed start: keep neither
    // the half-started adapter nor a pointer into that memory.
    DestroyAdapter();
    return STATUS_IO_DEVICE_ERROR;
}

NTSTATUS KzDriver::UninitializeDevice(PVOID deviceExtension, PHW_STREAM_REQUEST_BLOCK /*srb*/) {
    // With no adapter at all the teardown still runs, so the values are saved and the globals
    // closed even after a failed start.
    if (adapter_ != nullptr && AdapterOf(deviceExtension) == nullptr) {
        // Not the device this driver serves: leave the served device alone.
        return STATUS_SUCCESS;
    }
    // The values are saved while the registry path copy still exists; freeing the copy afterwards
    // makes any later SaveLoadedParameters call write nothing.
    DestroyAdapter();
    SaveParameters();
    FreeSavedRegistryPath();
    KzStreamingGlobalsClose();
    return STATUS_SUCCESS;
}

NTSTATUS KzDriver::PagingOut() {
    return STATUS_SUCCESS;
}

void KzDriver::HwReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
    KzDriver* driver = g_driver;
    PVOID extension = srb->HwDeviceExtension;
    if (extension == nullptr || driver == nullptr) {
        FailRequest(srb);
        return;
    }
    NTSTATUS status;
    // The driver handles the three lifetime commands itself; every other command is passed to the
    // adapter in the request's extension.
    switch (srb->Command) {
        case SRB_INITIALIZE_DEVICE: {
            PPORT_CONFIGURATION_INFORMATION configInfo = srb->CommandData.ConfigInfo;
            // INITIALIZE_DEVICE takes its extension from the configuration info, not from
            // srb->HwDeviceExtension, and completes with STATUS_INVALID_PARAMETER without it.
            if (configInfo == nullptr || configInfo->HwDeviceExtension == nullptr) {
                KzAdapter::CompleteDeviceSrb(srb, STATUS_INVALID_PARAMETER);
                return;
            }
            status = driver->InitializeDevice(configInfo, configInfo->HwDeviceExtension, srb);
            if (status != STATUS_PENDING) {
                KzAdapter::CompleteDeviceSrb(srb, status);
            }
            return;
        }
        case SRB_UNINITIALIZE_DEVICE:
            status = driver->UninitializeDevice(extension, srb);
            if (status != STATUS_PENDING) {
                // This request is completed against its own extension, because the adapter may
                // already have been destroyed by this point.
                srb->Status = status;
                StreamClassDeviceNotification(DeviceRequestComplete, extension, srb);
            }
            return;
        case SRB_PAGING_OUT_DRIVER:
            KzAdapter::CompleteDeviceSrb(srb, driver->PagingOut());
            return;
        default:
            break;
    }
    KzAdapter* adapter = driver->AdapterOf(extension);
    if (adapter == nullptr) {
        // No adapter lives in this extension (a refused or failed device).
        FailRequest(srb);
        return;
    }
    adapter->DispatchDeviceSrb(srb);
}

void KzDriver::HwCancelPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    KzAdapter* adapter = ServedAdapter(srb->HwDeviceExtension);
    // A null extension fails. A device request with no served adapter also fails. A stream request
    // with no served adapter still goes to the static CancelStreamSrb. Otherwise the adapter
    // cancels it.
    if (srb->HwDeviceExtension == nullptr || (adapter == nullptr && !IsStreamRequest(srb))) {
        FailRequest(srb);
        return;
    }
    if (adapter == nullptr) {
        KzAdapter::CancelStreamSrb(srb);
        return;
    }
    adapter->CancelSrb(srb);
}

void KzDriver::HwRequestTimeoutHandler(PHW_STREAM_REQUEST_BLOCK srb) {
    if (srb->HwDeviceExtension == nullptr) {
        FailRequest(srb);
        return;
    }
    // Stream-request timeouts go to the static TimeoutStreamSrb before the adapter lookup, so they
    // are handled even without a served adapter.
    if (IsStreamRequest(srb)) {
        KzAdapter::TimeoutStreamSrb(srb);
        return;
    }
    KzAdapter* adapter = ServedAdapter(srb->HwDeviceExtension);
    if (adapter == nullptr) {
        FailRequest(srb);
        return;
    }
    adapter->TimeoutSrb(srb);
}

void KzDriver::OnUnload(PDRIVER_OBJECT driverObject) {
    KzDriver* driver = g_driver;
    PDRIVER_UNLOAD streamClassUnload = nullptr;
    if (driver != nullptr) {
        // The stream-class routine is read before the driver is deleted, because it is a member of
        // that object.
        streamClassUnload = driver->streamClassUnload_;
        driver->ReleaseDevices();
        delete driver;
    }
    g_driver = nullptr;
    // The exit list runs after the driver is gone and before the stream class's unload.
    KzExitListRunAndFree();
    if (streamClassUnload != nullptr) {
        streamClassUnload(driverObject);
    }
}
