// Internal to the stand-in stream class: the records it keeps per driver,
// per functional device, per open stream and per SRB in flight, shared by
// the device side (stream_class.cpp) and the client side (ks_client.cpp).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/kernel/event.h"
#include "platform/kernel/machine_condition.h"
#include "platform/streamclass/stream_class.h"

namespace kz_stream_class {

inline constexpr ULONG kDeviceMagic = 0x53436476;  // 'SCdv'
inline constexpr ULONG kSrbMagic = 0x53437262;     // 'SCrb'

// What the stream class keeps per registered driver (pool: a minidriver that
// does not chain to the stream class's unload leaks it, and the leak shows).
struct DriverRecord {
    HW_INITIALIZATION_DATA init;
};

struct StreamRecord;

// The stream class's part of a functional device object's extension.
struct DeviceRecord {
    ULONG magic = kDeviceMagic;
    PDEVICE_OBJECT self = nullptr;
    PDEVICE_OBJECT physical = nullptr;
    PDEVICE_OBJECT lower = nullptr;
    DriverRecord* driver = nullptr;
    PVOID hwExtension = nullptr;
    PHW_STREAM_DESCRIPTOR descriptor = nullptr;
    bool initialised = false;
    PORT_CONFIGURATION_INFORMATION config{};
    std::vector<ACCESS_RANGE> accessRanges;
    std::mutex logLock;
    std::vector<KzStreamClassSrbRecord> log;
    std::atomic<ULONG> readyForNext{0};
    // Open streams; opens and closes are serialised by openLock (held across
    // the SRB, so a second opener waits in the stand-in).
    KzMachineMutex openLock{"opening or closing a stream"};
    std::vector<StreamRecord*> streams;
};

// One SRB in flight (device or stream), with what its completion signals.
struct SrbRecord {
    HW_STREAM_REQUEST_BLOCK srb{};  // first: the minidriver's pointer is the record's
    ULONG magic = kSrbMagic;
    std::atomic<int> completions{0};
    KEVENT done;
    std::vector<unsigned char> requestExtension;
    // Client requests: the IRP of the client's process (owned) and a timed
    // wait (on the clock) for data requests.
    PIRP irp = nullptr;
    std::mutex waitLock;
    KzMachineCondition waitDone;
    bool complete = false;
};

// Device SRBs: sends one to the minidriver and waits until it completes
// (calling the time-out handler once after 15 s of simulated time). Answers
// the SRB's status and, when asked, its ActualBytesTransferred.
NTSTATUS SendDeviceSrb(DeviceRecord* device, SRB_COMMAND command, PIRP irp,
                       const std::function<void(HW_STREAM_REQUEST_BLOCK&)>& fill,
                       ULONG* actualBytes = nullptr);

DeviceRecord* DeviceRecordOf(PDEVICE_OBJECT device);

// An SRB record with its request extension sized for the driver.
SrbRecord* NewSrbRecord(DeviceRecord* device);
void DeleteSrbRecord(SrbRecord* record);
// Waits until a sent SRB completes, calling the driver's time-out handler
// once after 15 s of simulated time; answers the SRB's status.
NTSTATUS WaitSrb(DeviceRecord* device, SrbRecord* record);

// A property request on the filter carried by `irp` (the client's request,
// whose process the minidriver sees): SRB_GET_DEVICE_PROPERTY, or
// SRB_SET_DEVICE_PROPERTY when the KSPROPERTY's flags ask to set. Answers the
// SRB's status and the bytes returned (at most dataSize).
NTSTATUS FilterPropertyRequest(DeviceRecord* device, PIRP irp, void* property, ULONG propertySize,
                               void* data, ULONG dataSize, ULONG* bytesReturned);

// Closes every stream still open (the device is going away).
void CloseOpenStreams(DeviceRecord* device);

}  // namespace kz_stream_class
