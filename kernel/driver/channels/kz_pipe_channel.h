// KzPipeChannel: raw bytes both ways on the modelling-guitar port (KSPROPSETID_KzOrselMidi) of
// the models that have one. Open starts the pipe reader, every buffer hand-over delivers what
// came since (waiting for the first byte), a send writes the client's bytes to the port.
#pragma once

#include <cstdint>

#include "kernel/driver/channels/kz_kmsg_channel.h"

class KzPipeReader;
class KzUsbDevice;

class KzPipeChannel final : public KzKMsgChannel {
  public:
    KzPipeChannel();
    ~KzPipeChannel() override;

    // Adapter start: on a device with the port, keeps it and makes the reader. False without
    // memory.
    bool Bind(KzUsbDevice* device);
    KzPipeReader* Reader() const { return reader_; }

    bool Start() override;
    bool Stop() override { return true; }
    bool Open() override;
    bool Close() override;
    bool OnBufferReady(std::uint8_t* buffer, std::uint32_t size) override;
    bool Write(const std::uint8_t* data, std::uint32_t length) override;
    bool Write32(const std::uint8_t* data, std::uint32_t length) override {
        return Write(data, length);
    }
    // The device stopped: the reader goes.
    void OnDeviceStop();

  private:
    KzUsbDevice* device_ = nullptr;
    KzPipeReader* reader_ = nullptr;
};
