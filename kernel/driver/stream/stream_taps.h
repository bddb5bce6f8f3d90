// The taps between the streaming engine and its neighbours, reached through interfaces that do
// nothing until those neighbours exist:
// - KzCaptureTap: takes the device input (a float pair) into the capture pin's FIFO;
// - KzRenderTap: gives the render pin's FIFO output as a float pair (silence when empty);
// - KzAsioStreamPort: the ASIO client's input and output on the set's channel buffers;
// - KzLevelMeterPort: the level meters, updated every meter interval.
// All Process calls run on the completion path at DISPATCH_LEVEL: no allocation, no wait.
#pragma once

#include <cstdint>

#include "kernel/driver/audio/channel_buffer_table.h"
#include "platform/kernel/pool.h"

class KzCaptureTap : public KzPoolObject {
  public:
    virtual ~KzCaptureTap() = default;
    virtual void Reset() {}
    virtual void Capture(const float* left, const float* right, std::uint32_t frames, float rate) {
        (void)left, (void)right, (void)frames, (void)rate;
    }
};

class KzRenderTap : public KzPoolObject {
  public:
    virtual ~KzRenderTap() = default;
    virtual void Reset() {}
    // Adds nothing by default: the buffers are zero when it is called.
    virtual void Render(float* left, float* right, std::uint32_t frames, float rate) {
        (void)left, (void)right, (void)frames, (void)rate;
    }
};

class KzAsioStreamPort : public KzPoolObject {
  public:
    virtual ~KzAsioStreamPort() = default;
    virtual void Input(const KzChannelBufferTable& table) { (void)table; }
    virtual void Output(const KzChannelBufferTable& table) { (void)table; }
    // Passive level, around a reconfiguration of the stream: stop buffer switches and wait for
    // the completion path to leave the buffers; afterwards, tell the client to reset.
    virtual void Settle() {}
    virtual void RequestReset() {}
    // Buffer switches are being delivered.
    virtual bool Running() const { return false; }
};

class KzLevelMeterPort : public KzPoolObject {
  public:
    virtual ~KzLevelMeterPort() = default;
    virtual void Reset() {}
    virtual void Update(std::uint32_t intervalRemainder, std::uint32_t completedSets) {
        (void)intervalRemainder, (void)completedSets;
    }
};
