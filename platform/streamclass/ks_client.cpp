// The client side of the stand-in stream class (see ks_client.h): filter
// properties, data intersections, power, and the streams with their control
// and data requests.
#include "platform/streamclass/ks_client.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/io/process.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"
#include "platform/streamclass/srb_trace.h"
#include "platform/streamclass/stream_class_internal.h"

namespace kz_stream_class {

// One open stream: the stream object the minidriver fills and its extension.
struct StreamRecord {
    // CloseOpenStreams nulls this. Every request then answers STATUS_DEVICE_REMOVED, and
    // KzKsCloseStream only frees the record.
    DeviceRecord* device = nullptr;  // null once the stream class closed it
    // Index into the descriptor's stream information. It is used to count open instances and to
    // find the stream's property table.
    ULONG number = 0;
    HW_STREAM_OBJECT object{};
    std::vector<unsigned char> extension;
};

namespace {

// Both data codes share this device type; KzKsSubmitData picks between them by direction.
static_assert(IOCTL_KS_PROPERTY == CTL_CODE(0x2F /* FILE_DEVICE_KS */, 0, METHOD_NEITHER, 0));
inline constexpr ULONG IOCTL_KS_READ_STREAM = CTL_CODE(0x2F, 5, 3, 1);
inline constexpr ULONG IOCTL_KS_WRITE_STREAM = CTL_CODE(0x2F, 4, 3, 2);

// An IRP of the calling process, standing for the client's request. Its one
// stack location is current, so the minidriver may look at it.
PIRP NewClientIrp(UCHAR major, ULONG ioControlCode) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    if (irp == nullptr) {
        return nullptr;
    }
    // The caller's process in user mode; KzKsChangePowerState overrides both fields.
    irp->RequestorProcess = KzGetCurrentProcess();
    irp->RequestorMode = UserMode;
    // Makes the single stack location current; otherwise IoGetCurrentIrpStackLocation would not
    // point at it.
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    return irp;
}

void FreeClientIrp(PIRP irp) {
    // Null is accepted, so callers may free without checking whether allocation succeeded.
    if (irp != nullptr) {
        irp->CompletionState = KZ_IRP_COMPLETED;  // the stream class finished it
        IoFreeIrp(irp);
    }
}

// Null when there is no descriptor or the number is not below NumberOfStreams. KzKsOpenStream
// treats null as a bad stream number; the property path treats it as an empty property table.
const HW_STREAM_INFORMATION* StreamInfoOf(DeviceRecord* device, ULONG number) {
    if (device->descriptor == nullptr ||
        number >= device->descriptor->StreamHeader.NumberOfStreams) {
        return nullptr;
    }
    // StreamInfo is the first element of the array that follows the header, so number 2 gives the
    // third entry.
    return &(&device->descriptor->StreamInfo)[number];
}

// Matches the set by GUID. A null array, a zero count and entries with a null Set are passed over.
ULONG PropertySetIndex(const KSPROPERTY_SET* sets, ULONG count, const GUID& set) {
    for (ULONG i = 0; sets != nullptr && i < count; ++i) {
        if (sets[i].Set != nullptr && *sets[i].Set == set) {
            return i;
        }
    }
    // Means no set matched; the request still goes to the minidriver with this index.
    return 0xFFFFFFFF;
}

void FillPropertyDescriptor(STREAM_PROPERTY_DESCRIPTOR& descriptor, const KSPROPERTY_SET* sets,
                            ULONG setCount, void* property, ULONG propertySize, void* data,
                            ULONG dataSize) {
    auto* request = static_cast<KSPROPERTY*>(property);
    // Points into the caller's property, which stays valid because every sender waits for the SRB
    // to complete.
    descriptor.PropertySetId = &request->Set;
    descriptor.PropertySetIndex = PropertySetIndex(sets, setCount, request->Set);
    descriptor.PropertyInputSize = propertySize;
    descriptor.Property = property;
    descriptor.PropertyOutputSize = dataSize;
    descriptor.PropertyInfo = data;
}

// A stream SRB for `command` carrying the client's IRP (not yet sent).
SrbRecord* NewStreamSrb(StreamRecord* stream, SRB_COMMAND command, PIRP irp) {
    // Marked as a stream request, and given the device extension that the stream object received
    // at open.
    SrbRecord* record = NewSrbRecord(stream->device);
    record->irp = irp;
    HW_STREAM_REQUEST_BLOCK& srb = record->srb;
    srb.Command = command;
    srb.Flags = SRB_HW_FLAGS_STREAM_REQUEST;
    srb.StreamObject = &stream->object;
    srb.HwDeviceExtension = stream->object.HwDeviceExtension;
    srb.Irp = irp;
    return record;
}

// Sends one control SRB to the stream's receive routine and waits until it
// completes. `fill` sets its command data before it goes; `read` takes the
// results from the completed SRB before it is freed.
template <typename Fill, typename Read>
NTSTATUS SendStreamSrb(StreamRecord* stream, SRB_COMMAND command, Fill fill, Read read) {
    // Checked before anything is allocated, because the wait below blocks.
    KzVerifierCheckCanWait("a stream control request");
    DeviceRecord* device = stream->device;
    PIRP irp = NewClientIrp(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_PROPERTY);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    SrbRecord* record = NewStreamSrb(stream, command, irp);
    fill(record->srb);
    // Traced once when it goes and once after it completes (the flag).
    KzStreamClassTraceSrb(record->srb, false);
    // Goes to the stream's own control routine, which KzKsOpenStream required to be non-null.
    stream->object.ReceiveControlPacket(&record->srb);
    const NTSTATUS status = WaitSrb(device, record);
    KzStreamClassTraceSrb(record->srb, true);
    // Runs before the IRP and record are freed, so it can still read the SRB's results.
    read(record->srb);
    FreeClientIrp(record->irp);
    DeleteSrbRecord(record);
    return status;
}

}  // namespace

