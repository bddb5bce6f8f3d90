// The hardware meter thread as the USB device object and the level meters
// reach it (KzHardwareMeterThread implements it).
#pragma once

#include "kernel/driver/device_caps.h"
#include "platform/kernel/pool.h"
#include "platform/ntstatus.h"

struct KzMeterEntry;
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
    // The level meters' two selected entries after a read; wakes the thread.
    // Any IRQL up to DISPATCH_LEVEL.
    virtual void ShowSelected(const KzMeterEntry& first, const KzMeterEntry& second) = 0;
    // A stream stop: both entries back to -300 dB.
    virtual void ResetLevels() = 0;
};

// Null without memory.
KzHardwareMeterPort* KzCreateHardwareMeter();
