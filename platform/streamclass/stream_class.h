// The stream class (the port driver of stream-class minidrivers) as the
// driver uses it: registration with HW_INITIALIZATION_DATA, the port
// configuration, stream request blocks for device requests, notifications,
// and the device extension that it allocates for the minidriver.
//
// How the stand-in stream class drives a minidriver (see stream_class.cpp):
// - StreamClassRegisterAdapter keeps a copy of the initialisation data with
//   the driver object, installs its own dispatch routines, AddDevice and
//   DriverUnload; the minidriver may save that unload routine and chain to it.
// - AddDevice creates the functional device object; its device extension
//   holds the minidriver's zero-filled extension of DeviceExtensionSize bytes.
// - IRP_MN_START_DEVICE sends SRB_INITIALIZE_DEVICE (ConfigInfo set), then,
//   when the minidriver set StreamDescriptorSize, SRB_GET_STREAM_INFO, then
//   SRB_INITIALIZATION_COMPLETE. IRP_MN_SURPRISE_REMOVAL sends
//   SRB_SURPRISE_REMOVAL; IRP_MN_STOP_DEVICE and IRP_MN_REMOVE_DEVICE send
//   SRB_UNINITIALIZE_DEVICE when the device was initialised. Remove frees the
//   device extension (a failed start is followed by a remove).
// - Each device SRB goes to HwReceivePacket at PASSIVE_LEVEL; the stream
//   class waits until the minidriver completes it with
//   StreamClassDeviceNotification(DeviceRequestComplete, ...). Completing an
//   SRB twice is a bug check.
// - Stream requests: a client opens a stream (a pin instance) with
//   SRB_OPEN_STREAM (a device SRB carrying the new HW_STREAM_OBJECT); the
//   minidriver installs the stream's receive routines, which then get the
//   stream's control SRBs (state, properties, formats, clock) and data SRBs
//   (read, write). Every stream SRB carries SRB_HW_FLAGS_STREAM_REQUEST and
//   an IRP of the client's process, and is completed with
//   StreamClassStreamNotification(StreamRequestComplete, ...). The stream
//   class refuses an open beyond the stream's NumberOfPossibleInstances.
//   Clients reach all this through ks_client.h.
// - Completing an SRB twice, or while holding a spin lock, is a bug check.
#pragma once

#include <vector>

#include "platform/io/device_object.h"
#include "platform/io/irp.h"
#include "platform/kernel/nt_types.h"
#include "platform/ks/ks.h"
#include "platform/ntstatus.h"

typedef struct _HW_STREAM_REQUEST_BLOCK HW_STREAM_REQUEST_BLOCK, *PHW_STREAM_REQUEST_BLOCK;
typedef struct _HW_STREAM_OBJECT HW_STREAM_OBJECT, *PHW_STREAM_OBJECT;

// Device and stream SRB commands.
typedef enum _SRB_COMMAND {
    SRB_READ_DATA = 0,
    SRB_WRITE_DATA,
    SRB_GET_STREAM_STATE,
    SRB_SET_STREAM_STATE,
    SRB_SET_STREAM_PROPERTY,
    SRB_GET_STREAM_PROPERTY,
    SRB_OPEN_MASTER_CLOCK,
    SRB_INDICATE_MASTER_CLOCK,
    SRB_UNKNOWN_STREAM_COMMAND,
    SRB_SET_STREAM_RATE,
    SRB_PROPOSE_DATA_FORMAT,
    SRB_CLOSE_MASTER_CLOCK,
    SRB_PROPOSE_STREAM_RATE,
    SRB_SET_DATA_FORMAT,
    SRB_GET_DATA_FORMAT,
    SRB_BEGIN_FLUSH,
    SRB_END_FLUSH,

    SRB_GET_STREAM_INFO = 0x100,
    SRB_OPEN_STREAM,
    SRB_CLOSE_STREAM,
    SRB_OPEN_DEVICE_INSTANCE,
    SRB_CLOSE_DEVICE_INSTANCE,
    SRB_GET_DEVICE_PROPERTY,
    SRB_SET_DEVICE_PROPERTY,
    SRB_INITIALIZE_DEVICE,
    SRB_CHANGE_POWER_STATE,
    SRB_UNINITIALIZE_DEVICE,
    SRB_UNKNOWN_DEVICE_COMMAND,
    SRB_PAGING_OUT_DRIVER,
    SRB_GET_DATA_INTERSECTION,
    SRB_INITIALIZATION_COMPLETE,
    SRB_SURPRISE_REMOVAL,
    SRB_DEVICE_METHOD,
    SRB_STREAM_METHOD,
    SRB_NOTIFY_IDLE_STATE,
} SRB_COMMAND;

