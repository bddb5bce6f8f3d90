// The isochronous streaming engine behind the USB device object's KzStreamEnginePort: binds
// the engine to the device's lower device, isochronous pipes and streaming interface at PnP start
// and forwards the streaming users' calls. The pins and the ASIO client reach the engine itself
// (taps, gain banks) through Engine().
#pragma once

#include "kernel/driver/stream/engine_host_port.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "kernel/driver/usb/ports/stream_engine_port.h"

class KzIsochronousStreamEngine final : public KzStreamEnginePort {
  public:
    explicit KzIsochronousStreamEngine(KzEngineHostFactory hostFactory);
    ~KzIsochronousStreamEngine() override;

    NTSTATUS Start(KzUsbDevice* device) override;
    void SetFormat(std::uint32_t rate, std::uint32_t wordSize) override;
    // A restart under the engine's one control mutex: a running stream is stopped first, and no
    // other caller's stop or start can come between.
    NTSTATUS StartStream() override;
    void StopStream() override;
    bool IsStreaming() const override;
    std::uint32_t CurrentRate() const override;
    std::uint32_t CurrentWordSize() const override;
    void PrepareOutputWriter() override {}
    void ConfigureToneEngine() override;
    void RampCommandGainToUnity() override;
    void Shutdown() override;
    void CloseDeviceUseAndWait() override;
    void SetMeterThread(KzHardwareMeterPort* meter) override { meter_ = meter; }

    KzUsbStreamEngine* Engine() { return engine_; }
    // The engine behind a port made by KzCreateIsochronousStreamEngine, or null.
    static KzUsbStreamEngine* EngineOf(KzStreamEnginePort* port);

  private:
    static NTSTATUS SendControl(void* context, std::uint8_t id);

    KzUsbStreamEngine* engine_ = nullptr;
    KzUsbDevice* device_ = nullptr;
    KzHardwareMeterPort* meter_ = nullptr;
};

// The streaming engine with the device's engine host; null without memory.
KzStreamEnginePort* KzCreateIsochronousStreamEngine(const KzDeviceCaps& caps);
