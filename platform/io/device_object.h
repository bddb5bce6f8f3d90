// Driver objects, device objects and file objects of the I/O manager
// stand-in, the major-function table, and the calls that create, name,
// attach, open and delete devices.
#pragma once

#include "platform/io/unicode_string.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "platform/ob/object.h"

struct _IRP;
typedef struct _IRP IRP, *PIRP;
struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;

// Major functions.
inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0e;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0f;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr UCHAR IRP_MJ_PNP = 0x1b;
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1b;

// Plug and Play minor functions.
inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;
inline constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;
// Power minor functions.
inline constexpr UCHAR IRP_MN_SET_POWER = 0x02;
inline constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

// Device types and flags.
typedef ULONG DEVICE_TYPE;
inline constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x00000022;
inline constexpr DEVICE_TYPE FILE_DEVICE_KS = 0x0000002f;
inline constexpr ULONG DO_BUFFERED_IO = 0x00000004;
inline constexpr ULONG DO_DIRECT_IO = 0x00000010;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
inline constexpr ULONG DO_POWER_PAGABLE = 0x00002000;
inline constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x00000100;

// Access rights for opening devices.
inline constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
inline constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
inline constexpr ACCESS_MASK FILE_ALL_ACCESS = 0x001F01FF;

typedef NTSTATUS (*PDRIVER_DISPATCH)(PDEVICE_OBJECT deviceObject, PIRP irp);
typedef void (*PDRIVER_UNLOAD)(PDRIVER_OBJECT driverObject);
typedef NTSTATUS (*PDRIVER_ADD_DEVICE)(PDRIVER_OBJECT driverObject,
                                       PDEVICE_OBJECT physicalDeviceObject);
typedef NTSTATUS (*PDRIVER_INITIALIZE)(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

typedef struct _DRIVER_EXTENSION {
    PDRIVER_OBJECT DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
    UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

extern POBJECT_TYPE IoDriverObjectType;
extern POBJECT_TYPE IoDeviceObjectType;
extern POBJECT_TYPE IoFileObjectType;

struct _DRIVER_OBJECT : KzKernelObject {
    _DRIVER_OBJECT();
    ~_DRIVER_OBJECT() override;

    PDEVICE_OBJECT DeviceObject = nullptr;  // the driver's devices, newest first
    ULONG Flags = 0;
    PDRIVER_EXTENSION DriverExtension = nullptr;
    UNICODE_STRING DriverName{};
    PDRIVER_INITIALIZE DriverInit = nullptr;
    PDRIVER_UNLOAD DriverUnload = nullptr;
    // Every slot starts at the I/O manager's handler, which completes the
    // request with STATUS_INVALID_DEVICE_REQUEST.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];

    // Stand-in: storage behind DriverExtension, the names and the
    // extensions of IoAllocateDriverObjectExtension.
    DRIVER_EXTENSION extensionStorage{};
    struct ClientExtension {
        PVOID id;
        PVOID storage;
        ClientExtension* next;
    };
    ClientExtension* clientExtensions = nullptr;
    WCHAR nameStorage[64]{};
    WCHAR serviceStorage[64]{};
};

struct _DEVICE_OBJECT : KzKernelObject {
    explicit _DEVICE_OBJECT(PDRIVER_OBJECT owner);
    void DestroyObject() override;  // frees the pool block (device extension included)

    LONG ReferenceCount = 0;
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice = nullptr;      // next device of the same driver
    PDEVICE_OBJECT AttachedDevice = nullptr;  // the device attached on top of this one
    PIRP CurrentIrp = nullptr;
    ULONG Flags = DO_DEVICE_INITIALIZING;
    ULONG Characteristics = 0;
    PVOID DeviceExtension = nullptr;  // zero-filled, DeviceExtensionSize bytes
    DEVICE_TYPE DeviceType = FILE_DEVICE_UNKNOWN;
    CCHAR StackSize = 1;
    ULONG AlignmentRequirement = 0;

    // Stand-in bookkeeping.
    PDEVICE_OBJECT lowerDevice = nullptr;  // the device this one is attached to
    bool deletePending = false;
    WCHAR nameStorage[96]{};
    UNICODE_STRING name{};  // empty for unnamed devices
};

struct _FILE_OBJECT : KzKernelObject {
    explicit _FILE_OBJECT(PDEVICE_OBJECT device);
    ~_FILE_OBJECT() override;  // sends IRP_MJ_CLEANUP and IRP_MJ_CLOSE to the device
    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext = nullptr;
    PVOID FsContext2 = nullptr;
    bool opened = false;  // the device accepted IRP_MJ_CREATE
};
typedef struct _FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;

// Creates a device object with a zero-filled extension of extensionSize bytes
// and links it into the driver's device list. A name that exists already
// answers STATUS_OBJECT_NAME_COLLISION.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize,
                        PUNICODE_STRING deviceName, DEVICE_TYPE deviceType,
                        ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject);
// Removes the name and the driver's link; the object goes away with its last
// reference (an open file object keeps it).
void IoDeleteDevice(PDEVICE_OBJECT deviceObject);

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName);

// Opens a device by name (symbolic links followed): sends IRP_MJ_CREATE to
// the top of its stack and answers a referenced file object and the top
// device. The caller releases both with ObDereferenceObject(fileObject).
// A missing name answers STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK desiredAccess,
                                  PFILE_OBJECT* fileObject, PDEVICE_OBJECT* deviceObject);

// Opens the device at the top of `device`'s stack for the calling thread's
// process (a user program's CreateFile): IRP_MJ_CREATE from that process on
// a new file object. The caller owns the file object's reference; dropping
// it sends cleanup and close. A device being deleted answers
// STATUS_DELETE_PENDING.
NTSTATUS KzIoOpenDevice(PDEVICE_OBJECT device, PFILE_OBJECT* fileObject);

// Attaches source on top of the stack that target belongs to; answers the
// device it attached to (source's lower device), or null.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice,
                                           PDEVICE_OBJECT targetDevice);
void IoDetachDevice(PDEVICE_OBJECT targetDevice);
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject);

// Per-driver storage that lives as long as the driver object.
NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driverObject,
                                         PVOID clientIdentificationAddress, ULONG extensionSize,
                                         PVOID* extension);
PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress);

// Stand-in: the I/O manager's default dispatch (STATUS_INVALID_DEVICE_REQUEST).
NTSTATUS KzIoInvalidDeviceRequest(PDEVICE_OBJECT deviceObject, PIRP irp);