// SRB flags.
inline constexpr ULONG SRB_HW_FLAGS_DATA_TRANSFER = 0x00000001;
inline constexpr ULONG SRB_HW_FLAGS_STREAM_REQUEST = 0x00000002;

typedef struct _ACCESS_RANGE {
    LARGE_INTEGER RangeStart;
    ULONG RangeLength;
    BOOLEAN RangeInMemory;
} ACCESS_RANGE, *PACCESS_RANGE;

typedef struct _PORT_CONFIGURATION_INFORMATION {
    ULONG SizeOfThisPacket;
    PVOID HwDeviceExtension;
    PDEVICE_OBJECT ClassDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    ULONG SystemIoBusNumber;
    ULONG AdapterInterfaceType;
    ULONG BusInterruptLevel;
    ULONG BusInterruptVector;
    ULONG InterruptMode;
    ULONG DmaChannel;
    ULONG NumberOfAccessRanges;  // 0 for a USB device
    PACCESS_RANGE AccessRanges;
    ULONG StreamDescriptorSize;  // set by the minidriver at INITIALIZE_DEVICE
    PIRP Irp;
    PVOID InterruptObject;
    PVOID DmaAdapterObject;
    PDEVICE_OBJECT RealPhysicalDeviceObject;
    ULONG Reserved[1];
} PORT_CONFIGURATION_INFORMATION, *PPORT_CONFIGURATION_INFORMATION;

// What GET_STREAM_INFO fills: the header, then one HW_STREAM_INFORMATION per stream.
typedef struct _HW_STREAM_HEADER {
    ULONG NumberOfStreams;
    ULONG SizeOfHwStreamInformation;
    ULONG NumDevPropArrayEntries;
    const KSPROPERTY_SET* DevicePropertiesArray;
    ULONG NumDevEventArrayEntries;
    const KSEVENT_SET* DeviceEventsArray;
    const KSTOPOLOGY* Topology;
    PVOID DeviceEventRoutine;
    LONG NumDevMethodArrayEntries;
    const KSMETHOD_SET* DeviceMethodsArray;
} HW_STREAM_HEADER, *PHW_STREAM_HEADER;

typedef struct _HW_STREAM_INFORMATION {
    ULONG NumberOfPossibleInstances;
    ULONG DataFlow;  // KSPIN_DATAFLOW
    BOOLEAN DataAccessible;
    ULONG NumberOfFormatArrayEntries;
    KSDATAFORMAT** StreamFormatsArray;
    PVOID ClassReserved[4];
    ULONG NumStreamPropArrayEntries;
    const KSPROPERTY_SET* StreamPropertiesArray;
    ULONG NumStreamEventArrayEntries;
    const KSEVENT_SET* StreamEventsArray;
    const GUID* Category;
    const GUID* Name;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    BOOLEAN BridgeStream;
    ULONG Reserved[2];
} HW_STREAM_INFORMATION, *PHW_STREAM_INFORMATION;

typedef struct _HW_STREAM_DESCRIPTOR {
    HW_STREAM_HEADER StreamHeader;
    HW_STREAM_INFORMATION StreamInfo;  // first of NumberOfStreams
} HW_STREAM_DESCRIPTOR, *PHW_STREAM_DESCRIPTOR;

// The property request of GET/SET_DEVICE_PROPERTY and the stream forms.
typedef struct _STREAM_PROPERTY_DESCRIPTOR {
    const GUID* PropertySetId;
    ULONG PropertySetIndex;
    ULONG PropertyInputSize;
    PVOID Property;  // the KSPROPERTY and what follows it
    ULONG PropertyOutputSize;
    PVOID PropertyInfo;  // the output buffer
} STREAM_PROPERTY_DESCRIPTOR, *PSTREAM_PROPERTY_DESCRIPTOR;

typedef struct _STREAM_DATA_INTERSECT_INFO {
    ULONG StreamNumber;
    PVOID DataRange;
    PVOID DataFormatBuffer;
    ULONG SizeOfDataFormatBuffer;
} STREAM_DATA_INTERSECT_INFO, *PSTREAM_DATA_INTERSECT_INFO;

