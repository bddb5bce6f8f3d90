// KzAdapter: the stream-class adapter of the one device the driver serves. It
// lives in the device extension that the stream class allocates (its size is
// the DeviceExtensionSize the driver registers) and answers the device requests
// that the driver does not handle itself.
//
// This is the adapter's frame as the driver object uses it: construction in
// the extension (which creates the USB device object), Start (which starts
// it), surprise removal (which stops it), destruction, completion of device
// requests and the cancel and time-out operations. Device requests it does
// not know yet complete with STATUS_NOT_IMPLEMENTED; INITIALIZATION_COMPLETE
// and SURPRISE_REMOVAL succeed.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "platform/streamclass/stream_class.h"

class KzDriver;
class KzUsbDevice;

class KzAdapter {
  public:
    // Builds the adapter for the device whose configuration the stream class
    // hands over at INITIALIZE_DEVICE (a copy is kept).
    KzAdapter(KzDriver* driver, PPORT_CONFIGURATION_INFORMATION configInfo);
    virtual ~KzAdapter();
    KzAdapter(const KzAdapter&) = delete;
    KzAdapter& operator=(const KzAdapter&) = delete;

    // Places a new adapter in the device extension; answers the adapter.
    static KzAdapter* CreateInExtension(PVOID deviceExtension, KzDriver* driver,
                                        PPORT_CONFIGURATION_INFORMATION configInfo);
    // Runs the destructor of an adapter built by CreateInExtension; the
    // extension's memory stays the stream class's.
    static void DestroyInExtension(KzAdapter* adapter);

    // Starts the device; the adapter reports itself started on success.
    virtual void Start();
    bool IsStarted() const { return started_; }
    // Surprise removal (and the first step of teardown): stops everything
    // that talks to the device. Runs once.
    void StopAll();
    bool IsStopped() const { return stopped_; }

    // The USB device object (null when it could not be built).
    KzUsbDevice* UsbDevice() const { return usbDevice_; }

    // Stores the status in the SRB and tells the stream class it is complete.
    static void CompleteDeviceSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status);
    // Every device request the driver object does not handle itself.
    virtual void DispatchDeviceSrb(PHW_STREAM_REQUEST_BLOCK srb);
    // A device request completes with STATUS_NOT_IMPLEMENTED; a stream request
    // goes to its stream (see CancelStreamSrb).
    virtual void CancelSrb(PHW_STREAM_REQUEST_BLOCK srb);
    // A device request that timed out stays with its owner; the stream class is
    // told that the adapter is ready for the next device request.
    virtual void TimeoutSrb(PHW_STREAM_REQUEST_BLOCK srb);

    // Stream requests whose stream carries no pin object complete with
    // STATUS_CANCELLED without touching a pin.
    static void CancelStreamSrb(PHW_STREAM_REQUEST_BLOCK srb);
    static void TimeoutStreamSrb(PHW_STREAM_REQUEST_BLOCK srb);

    KzDriver* Driver() const { return driver_; }
    const PORT_CONFIGURATION_INFORMATION& ConfigInfo() const { return configInfo_; }

    // Tests: the next Start fails (the adapter stays unstarted) while set.
    static void SetStartFailsForTesting(bool fails);

  private:
    // Once: stops and destroys the USB device object.
    void Teardown();

    KzDriver* driver_;
    PORT_CONFIGURATION_INFORMATION configInfo_;
    KzUsbDevice* usbDevice_ = nullptr;
    bool started_ = false;
    bool stopped_ = false;
    bool tornDown_ = false;
};
