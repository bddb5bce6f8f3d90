// KzAdapterBase: the stream-class view of the filter that lives in the device
// extension: the driver, a copy of the port configuration given at
// INITIALIZE_DEVICE and the stream-header values. It routes each device SRB
// to its operation, and every operation it gives answers
// STATUS_NOT_IMPLEMENTED: KzAdapter overrides them. When the adapter is
// destroyed the extension is left holding a bare KzAdapterBase whose
// stream-header fields are zero, so a request that still reaches the
// extension is answered as not implemented.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "platform/streamclass/stream_class.h"

class KzAdapterPin;
class KzDriver;

class KzAdapterBase {
  public:
    KzAdapterBase(KzDriver* driver, const PORT_CONFIGURATION_INFORMATION& configInfo);
    virtual ~KzAdapterBase() = default;
    KzAdapterBase(const KzAdapterBase&) = delete;
    KzAdapterBase& operator=(const KzAdapterBase&) = delete;

    // Stores the status in the SRB and tells the stream class it is complete.
    static void CompleteDeviceSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status);
    // Routes a device SRB by command to its operation; without a driver the
    // SRB ends with STATUS_IO_DEVICE_ERROR.
    void DispatchDeviceSrb(PHW_STREAM_REQUEST_BLOCK srb);

    // The pin object of a stream index, or null.
    virtual KzAdapterPin* GetStream(ULONG index);
    virtual void TimeoutSrb(PHW_STREAM_REQUEST_BLOCK srb);
    virtual void CancelSrb(PHW_STREAM_REQUEST_BLOCK srb);
    // Starts the device; a bare base never starts.
    virtual void Start();

    KzDriver* Driver() const { return driver_; }
    const PORT_CONFIGURATION_INFORMATION& ConfigInfo() const { return configInfo_; }
    const HW_STREAM_HEADER& StreamHeader() const { return streamHeader_; }

  protected:
    virtual void OpenDeviceInstance(PHW_STREAM_REQUEST_BLOCK srb);
    virtual void CloseDeviceInstance(PHW_STREAM_REQUEST_BLOCK srb);
    virtual void GetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb);
    virtual void SetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb);
    virtual void ChangePowerState(PHW_STREAM_REQUEST_BLOCK srb);
    virtual void MiscCommand(PHW_STREAM_REQUEST_BLOCK srb);
    virtual void GetDataIntersection(PHW_STREAM_REQUEST_BLOCK srb);
    virtual void InitializationComplete(PHW_STREAM_REQUEST_BLOCK srb);
    virtual void SurpriseRemoval(PHW_STREAM_REQUEST_BLOCK srb);
    // The stream requests of the device: stream information, open and close.
    virtual void GetStreamInfo(PHW_STREAM_REQUEST_BLOCK srb);
    virtual void OpenStream(PHW_STREAM_REQUEST_BLOCK srb);
    virtual void CloseStream(PHW_STREAM_REQUEST_BLOCK srb);

    KzDriver* driver_;
    PORT_CONFIGURATION_INFORMATION configInfo_;
    HW_STREAM_HEADER streamHeader_{};
};