typedef void (*PHW_RECEIVE_STREAM_DATA_SRB)(PHW_STREAM_REQUEST_BLOCK srb);
typedef void (*PHW_RECEIVE_STREAM_CONTROL_SRB)(PHW_STREAM_REQUEST_BLOCK srb);

// The stream's clock as the minidriver offers it at open.
typedef enum _TIME_FUNCTION {
    TIME_GET_STREAM_TIME = 0,
    TIME_READ_ONBOARD_CLOCK,
    TIME_SET_ONBOARD_CLOCK,
} TIME_FUNCTION;
typedef struct _HW_TIME_CONTEXT {
    PVOID HwDeviceExtension;
    PHW_STREAM_OBJECT HwStreamObject;
    TIME_FUNCTION Function;
    ULONGLONG Time;        // 100 ns units
    ULONGLONG SystemTime;  // 100 ns units
} HW_TIME_CONTEXT, *PHW_TIME_CONTEXT;
typedef void (*PHW_CLOCK_FUNCTION)(PHW_TIME_CONTEXT timeContext);
inline constexpr ULONG CLOCK_SUPPORT_CAN_SET_ONBOARD_CLOCK = 0x1;
inline constexpr ULONG CLOCK_SUPPORT_CAN_READ_ONBOARD_CLOCK = 0x2;
inline constexpr ULONG CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME = 0x4;
typedef struct _HW_CLOCK_OBJECT {
    PHW_CLOCK_FUNCTION HwClockFunction;
    ULONG ClockSupportFlags;
    ULONG Reserved[2];
} HW_CLOCK_OBJECT, *PHW_CLOCK_OBJECT;

// Stream events: the driver announces none; the routine only answers.
typedef struct _HW_EVENT_DESCRIPTOR HW_EVENT_DESCRIPTOR, *PHW_EVENT_DESCRIPTOR;
typedef NTSTATUS (*PHW_EVENT_ROUTINE)(PHW_EVENT_DESCRIPTOR eventDescriptor);

// A stream (pin instance) as the stream class hands it to the minidriver at
// SRB_OPEN_STREAM. Stream SRBs arrive at its two receive routines.
struct _HW_STREAM_OBJECT {
    ULONG SizeOfThisPacket;
    ULONG StreamNumber;
    PVOID HwStreamExtension;  // PerStreamExtensionSize bytes
    PHW_RECEIVE_STREAM_DATA_SRB ReceiveDataPacket;
    PHW_RECEIVE_STREAM_CONTROL_SRB ReceiveControlPacket;
    HW_CLOCK_OBJECT HwClockObject;
    BOOLEAN Dma;
    BOOLEAN Pio;
    PVOID HwDeviceExtension;
    ULONG StreamHeaderMediaSpecific;
    ULONG StreamHeaderWorkspace;
    BOOLEAN Allocator;
    PHW_EVENT_ROUTINE HwEventRoutine;
    ULONG Reserved[2];
};

struct _HW_STREAM_REQUEST_BLOCK {
    ULONG SizeOfThisPacket;
    SRB_COMMAND Command;
    NTSTATUS Status;
    PHW_STREAM_OBJECT StreamObject;  // null for device requests
    PVOID HwDeviceExtension;         // the minidriver's device extension
    PVOID SRBExtension;              // PerRequestExtensionSize bytes, zero-filled; the
                                     // minidriver's own (a pin may link a LIST_ENTRY there)
    union {
        KSSTREAM_HEADER* DataBufferArray;
        PHW_STREAM_DESCRIPTOR StreamBuffer;  // GET_STREAM_INFO
        ULONG StreamState;
        PSTREAM_PROPERTY_DESCRIPTOR PropertyInfo;
        KSDATAFORMAT* OpenFormat;                    // OPEN_STREAM, PROPOSE_DATA_FORMAT
        PPORT_CONFIGURATION_INFORMATION ConfigInfo;  // INITIALIZE_DEVICE
        HANDLE MasterClockHandle;
        DEVICE_POWER_STATE DeviceState;  // CHANGE_POWER_STATE
        PSTREAM_DATA_INTERSECT_INFO IntersectInfo;
        PVOID MethodInfo;
        LONG FilterTypeIndex;
        BOOLEAN Wakeup;
    } CommandData;
    ULONG NumberOfBuffers;  // data SRBs: entries of DataBufferArray
    ULONG TimeoutCounter;
    ULONG TimeoutOriginal;
    PHW_STREAM_REQUEST_BLOCK NextSRB;
    PIRP Irp;  // the request that caused this SRB (the client's process: IoIs32bitProcess)
    ULONG Flags;
    PVOID HwInstanceExtension;
    union {
        ULONG NumberOfBytesToTransfer;
        ULONG ActualBytesTransferred;
    };
    PVOID ScatterGatherBuffer;
    ULONG NumberOfPhysicalPages;
    ULONG NumberOfScatterGatherElements;
    ULONG Reserved[1];
};