// Takes the whole list under the lock and sends each close outside it. The records are not deleted
// here; the client still holds them and frees them with KzKsCloseStream.
void CloseOpenStreams(DeviceRecord* device) {
    std::vector<StreamRecord*> open;
    {
        std::lock_guard<KzMachineMutex> hold(device->openLock);
        open.swap(device->streams);
    }
    for (StreamRecord* stream : open) {
        // These closes carry no client IRP.
        SendDeviceSrb(device, SRB_CLOSE_STREAM, nullptr, [stream](HW_STREAM_REQUEST_BLOCK& srb) {
            srb.StreamObject = &stream->object;
        });
        stream->device = nullptr;
    }
}

NTSTATUS FilterPropertyRequest(DeviceRecord* device, PIRP irp, void* property, ULONG propertySize,
                               void* data, ULONG dataSize, ULONG* bytesReturned) {
    *bytesReturned = 0;
    if (device == nullptr || !device->initialised) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (property == nullptr || propertySize < sizeof(KSPROPERTY)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The KSPROPERTY_TYPE_SET bit picks a set; any other request goes as a get.
    const bool set = (static_cast<KSPROPERTY*>(property)->Flags & KSPROPERTY_TYPE_SET) != 0;
    STREAM_PROPERTY_DESCRIPTOR descriptor{};
    const HW_STREAM_HEADER* header =
        device->descriptor != nullptr ? &device->descriptor->StreamHeader : nullptr;
    // With no descriptor the table is empty, and the set index becomes 0xFFFFFFFF.
    FillPropertyDescriptor(descriptor, header ? header->DevicePropertiesArray : nullptr,
                           header ? header->NumDevPropArrayEntries : 0, property, propertySize,
                           data, dataSize);
    // What the SRB reports is cut down to dataSize before it is returned; a report of 40 against a
    // dataSize of 16 returns 16.
    ULONG transferred = 0;
    const NTSTATUS status = SendDeviceSrb(
        device, set ? SRB_SET_DEVICE_PROPERTY : SRB_GET_DEVICE_PROPERTY, irp,
        [&descriptor](HW_STREAM_REQUEST_BLOCK& srb) { srb.CommandData.PropertyInfo = &descriptor; },
        &transferred);
    *bytesReturned = std::min(transferred, dataSize);
    return status;
}

}  // namespace kz_stream_class

using namespace kz_stream_class;

