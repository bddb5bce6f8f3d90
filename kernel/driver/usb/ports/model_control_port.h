// The per-model control object as the USB device object reaches it. The
// model controls themselves come with the per-model settings; until then
// KzCreateModelControl makes a do-nothing control that only remembers which
// kind the model asks for.
#pragma once

#include <cstdint>

#include "platform/kernel/pool.h"
#include "platform/ntstatus.h"

class KzModelControlPort : public KzPoolObject {
  public:
    virtual ~KzModelControlPort() = default;
    // The model's switch A (eight-input models route it here).
    virtual NTSTATUS SetSwitch(bool on) = 0;
    // Sends a raw device message: words[0] is the header the control fills
    // in, words[1..count-1] the payload. 0 on success.
    virtual std::uint32_t SendRawMessage(std::uint32_t* words, std::uint32_t count) = 0;
    // Bytes the MIDI-in reader received: device messages and MIDI to decode.
    virtual void ReceiveFrames(const std::uint8_t* bytes, ULONG length) {
        (void)bytes, (void)length;
    }
    virtual std::uint32_t ModelClass() const = 0;
};

// Creates the control of `modelClass` (KZ_MODEL_CLASS_*); null without memory.
KzModelControlPort* KzCreateModelControl(std::uint32_t modelClass, std::uint16_t productId);