typedef void (*PHW_RECEIVE_DEVICE_SRB)(PHW_STREAM_REQUEST_BLOCK srb);
typedef void (*PHW_CANCEL_SRB)(PHW_STREAM_REQUEST_BLOCK srb);
typedef void (*PHW_REQUEST_TIMEOUT_HANDLER)(PHW_STREAM_REQUEST_BLOCK srb);
typedef BOOLEAN (*PHW_INTERRUPT)(PVOID deviceExtension);

typedef struct _HW_INITIALIZATION_DATA {
    ULONG HwInitializationDataSize;  // sizeof(HW_INITIALIZATION_DATA)
    PHW_INTERRUPT HwInterrupt;
    PHW_RECEIVE_DEVICE_SRB HwReceivePacket;
    PHW_CANCEL_SRB HwCancelPacket;
    PHW_REQUEST_TIMEOUT_HANDLER HwRequestTimeoutHandler;
    ULONG DeviceExtensionSize;
    ULONG PerRequestExtensionSize;
    ULONG PerStreamExtensionSize;
    ULONG FilterInstanceExtensionSize;
    BOOLEAN BusMasterDMA;
    BOOLEAN Dma24BitAddresses;
    ULONG BufferAlignment;
    BOOLEAN TurnOffSynchronization;
    ULONG DmaBufferSize;
    ULONG NumNameExtensions;
    WCHAR** NameExtensionArray;
    ULONG Reserved[2];
} HW_INITIALIZATION_DATA, *PHW_INITIALIZATION_DATA;

// Checks the initialisation data (size, the three callbacks) and takes over
// the driver object's dispatch, AddDevice and DriverUnload. A bad size
// answers STATUS_REVISION_MISMATCH, a missing callback STATUS_INVALID_PARAMETER.
NTSTATUS StreamClassRegisterAdapter(PVOID argument1, PVOID argument2,
                                    PHW_INITIALIZATION_DATA hwInitializationData);
#define StreamClassRegisterMinidriver StreamClassRegisterAdapter

typedef enum _STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE {
    ReadyForNextDeviceRequest = 0,
    DeviceRequestComplete,
    SignalMultipleDeviceEvents,
    SignalDeviceEvent,
    DeleteDeviceEvent,
    SignalMultipleDeviceInstanceEvents,
} STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE;

typedef enum _STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE {
    ReadyForNextStreamDataRequest = 0,
    ReadyForNextStreamControlRequest,
    HardwareStarved,
    StreamRequestComplete,
    SignalMultipleStreamEvents,
    SignalStreamEvent,
    DeleteStreamEvent,
    StreamNotificationMaximum,
} STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE;

// DeviceRequestComplete (arguments: the SRB) completes a device SRB with its
// Status; ReadyForNextDeviceRequest is counted. Other types come with events.
void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE notificationType,
                                   PVOID hwDeviceExtension, ...);
// Stream requests: StreamRequestComplete (arguments: the SRB) completes a
// stream SRB; the ready notifications are counted.
void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE notificationType,
                                   PHW_STREAM_OBJECT streamObject, ...);

// Stand-in: what the stream class sent a functional device, for tests and
// the runner: each device SRB's command and the status it completed with.
struct KzStreamClassSrbRecord {
    SRB_COMMAND command;
    NTSTATUS status;
};
std::vector<KzStreamClassSrbRecord> KzStreamClassSrbLog(PDEVICE_OBJECT functionalDevice);
ULONG KzStreamClassReadyForNextCount(PDEVICE_OBJECT functionalDevice);
// The minidriver device extension of a functional device object made by the
// stream class (null for other devices).
PVOID KzStreamClassHwDeviceExtension(PDEVICE_OBJECT functionalDevice);
// Whether the device answered SRB_INITIALIZE_DEVICE with success and has not
// been uninitialised since.
bool KzStreamClassDeviceInitialised(PDEVICE_OBJECT functionalDevice);
