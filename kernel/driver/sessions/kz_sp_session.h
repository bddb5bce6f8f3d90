// KzSPSession: one user program's private tone engine (variant 5, 48 kHz stereo 24-bit until the
// program attaches its formats) and the thirteen buffers mapped into the program that the engine
// reads and writes (KzUserSpanSet). The session server creates, finds and destroys sessions;
// this class executes one request on a session.
//
// Every operation takes the session's lock, so processing, messages, meter reads, attach,
// detach and close of one session from several threads run one at a time and never touch an
// engine or a buffer that another thread is freeing. Closing unmaps the buffers in the owning
// process. Nothing is checked here about who calls: the server hands a session only to its
// owner.
#pragma once

#include <cstdint>

#include "kernel/driver/audio/user_span_set.h"
#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/engine_types.h"
#include "platform/io/process.h"
#include "platform/kernel/pool.h"
#include "platform/kit/kernel_mutex.h"
#include "shared/kz_sp_session.h"

class KzToneEngine;

// One request, read from either word size's layout.
struct KzSPSessionCall {
    std::uint32_t op = 0;
    std::uint32_t meterIndex = 0;
    std::uint32_t subCommand = 0;
    std::uint32_t sessionId = 0;
    KzEngineMessage message{};              // 64-bit callers
    KzPackedEngineMessage packedMessage{};  // 32-bit callers
    std::uint32_t frames = 0;
    KzEngineFormat input{};
    KzEngineFormat output{};
    std::uint32_t variantOption = 0;
    std::uint32_t bufferFrames = 0;
    bool is32 = false;
};

// What a request writes into its reply: the value at 0, the status at 32 and `dataBytes` of the
// data area (`data`, 2048 or 4096 bytes).
struct KzSPSessionReply {
    std::uint32_t value = 0;
    bool valueWritten = false;
    std::int32_t status = 1;
    std::uint8_t* data = nullptr;
    std::uint32_t dataBytes = 0;
};

class KzSPSession : public KzPoolObject {
  public:
    explicit KzSPSession(PEPROCESS owner);
    ~KzSPSession();
    KzSPSession(const KzSPSession&) = delete;
    KzSPSession& operator=(const KzSPSession&) = delete;

    // Makes the span set record and the engine, configured for variant 5.
    bool Open();
    // Frees the engine and the buffers (unmapped in the owner's process); later requests fail.
    void Close();

    // Sub-commands of KZ_SPSESSION_COMMAND.
    void Command(const KzSPSessionCall& call, KzSPSessionReply* reply);
    // The answer of a message list of `size` bytes (16-byte or packed form).
    std::uint32_t SendMessageList(const void* list, std::uint32_t size, bool packed);
    // Open and not closed: it has its engine and its span set record.
    bool Ready();

    bool AttachBuffers(const KzEngineFormat& input, const KzEngineFormat& output,
                       std::uint32_t option, std::uint32_t frames);
    void Detach();
    // False for more frames than were attached (nothing done then).
    bool Process(std::uint32_t frames);
    bool ReadMeter(std::uint32_t index, KzMeterEntry* out);
    bool ClearMeters();
    // Replaces bad engine state; false (and detached) when more than six values were bad.
    bool Sanitize();

    PEPROCESS owner() const { return owner_; }
    bool attached() const { return attached_ != 0; }
    const KzUserSpanSet* spans() const { return spans_; }
    KzToneEngine* engine() const { return engine_; }

  private:
    bool AttachLocked(const KzEngineFormat& input, const KzEngineFormat& output,
                      std::uint32_t option, std::uint32_t frames);
    void DetachLocked();
    bool ProcessLocked(std::uint32_t frames);
    bool ReadMeterLocked(std::uint32_t index, KzMeterEntry* out);
    void ClearMetersLocked();
    bool SanitizeLocked();
    // The sanitize check after a message, a list or a processing call; counter 0 for none.
    void SanitizeCheck(std::uint32_t counter);
    void WriteAddresses(bool is32, KzSPSessionReply* reply) const;

    KernelMutex lock_;
    PEPROCESS owner_;
    std::uint8_t attached_ = 0;
    std::uint8_t processedSinceRead_ = 0;
    std::uint32_t sanitizeOption_ = 0;
    std::uint32_t sanitizeMask_ = 31;
    KzEngineFormat input_{};
    KzEngineFormat output_{};
    KzToneEngine* engine_ = nullptr;
    KzUserSpanSet* spans_ = nullptr;
    KzMeterEntry meters_[KZ_SPSESSION_METERS] = {};
};
