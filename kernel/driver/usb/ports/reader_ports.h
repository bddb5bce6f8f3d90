// The MIDI-in reader and the controller-event reader as the USB device
// object reaches them. The readers come with the MIDI and event work; until
// then the device embeds the do-nothing readers below, which never start a
// thread.
#pragma once

#include "platform/ntstatus.h"

class KzUsbDevice;
class KzModelControlPort;

class KzMidiInReaderPort {
  public:
    virtual ~KzMidiInReaderPort() = default;
    virtual NTSTATUS Bind(KzUsbDevice* device, KzModelControlPort* control) = 0;
    virtual NTSTATUS Start() = 0;
    virtual bool HasThreadAndEvent() const = 0;
    virtual void StopAndRelease() = 0;
};

class KzControlEventReaderPort {
  public:
    virtual ~KzControlEventReaderPort() = default;
    virtual void SetStopFlag() = 0;
    virtual bool HasThreadAndEvent() const = 0;
    virtual void StopAndRelease() = 0;
};

class KzNullMidiInReader final : public KzMidiInReaderPort {
  public:
    NTSTATUS Bind(KzUsbDevice*, KzModelControlPort*) override { return STATUS_SUCCESS; }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    bool HasThreadAndEvent() const override { return false; }
    void StopAndRelease() override {}
};

class KzNullControlEventReader final : public KzControlEventReaderPort {
  public:
    void SetStopFlag() override { stop_ = true; }
    bool HasThreadAndEvent() const override { return false; }
    void StopAndRelease() override {}
    bool StopRequested() const { return stop_; }

  private:
    bool stop_ = false;
};
