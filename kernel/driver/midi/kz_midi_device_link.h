// What the MIDI port manager and the router ask of the USB device: its
// capability record, the MIDI pipes, the device MIDI mutex and the MIDI
// on/off control. KzUsbMidiLink gives them the USB device object; tests give
// them a device of their own.
#pragma once

#include "kernel/driver/device_caps.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

class KernelMutex;
class KzUsbDevice;

class KzMidiDeviceLink {
  public:
    virtual const KzDeviceCaps& Caps() const = 0;
    virtual bool IsDeviceGone() const = 0;
    // One transfer on the MIDI OUT pipe of at most MidiPacketSize bytes.
    virtual NTSTATUS WriteMidiPipe(const void* data, ULONG length) = 0;
    // One transfer on the MIDI IN pipe (no time-out); *length in: room, out: bytes.
    virtual NTSTATUS ReadMidiPipe(void* buffer, ULONG* length) = 0;
    // Aborts the MIDI IN pipe: a read waiting on it ends.
    virtual NTSTATUS QueueAbortPipe() = 0;
    // Bytes a MIDI pipe transfer carries (the model's MIDI packet size).
    virtual ULONG MidiPacketSize() const = 0;
    // The device MIDI mutex (null when there is none).
    virtual KernelMutex* DeviceMidiMutex() = 0;
    // KZ_VREQ_CONTROL 0x01 (MIDI on) or 0x00 (MIDI off).
    virtual NTSTATUS SendMidiControl(bool on) = 0;

  protected:
    ~KzMidiDeviceLink() = default;
};

class KzUsbMidiLink final : public KzMidiDeviceLink {
  public:
    explicit KzUsbMidiLink(KzUsbDevice* device = nullptr) : device_(device) {}
    void SetDevice(KzUsbDevice* device) { device_ = device; }
    KzUsbDevice* Device() const { return device_; }
    const KzDeviceCaps& Caps() const override;
    bool IsDeviceGone() const override;
    NTSTATUS WriteMidiPipe(const void* data, ULONG length) override;
    NTSTATUS ReadMidiPipe(void* buffer, ULONG* length) override;
    NTSTATUS QueueAbortPipe() override;
    ULONG MidiPacketSize() const override;
    KernelMutex* DeviceMidiMutex() override;
    NTSTATUS SendMidiControl(bool on) override;

  private:
    KzUsbDevice* device_;
};
