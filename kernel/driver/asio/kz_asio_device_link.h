// What the ASIO client needs of the device: the stream settings it reads when it binds and when
// it creates buffers, a format-setting streaming reference, and the writing of the driver values.
// KzAsioUsbDeviceLink serves it from the USB device object; tests and benchmarks give their own.
#pragma once

#include <cstdint>

#include "platform/kernel/pool.h"

class KzUsbDevice;

struct KzAsioStreamSettings {
    std::uint32_t ppu = 2;
    std::uint32_t streamMode = 0;  // the transfer mode (KZ_STREAM_MODE_*)
    std::uint32_t inChannels = 2;
    std::uint32_t frameChannels = 2;  // input-side channels: device inputs and further taps
    std::uint32_t outChannels = 2;
    bool stream32Bit = false;
    std::uint32_t maxSampleRate = 48000;
    // The device stream as it runs now (or will run at the next start).
    std::uint32_t deviceRate = 44100;  // 39062 stands for 39062.5 Hz
    std::uint32_t deviceWordSize = 16;
    std::uint32_t deviceFrameBytes = 4;  // bytes of one frame of the device's input stream
    bool streamHasUsers = false;
    // The stored driver values.
    bool formatLock = false;
    std::uint32_t defaultWordSize = 16;
    std::uint32_t defaultRate = 44100;
};

class KzAsioDeviceLink : public KzPoolObject {
  public:
    virtual ~KzAsioDeviceLink() = default;
    virtual KzAsioStreamSettings Settings() const = 0;
    // Takes a format-setting streaming reference; false when the stream does not start.
    virtual bool StartStream(std::uint32_t wordSize, std::uint32_t rate) = 0;
    virtual void StopStream() = 0;
    // Writes the driver values (ASIOWordSize, ASIOPerfBufferSize among them) to the registry.
    virtual void SaveParameters() {}
};

class KzAsioUsbDeviceLink final : public KzAsioDeviceLink {
  public:
    explicit KzAsioUsbDeviceLink(KzUsbDevice* device) : device_(device) {}
    KzAsioStreamSettings Settings() const override;
    bool StartStream(std::uint32_t wordSize, std::uint32_t rate) override;
    void StopStream() override;
    void SaveParameters() override;

  private:
    KzUsbDevice* device_;
};
