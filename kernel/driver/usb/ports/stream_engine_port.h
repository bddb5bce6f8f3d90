// The isochronous streaming engine as the USB device object reaches it: the
// engine runs the device's isochronous stream for its users. KzCreateStreamEngine
// makes the isochronous engine (kernel/driver/stream/stream_engine_bridge.h);
// tests install scripted engines with KzUsbDevice::SetPartFactoriesForTesting.
#pragma once

#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "platform/kernel/pool.h"
#include "platform/ntstatus.h"

class KzUsbDevice;
class KzHardwareMeterPort;

class KzStreamEnginePort : public KzPoolObject {
  public:
    virtual ~KzStreamEnginePort() = default;

    // PnP start: binds the engine to the configured device.
    virtual NTSTATUS Start(KzUsbDevice* device) = 0;
    // The format the next start streams at (the model may force its own).
    virtual void SetFormat(std::uint32_t rate, std::uint32_t wordSize) = 0;
    // Starts the stream; STATUS_SUCCESS once it runs.
    virtual NTSTATUS StartStream() = 0;
    // Stops the stream (nothing when idle).
    virtual void StopStream() = 0;
    virtual bool IsStreaming() const = 0;
    // The engine's own current format.
    virtual std::uint32_t CurrentRate() const = 0;
    virtual std::uint32_t CurrentWordSize() const = 0;
    // Prepares the output writer for the current format.
    virtual void PrepareOutputWriter() = 0;
    // Configures the tone engine for the stream; applies the driver-wide
    // format lock (g_KzStreaming.formatLockInForce from EngineFormatLock).
    virtual void ConfigureToneEngine() = 0;
    // The first two channels of gain bank C glide to unity gain.
    virtual void RampCommandGainToUnity() = 0;
    // Surprise removal: posts the shutdown command and waits for it.
    virtual void Shutdown() = 0;
    // Marks the device use closed and waits until no URB sequence runs.
    virtual void CloseDeviceUseAndWait() = 0;
    // The hardware meter thread the engine feeds.
    virtual void SetMeterThread(KzHardwareMeterPort* meter) = 0;
};

// Creates the engine for a model; null without memory.
KzStreamEnginePort* KzCreateStreamEngine(const KzDeviceCaps& caps);
