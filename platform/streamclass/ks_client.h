// The client side of the stand-in stream class: what an audio application
// (through the system's Kernel Streaming layer) does to a stream-class
// filter. Every call runs in the calling thread's simulated process (see
// KzProcessScope): the SRB carries an IRP of that process, so the minidriver's
// IoIs32bitProcess answers for the caller.
//
// - Filter property requests become SRB_GET/SET_DEVICE_PROPERTY, data
//   intersections SRB_GET_DATA_INTERSECTION, power changes
//   SRB_CHANGE_POWER_STATE (device SRBs, waited for).
// - KzKsOpenStream checks the stream number and the instance limit against
//   the stream information the minidriver gave at start, then sends
//   SRB_OPEN_STREAM with a new HW_STREAM_OBJECT; KzKsCloseStream sends
//   SRB_CLOSE_STREAM. A stream still open when the device is removed is
//   closed by the stream class before it uninitialises the device.
// - Control requests (state, stream properties, formats, clock) go to the
//   stream's ReceiveControlPacket and are waited for.
// - Data requests (SRB_READ_DATA, SRB_WRITE_DATA) go to ReceiveDataPacket and
//   complete later: submit, then wait on the request; a client may cancel a
//   request (the minidriver's HwCancelPacket runs). The client keeps the
//   stream headers and buffers alive until the request is released.
#pragma once

#include <vector>

#include "platform/io/device_object.h"
#include "platform/io/irp.h"
#include "platform/kernel/nt_types.h"
#include "platform/ks/ks.h"
#include "platform/ntstatus.h"
#include "platform/streamclass/stream_class.h"

struct KzKsStream;       // one open stream (pin instance)
struct KzKsDataRequest;  // one data SRB in flight

// --- the filter ----------------------------------------------------------------

// The stream descriptor the minidriver filled at start (null before).
const HW_STREAM_DESCRIPTOR* KzKsStreamDescriptor(PDEVICE_OBJECT functionalDevice);

// A property request on the filter. `property` holds the KSPROPERTY (with its
// Flags) and whatever follows it; `data` is the value buffer. The answer is
// the SRB status; *bytesReturned the SRB's ActualBytesTransferred.
NTSTATUS KzKsFilterProperty(PDEVICE_OBJECT functionalDevice, void* property, ULONG propertySize,
                            void* data, ULONG dataSize, ULONG* bytesReturned);

// KSPROPERTY_PIN_DATAINTERSECTION for one data range of `rangeSize` bytes (the
// stream class refuses a range shorter than a KSDATARANGE or whose FormatSize
// exceeds rangeSize with STATUS_INVALID_PARAMETER, without asking the driver).
NTSTATUS KzKsDataIntersection(PDEVICE_OBJECT functionalDevice, ULONG streamNumber,
                              const void* range, ULONG rangeSize, void* format, ULONG formatSize,
                              ULONG* bytesReturned);

// The device power state change that the power manager would send.
NTSTATUS KzKsChangePowerState(PDEVICE_OBJECT functionalDevice, DEVICE_POWER_STATE state);

// --- streams -------------------------------------------------------------------

// Opens stream `streamNumber` with `format` (FormatSize bytes). Refused
// without asking the driver: a stream number the descriptor does not have
// (STATUS_INVALID_PARAMETER) and an open beyond the possible instances
// (STATUS_INSUFFICIENT_RESOURCES).
NTSTATUS KzKsOpenStream(PDEVICE_OBJECT functionalDevice, ULONG streamNumber,
                        const KSDATAFORMAT* format, KzKsStream** stream);
// Closes the stream (SRB_CLOSE_STREAM) and frees the handle. Data requests
// not yet released stay valid; release them after the close.
NTSTATUS KzKsCloseStream(KzKsStream* stream);
// Streams of a stream number open now.
ULONG KzKsOpenInstances(PDEVICE_OBJECT functionalDevice, ULONG streamNumber);
// The stream object the minidriver bound (for tests that look at it).
PHW_STREAM_OBJECT KzKsStreamObject(KzKsStream* stream);

// Control requests, waited for. commandData is placed in the SRB's
// CommandData (a pointer member: OpenFormat, PropertyInfo, MasterClockHandle).
NTSTATUS KzKsStreamControl(KzKsStream* stream, SRB_COMMAND command, PVOID commandData,
                           ULONG* bytesTransferred = nullptr);
NTSTATUS KzKsSetState(KzKsStream* stream, KSSTATE state);
NTSTATUS KzKsGetState(KzKsStream* stream, KSSTATE* state);
NTSTATUS KzKsStreamProperty(KzKsStream* stream, void* property, ULONG propertySize, void* data,
                            ULONG dataSize, ULONG* bytesReturned);

// Reads the stream's clock through the clock function the minidriver
// installed at open (KSPROPSETID_Clock as the system serves it). Without a
// clock function: STATUS_NOT_SUPPORTED.
NTSTATUS KzKsQueryStreamClock(KzKsStream* stream, TIME_FUNCTION function, ULONGLONG* time,
                              ULONGLONG* systemTime);

// Data requests. `headers` (count entries) are the client's; for a write
// DataUsed holds the bytes to play, for a read FrameExtent the room. Null
// without memory.
KzKsDataRequest* KzKsSubmitData(KzKsStream* stream, bool write, KSSTREAM_HEADER* headers,
                                ULONG count = 1);
// Waits up to timeoutMs (on the clock) for completion; STATUS_TIMEOUT when not
// complete, else the SRB's status.
NTSTATUS KzKsWaitData(KzKsDataRequest* request, ULONG timeoutMs);
bool KzKsDataComplete(KzKsDataRequest* request);
// The SRB (for tests: ActualBytesTransferred, the IRP's Information).
PHW_STREAM_REQUEST_BLOCK KzKsDataSrb(KzKsDataRequest* request);
// The client cancels its request: the minidriver's HwCancelPacket is called
// unless the request is already complete.
void KzKsCancelData(KzKsDataRequest* request);
// Frees a completed request. Releasing one that never completed leaks it on
// purpose (the minidriver may still write to it) and answers false.
bool KzKsReleaseData(KzKsDataRequest* request);
