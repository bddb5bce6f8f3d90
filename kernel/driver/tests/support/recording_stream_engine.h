// A streaming engine for the USB device object's tests: it records what the
// device asks of it and can be told to fail its stream starts. The device
// creates it through the part factories (Install), and the test reaches the
// one it created through Current().
#pragma once

#include <atomic>

#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/fifo/kz_audio_fifo.h"
#include "kernel/driver/usb/kz_usb_device.h"

class RecordingStreamEngine final : public KzStreamEnginePort {
  public:
    RecordingStreamEngine() { current_ = this; }
    ~RecordingStreamEngine() override {
        if (current_ == this) {
            current_ = nullptr;
        }
    }

    static void Install() {
        KzUsbDevice::PartFactories factories;
        factories.streamEngine = [](const KzDeviceCaps&) -> KzStreamEnginePort* {
            return new (NonPagedPool) RecordingStreamEngine();
        };
        KzUsbDevice::SetPartFactoriesForTesting(factories);
    }
    static RecordingStreamEngine* Current() { return current_; }

    // As the real engine's start: the pins' FIFOs get their buffers (the adapter frees them).
    NTSTATUS Start(const KzStreamBinding&) override {
        const bool capture = NT_SUCCESS(KzCaptureFifo().Allocate());
        const bool render = NT_SUCCESS(KzRenderFifo().Allocate());
        return capture && render ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    NTSTATUS SetFormat(std::uint32_t rate, std::uint32_t wordSize) override {
        rate_ = rate;
        wordSize_ = wordSize;
        return STATUS_SUCCESS;
    }
    NTSTATUS Restart() override {
        ++streamStarts;
        if (failStarts) {
            return STATUS_UNSUCCESSFUL;
        }
        streaming_ = true;
        return STATUS_SUCCESS;
    }
    void StopStream() override {
        stoppedAfterNotice = stopNotices > 0;
        streaming_ = false;
    }
    void NoteStopUnderWay() override { ++stopNotices; }
    bool IsStreaming() const override { return streaming_; }
    std::uint32_t CurrentRate() const override { return rate_; }
    std::uint32_t CurrentWordSize() const override { return wordSize_; }
    void PrepareOutputWriter() override { ++writerPreparations; }
    void ConfigureToneEngine() override {
        ++configurations;
        g_KzStreaming.formatLockInForce = g_KzParameters.EngineFormatLock != 0;
    }
    void RampCommandGainToUnity() override { ++commandRamps; }
    NTSTATUS Shutdown() override {
        streaming_ = false;
        return STATUS_SUCCESS;
    }
    void CloseDeviceUseAndWait() override {}
    void SetMeterThread(KzHardwareMeterPort*) override {}

    bool failStarts = false;
    int stopNotices = 0;
    bool stoppedAfterNotice = false;
    int streamStarts = 0;
    int configurations = 0;
    int writerPreparations = 0;
    int commandRamps = 0;

  private:
    static inline RecordingStreamEngine* current_ = nullptr;
    std::uint32_t rate_ = 44100;
    std::uint32_t wordSize_ = 16;
    bool streaming_ = false;
};
