// The per-model control object as the USB device object and its neighbours
// reach it (the vendor channel's switch A, the out-of-band write, the MIDI-in
// reader's bytes, the streaming engine's rate, the adapter's bind).
// KzModelControl (kernel/driver/model/) implements it; KzCreateModelControl
// chooses the class by the capability record's model class.
#pragma once

#include <cstdint>

#include "platform/io/device_object.h"
#include "platform/kernel/pool.h"
#include "platform/ntstatus.h"
#include "shared/kz_result.h"

class KzMidiRouter;
class KzUsbDevice;

class KzModelControlPort : public KzPoolObject {
  public:
    virtual ~KzModelControlPort() = default;
    // Adapter start: keeps the device; the framed-message models load their
    // persisted settings and send them to the device.
    virtual KzResult Bind(PDEVICE_OBJECT deviceObject, KzUsbDevice* device) = 0;
    // The router that client MIDI goes through (null: none).
    virtual void SetMidiRouter(KzMidiRouter* router) = 0;
    // The model's switch A (models with the MIDI-in reader route it here).
    virtual NTSTATUS SetSwitch(bool on) = 0;
    // Sends a raw device message: words[0] is the header the control fills
    // in, words[1..count-1] the payload. 0 on success.
    virtual KzResult SendRawMessage(std::uint32_t* words, std::uint32_t count) = 0;
    // Bytes the MIDI-in reader received: frames of device messages.
    virtual void ReceiveFrames(const std::uint8_t* bytes, ULONG length) = 0;
    // The stream's rate (the 32-bit models' streaming engine tells it).
    virtual KzResult SetSampleRate(std::uint32_t rate) = 0;
    virtual std::uint32_t ModelClass() const = 0;
};

// Creates the control of `modelClass` (KZ_MODEL_CLASS_*); null without memory.
KzModelControlPort* KzCreateModelControl(std::uint32_t modelClass, std::uint16_t productId);
