// The do-nothing streaming engine used until the isochronous engine exists:
// it remembers the format and whether it "streams", and applies the format
// lock when the tone engine is configured, as the real engine does.
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/usb/ports/stream_engine_port.h"

namespace {

class KzNullStreamEngine final : public KzStreamEnginePort {
  public:
    NTSTATUS Start(KzUsbDevice*) override { return STATUS_SUCCESS; }
    void SetFormat(std::uint32_t rate, std::uint32_t wordSize) override {
        rate_ = rate;
        wordSize_ = wordSize;
    }
    NTSTATUS StartStream() override {
        streaming_ = true;
        return STATUS_SUCCESS;
    }
    void StopStream() override { streaming_ = false; }
    bool IsStreaming() const override { return streaming_; }
    std::uint32_t CurrentRate() const override { return rate_; }
    std::uint32_t CurrentWordSize() const override { return wordSize_; }
    void PrepareOutputWriter() override {}
    void ConfigureToneEngine() override {
        g_KzStreaming.formatLockInForce = g_KzParameters.EngineFormatLock != 0;
    }
    void RampCommandGainToUnity() override {}
    void Shutdown() override { streaming_ = false; }
    void CloseDeviceUseAndWait() override {}
    void SetMeterThread(KzHardwareMeterPort*) override {}

  private:
    std::uint32_t rate_ = 44100;
    std::uint32_t wordSize_ = 16;
    bool streaming_ = false;
};

}  // namespace

KzStreamEnginePort* KzCreateStreamEngine(const KzDeviceCaps&) {
    return new (NonPagedPool) KzNullStreamEngine();
}
