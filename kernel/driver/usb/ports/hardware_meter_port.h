// The hardware meter thread as the USB device object reaches it. The thread
// itself comes with the meter work; until then KzCreateHardwareMeter makes a
// do-nothing one that starts and stops without a thread.
#pragma once

#include "kernel/driver/device_caps.h"
#include "platform/kernel/pool.h"
#include "platform/ntstatus.h"

class KzVendorChannel;
class UsbLowerDevice;
class KzUsbDevice;

class KzHardwareMeterPort : public KzPoolObject {
  public:
    virtual ~KzHardwareMeterPort() = default;
    virtual NTSTATUS Start(const KzDeviceCaps& caps, KzVendorChannel* channel,
                           UsbLowerDevice* lower, KzUsbDevice* device) = 0;
    // Asks the thread to stop at its next pass (does not wait).
    virtual void RequestStop() = 0;
    // Stops the thread and waits for it.
    virtual void Stop() = 0;
};

// Null without memory.
KzHardwareMeterPort* KzCreateHardwareMeter();
