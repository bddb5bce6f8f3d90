// The engine host as the streaming engine reaches it: the owner of the tone engine that runs on
// every completed transfer set. KzEngineHost (kernel/driver/engine_host/engine_host.h) implements
// it; the streaming engine creates its host through a factory so that tests can give it a small
// pass-through host instead.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_message.h"
#include "platform/kernel/pool.h"
#include "platform/ntstatus.h"

class KzSampleRateConverter;
class KzToneEngine;
class KzTransferSet;
struct KzStreamFormatBlock;

class KzEngineHostPort : public KzPoolObject {
  public:
    virtual ~KzEngineHostPort() = default;
    // Stream engine start: the host keeps `block` (the streaming engine's one format record),
    // attaches its proxy link with `endpointId`, creates the tone engine and starts its command
    // thread (which runs SetupFormats before it reports started).
    virtual NTSTATUS Start(KzStreamFormatBlock* block, std::uint32_t endpointId) = 0;
    // Takes the formats the streaming engine derived into the block (converters, engine
    // configuration); true when the engine took them.
    virtual bool SetupFormats() = 0;
    // Completion path (DISPATCH_LEVEL): runs the engine on the set's io record and frames.
    virtual bool OnAudioBuffer(KzTransferSet* set) = 0;
    // One engine message in the caller's thread; 0x7FFFFFFF without an engine.
    virtual std::uint32_t SendMessage(const KzEngineMessage* message) = 0;
    // One packed message of a 32-bit caller, run by the tone engine directly; counted and
    // followed by the sanitize check like SendMessage. 0x7FFFFFFF without an engine.
    virtual std::uint32_t SendPackedMessage(KzPackedEngineMessage message) {
        (void)message;
        return 0x7FFFFFFF;
    }
    // A message list of `size` received bytes in the 16-byte form, or in the packed form of
    // 32-bit callers; 0x7FFFFFFF without an engine.
    virtual std::uint32_t SendMessageList(const void* list, std::uint32_t size) {
        (void)list, (void)size;
        return 0x7FFFFFFF;
    }
    virtual std::uint32_t SendPackedMessageList(const void* list, std::uint32_t size) {
        (void)list, (void)size;
        return 0x7FFFFFFF;
    }
    // Captures the engine's converted first input channel (KZ_CMD_CAPTURE).
    virtual NTSTATUS CaptureInput(void* target, std::uint32_t bytes) {
        (void)target, (void)bytes;
        return STATUS_UNSUCCESSFUL;
    }
    virtual void SetVariantOption(std::uint32_t value) = 0;
    // While off the audio callback writes silence instead of running the engine.
    virtual void SetEngineActive(bool on) = 0;
    virtual KzToneEngine* Engine() const = 0;
    // The half-rate converters (device input pair to the engine rate; each engine channel back
    // to the device rate); null while the stream needs none.
    virtual KzSampleRateConverter* InputConverter(std::uint32_t) const { return nullptr; }
    virtual KzSampleRateConverter* OutputConverter(std::uint32_t) const { return nullptr; }
    // Stops the command thread and closes the engine.
    virtual void Destroy() = 0;
};

using KzEngineHostFactory = KzEngineHostPort* (*)();