// Adds nothing to StreamRecord; it is the client's handle and is stored in device->streams as its
// base.
struct KzKsStream : StreamRecord {};
// Lives from KzKsSubmitData until KzKsReleaseData. The cancel routine is taken from the driver's
// init data at submit.
struct KzKsDataRequest {
    SrbRecord* record = nullptr;
    DeviceRecord* device = nullptr;
    PHW_CANCEL_SRB cancel = nullptr;
};

NTSTATUS KzKsFilterProperty(PDEVICE_OBJECT functionalDevice, void* property, ULONG propertySize,
                            void* data, ULONG dataSize, ULONG* bytesReturned) {
    ULONG transferred = 0;
    DeviceRecord* device = DeviceRecordOf(functionalDevice);
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    // The device is checked here too, so no IRP is allocated for a missing or uninitialised
    // device; bytesReturned then receives 0.
    if (device != nullptr && device->initialised) {
        PIRP irp = NewClientIrp(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_PROPERTY);
        if (irp == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        status = FilterPropertyRequest(device, irp, property, propertySize, data, dataSize,
                                       &transferred);
        FreeClientIrp(irp);
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = transferred;
    }
    return status;
}

// Null for an unknown device or one that is not yet initialised.
const HW_STREAM_DESCRIPTOR* KzKsStreamDescriptor(PDEVICE_OBJECT functionalDevice) {
    DeviceRecord* device = DeviceRecordOf(functionalDevice);
    return device != nullptr && device->initialised ? device->descriptor : nullptr;
}

NTSTATUS KzKsDataIntersection(PDEVICE_OBJECT functionalDevice, ULONG streamNumber,
                              const void* range, ULONG rangeSize, void* format, ULONG formatSize,
                              ULONG* bytesReturned) {
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    DeviceRecord* device = DeviceRecordOf(functionalDevice);
    if (device == nullptr || !device->initialised) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The system checks the range's own size against what the caller passed.
    if (range == nullptr || rangeSize < sizeof(KSDATARANGE) ||
        static_cast<const KSDATARANGE*>(range)->FormatSize < sizeof(KSDATARANGE) ||
        static_cast<const KSDATARANGE*>(range)->FormatSize > rangeSize) {
        // The range must fit what was passed: with rangeSize 64, a FormatSize of 80 is refused.
        return STATUS_INVALID_PARAMETER;
    }
    PIRP irp = NewClientIrp(IRP_MJ_DEVICE_CONTROL, IOCTL_KS_PROPERTY);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Points the minidriver at the caller's own range and format buffers; it writes the format
    // straight into them.
    STREAM_DATA_INTERSECT_INFO info{};
    info.StreamNumber = streamNumber;
    info.DataRange = const_cast<void*>(range);
    info.DataFormatBuffer = format;
    info.SizeOfDataFormatBuffer = formatSize;
    ULONG transferred = 0;
    const NTSTATUS status = SendDeviceSrb(
        device, SRB_GET_DATA_INTERSECTION, irp,
        [&info](HW_STREAM_REQUEST_BLOCK& srb) { srb.CommandData.IntersectInfo = &info; },
        &transferred);
    FreeClientIrp(irp);
    if (bytesReturned != nullptr) {
        *bytesReturned = transferred;
    }
    return status;
}

NTSTATUS KzKsChangePowerState(PDEVICE_OBJECT functionalDevice, DEVICE_POWER_STATE state) {
    DeviceRecord* device = DeviceRecordOf(functionalDevice);
    if (device == nullptr || !device->initialised) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // A set-power request; the state goes both in the stack location and in the SRB.
    PIRP irp = NewClientIrp(IRP_MJ_POWER, 0);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->RequestorProcess = nullptr;  // the power manager is a system thread
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MinorFunction = IRP_MN_SET_POWER;
    stack->Parameters.Power.Type = DevicePowerState;
    stack->Parameters.Power.State.DeviceState = state;
    const NTSTATUS status = SendDeviceSrb(
        device, SRB_CHANGE_POWER_STATE, irp,
        [state](HW_STREAM_REQUEST_BLOCK& srb) { srb.CommandData.DeviceState = state; });
    FreeClientIrp(irp);
    return status;
}

NTSTATUS KzKsOpenStream(PDEVICE_OBJECT functionalDevice, ULONG streamNumber,
                        const KSDATAFORMAT* format, KzKsStream** stream) {
    *stream = nullptr;
    DeviceRecord* device = DeviceRecordOf(functionalDevice);
    if (device == nullptr || !device->initialised) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Held through the whole open, including the SRB, so two concurrent opens cannot both pass the
    // instance count.
    std::lock_guard<KzMachineMutex> hold(device->openLock);
    const HW_STREAM_INFORMATION* info = StreamInfoOf(device, streamNumber);
    if (info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // With NumberOfPossibleInstances 1, a second open of the same stream number gets
    // STATUS_INSUFFICIENT_RESOURCES.
    const auto open = static_cast<ULONG>(
        std::count_if(device->streams.begin(), device->streams.end(),
                      [streamNumber](StreamRecord* s) { return s->number == streamNumber; }));
    if (open >= info->NumberOfPossibleInstances) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* record = new KzKsStream;
    record->device = device;
    record->number = streamNumber;
    // At least one byte, so HwStreamExtension is not null even when PerStreamExtensionSize is 0.
    record->extension.assign(std::max<ULONG>(device->driver->init.PerStreamExtensionSize, 1), 0);
    // The object is filled before SRB_OPEN_STREAM, so the minidriver sees its number and
    // extensions and can set the receive routines.
    record->object.SizeOfThisPacket = sizeof(HW_STREAM_OBJECT);
    record->object.StreamNumber = streamNumber;
    record->object.HwStreamExtension = record->extension.data();
    record->object.HwDeviceExtension = device->hwExtension;
    PIRP irp = NewClientIrp(IRP_MJ_CREATE, 0);
    if (irp == nullptr) {
        delete record;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status =
        SendDeviceSrb(device, SRB_OPEN_STREAM, irp, [record, format](HW_STREAM_REQUEST_BLOCK& srb) {
            srb.StreamObject = &record->object;
            srb.CommandData.OpenFormat = const_cast<KSDATAFORMAT*>(format);
        });
    FreeClientIrp(irp);
    // A successful open that left either receive routine null bug checks, because later requests
    // call both without checking.
    if (NT_SUCCESS(status) && (record->object.ReceiveDataPacket == nullptr ||
                               record->object.ReceiveControlPacket == nullptr)) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "stream %u opened without receive routines",
                   streamNumber);
    }
    if (!NT_SUCCESS(status)) {
        delete record;
        return status;
    }
    // Listed only after success, so a failed open does not count as an instance.
    device->streams.push_back(record);
    *stream = record;
    return status;
}

// Frees the stream whenever it is non-null, so the handle must not be used afterwards.
NTSTATUS KzKsCloseStream(KzKsStream* stream) {
    if (stream == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    DeviceRecord* device = stream->device;
    NTSTATUS status = STATUS_SUCCESS;
    // A null device means CloseOpenStreams already sent the close; only the record is freed, and
    // the result is success.
    if (device != nullptr) {
        std::lock_guard<KzMachineMutex> hold(device->openLock);
        PIRP irp = NewClientIrp(IRP_MJ_CLOSE, 0);
        status = SendDeviceSrb(
            device, SRB_CLOSE_STREAM, irp,
            [stream](HW_STREAM_REQUEST_BLOCK& srb) { srb.StreamObject = &stream->object; });
        FreeClientIrp(irp);
        // Removed from the list under the same lock that the open count uses.
        std::erase(device->streams, static_cast<StreamRecord*>(stream));
    }
    delete stream;
    return status;
}

// 0 for an unknown device; unlike the other calls, this one does not require an initialised
// device.
ULONG KzKsOpenInstances(PDEVICE_OBJECT functionalDevice, ULONG streamNumber) {
    DeviceRecord* device = DeviceRecordOf(functionalDevice);
    if (device == nullptr) {
        return 0;
    }
    std::lock_guard<KzMachineMutex> hold(device->openLock);
    return static_cast<ULONG>(
        std::count_if(device->streams.begin(), device->streams.end(),
                      [streamNumber](StreamRecord* s) { return s->number == streamNumber; }));
}

// Exposes what the minidriver filled in at open, such as its receive and clock routines.
PHW_STREAM_OBJECT KzKsStreamObject(KzKsStream* stream) {
    return stream != nullptr ? &stream->object : nullptr;
}

NTSTATUS KzKsStreamControl(KzKsStream* stream, SRB_COMMAND command, PVOID commandData,
                           ULONG* bytesTransferred) {
    if (bytesTransferred != nullptr) {
        *bytesTransferred = 0;
    }
    // Also reports a stream that CloseOpenStreams has already closed.
    if (stream == nullptr || stream->device == nullptr) {
        return STATUS_DEVICE_REMOVED;
    }
    return SendStreamSrb(
        stream, command,
        [commandData](HW_STREAM_REQUEST_BLOCK& srb) {
            // The pointer goes through the PropertyInfo member whatever the command, so the caller
            // must pass the data that command uses.
            srb.CommandData.PropertyInfo = static_cast<PSTREAM_PROPERTY_DESCRIPTOR>(commandData);
        },
        [bytesTransferred](const HW_STREAM_REQUEST_BLOCK& srb) {
            if (bytesTransferred != nullptr) {
                *bytesTransferred = srb.ActualBytesTransferred;
            }
        });
}

NTSTATUS KzKsSetState(KzKsStream* stream, KSSTATE state) {
    if (stream == nullptr || stream->device == nullptr) {
        return STATUS_DEVICE_REMOVED;
    }
    return SendStreamSrb(
        stream, SRB_SET_STREAM_STATE,
        [state](HW_STREAM_REQUEST_BLOCK& srb) {
            // Carried as a ULONG in the SRB's command data.
            srb.CommandData.StreamState = static_cast<ULONG>(state);
        },
        [](const HW_STREAM_REQUEST_BLOCK&) {});
}

NTSTATUS KzKsGetState(KzKsStream* stream, KSSTATE* state) {
    if (stream == nullptr || stream->device == nullptr) {
        return STATUS_DEVICE_REMOVED;
    }
    // Nothing is set before sending; the state is read from the completed SRB, and only when state
    // is non-null.
    return SendStreamSrb(
        stream, SRB_GET_STREAM_STATE, [](HW_STREAM_REQUEST_BLOCK&) {},
        [state](const HW_STREAM_REQUEST_BLOCK& srb) {
            if (state != nullptr) {
                *state = static_cast<KSSTATE>(srb.CommandData.StreamState);
            }
        });
}

NTSTATUS KzKsStreamProperty(KzKsStream* stream, void* property, ULONG propertySize, void* data,
                            ULONG dataSize, ULONG* bytesReturned) {
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    if (stream == nullptr || stream->device == nullptr) {
        return STATUS_DEVICE_REMOVED;
    }
    if (property == nullptr || propertySize < sizeof(KSPROPERTY)) {
        return STATUS_INVALID_PARAMETER;
    }
    const bool set = (static_cast<KSPROPERTY*>(property)->Flags & KSPROPERTY_TYPE_SET) != 0;
    // The stream's property table: the descriptor entry of its stream number.
    const HW_STREAM_INFORMATION* info = StreamInfoOf(stream->device, stream->number);
    STREAM_PROPERTY_DESCRIPTOR descriptor{};
    FillPropertyDescriptor(descriptor, info ? info->StreamPropertiesArray : nullptr,
                           info ? info->NumStreamPropArrayEntries : 0, property, propertySize, data,
                           dataSize);
    return SendStreamSrb(
        stream, set ? SRB_SET_STREAM_PROPERTY : SRB_GET_STREAM_PROPERTY,
        [&descriptor](HW_STREAM_REQUEST_BLOCK& srb) { srb.CommandData.PropertyInfo = &descriptor; },
        [bytesReturned, dataSize](const HW_STREAM_REQUEST_BLOCK& srb) {
            // As with filter properties, the byte count is cut down to dataSize.
            if (bytesReturned != nullptr) {
                *bytesReturned = std::min(srb.ActualBytesTransferred, dataSize);
            }
        });
}

NTSTATUS KzKsQueryStreamClock(KzKsStream* stream, TIME_FUNCTION function, ULONGLONG* time,
                              ULONGLONG* systemTime) {
    if (stream == nullptr || stream->device == nullptr) {
        return STATUS_DEVICE_REMOVED;
    }
    // The clock function is optional; it is unavailable when the minidriver left it null at open.
    if (stream->object.HwClockObject.HwClockFunction == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    HW_TIME_CONTEXT context{};
    context.HwDeviceExtension = stream->object.HwDeviceExtension;
    context.HwStreamObject = &stream->object;
    context.Function = function;
    // Called directly on the caller's thread, with no SRB; the results come back in context.
    stream->object.HwClockObject.HwClockFunction(&context);
    if (time != nullptr) {
        *time = context.Time;
    }
    if (systemTime != nullptr) {
        *systemTime = context.SystemTime;
    }
    return STATUS_SUCCESS;
}

// Sends without waiting. It returns null for bad arguments or when no IRP can be allocated;
// otherwise the caller owns the request until KzKsReleaseData succeeds.
KzKsDataRequest* KzKsSubmitData(KzKsStream* stream, bool write, KSSTREAM_HEADER* headers,
                                ULONG count) {
    if (stream == nullptr || stream->device == nullptr || headers == nullptr || count == 0) {
        return nullptr;
    }
    DeviceRecord* device = stream->device;
    PIRP irp =
        NewClientIrp(IRP_MJ_DEVICE_CONTROL, write ? IOCTL_KS_WRITE_STREAM : IOCTL_KS_READ_STREAM);
    if (irp == nullptr) {
        return nullptr;
    }
    auto* request = new KzKsDataRequest;
    request->device = device;
    request->cancel = device->driver->init.HwCancelPacket;
    request->record = NewStreamSrb(stream, write ? SRB_WRITE_DATA : SRB_READ_DATA, irp);
    HW_STREAM_REQUEST_BLOCK& srb = request->record->srb;
    srb.Flags |= SRB_HW_FLAGS_DATA_TRANSFER;
    srb.CommandData.DataBufferArray = headers;
    srb.NumberOfBuffers = count;
    // Taken from the first header only: DataUsed for a write, FrameExtent for a read. The other
    // headers are covered by NumberOfBuffers.
    srb.NumberOfBytesToTransfer = write ? headers[0].DataUsed : headers[0].FrameExtent;
    KzStreamClassTraceSrb(srb, false);
    // Returns at once; completion shows up later as record->complete.
    stream->object.ReceiveDataPacket(&srb);
    return request;
}

// Waits on the record's condition under waitLock until it completes or the timeout passes. A
// timeout leaves the request pending, and it still cannot be released until it completes.
NTSTATUS KzKsWaitData(KzKsDataRequest* request, ULONG timeoutMs) {
    SrbRecord* record = request->record;
    std::unique_lock<std::mutex> hold(record->waitLock);
    if (!record->waitDone.WaitUntil(hold, KzClockDeadlineAfterMs(timeoutMs), "KzKsWaitData",
                                    [record] { return record->complete; })) {
        return STATUS_TIMEOUT;
    }
    return record->srb.Status;
}

bool KzKsDataComplete(KzKsDataRequest* request) {
    std::lock_guard<std::mutex> hold(request->record->waitLock);
    return request->record->complete;
}

PHW_STREAM_REQUEST_BLOCK KzKsDataSrb(KzKsDataRequest* request) {
    return &request->record->srb;
}

// Does nothing when the request is complete or the driver has no cancel routine. It does not wait;
// completion is still observed through KzKsWaitData or KzKsDataComplete.
void KzKsCancelData(KzKsDataRequest* request) {
    if (KzKsDataComplete(request) || request->cancel == nullptr) {
        return;
    }
    request->cancel(&request->record->srb);
}

// Answers false while the request is pending, keeping the SRB the minidriver may still write. A
// null request counts as released.
bool KzKsReleaseData(KzKsDataRequest* request) {
    if (request == nullptr) {
        return true;
    }
    if (!KzKsDataComplete(request)) {
        return false;
    }
    FreeClientIrp(request->record->irp);
    DeleteSrbRecord(request->record);
    delete request;
    return true;
}
