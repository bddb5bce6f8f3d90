// KzEngineHost runs the device's tone engine inside the driver. It is the streaming engine's
// KzEngineHostPort, one per device. It owns the KzToneEngine and supplies its lock (a spin lock,
// always held at DISPATCH_LEVEL), configures the engine with the formats of the streaming engine's
// format record (the one record of the stream: the host reads it and keeps no copy), runs the
// engine on every
// completed transfer set (OnAudioBuffer, on the completion path), serves engine messages relayed
// by the device proxy on a command thread of its own, executes the engine messages and lists of
// the driver's property sets and command interface, captures the engine's converted input on
// request, and can silence the engine when its state goes bad (SanitizeEngine).
//
// Threads: the command thread (priority 31, PASSIVE_LEVEL) serves the proxy endpoint; messages
// run in their callers' threads without the engine lock; OnAudioBuffer runs at DISPATCH_LEVEL.
// Only the engine's processing (inside OnAudioBuffer) and SanitizeEngine take the engine lock
// with the flag 1; variants deleting a block take it with the flag 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/proxy/kz_proxy_link.h"
#include "kernel/driver/stream/engine_host_port.h"
#include "kernel/driver/stream/stream_format_block.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"
#include "platform/kernel/kernel.h"
#include "platform/kit/kernel_event.h"
#include "platform/kit/system_thread.h"
#include "shared/kz_legacy_request.h"
#include "shared/kz_statistics.h"

class KzToneEngine;
struct KzEngineVariantCatalog;
class KzSampleRateConverter;

// Most source channels (engine output buffers) of any model, and input converters.
inline constexpr std::uint32_t KZ_ENGINE_MAX_SOURCE_CHANNELS = 8;
inline constexpr std::uint32_t KZ_ENGINE_INPUT_CONVERTERS = 2;

// Capture: the target holds KZ_CAPTURE_BYTES (the legacy capture's reply); a capture succeeds
// with this many frames.
inline constexpr std::uint32_t KZ_ENGINE_CAPTURE_FRAME_LIMIT = KZ_CAPTURE_BYTES / 4;
inline constexpr std::uint32_t KZ_ENGINE_CAPTURE_FRAMES_DONE = 0x10000;
inline constexpr std::uint32_t KZ_ENGINE_CAPTURE_WAIT_MS = 8000;
// More bad values than this found by one sanitizing pass silence the engine.
inline constexpr std::uint32_t KZ_ENGINE_SANITIZE_LIMIT = 6;
// Default sanitize mask.
inline constexpr std::uint32_t KZ_ENGINE_SANITIZE_MASK = 31;
// Variant configured when the engine reports none.
inline constexpr std::uint32_t KZ_ENGINE_DEFAULT_VARIANT = 3;
// The variant whose option SetVariantOption forwards, and the message word it uses.
inline constexpr std::uint32_t KZ_ENGINE_OPTION_VARIANT = 5;
inline constexpr std::uint32_t KZ_ENGINE_OPTION_WORD = 0x10040000;
// A relayed request answered this long after it arrived is dropped: the proxy waits 5 s and then
// reuses its transfer record.
inline constexpr LONGLONG KZ_ENGINE_PROXY_REPLY_DEADLINE_MS = 4500;
// Priority of the command thread.
inline constexpr KPRIORITY KZ_ENGINE_HOST_THREAD_PRIORITY = 31;

class KzEngineHost final : public KzEngineHostPort {
  public:
    // catalog: the variant creators the engine uses; null means the system's standard catalog.
    // block: the stream record the host reads (Start gives it too).
    explicit KzEngineHost(const KzEngineVariantCatalog* catalog = nullptr,
                          KzStreamFormatBlock* block = nullptr);
    ~KzEngineHost() override;
    KzEngineHost(const KzEngineHost&) = delete;
    KzEngineHost& operator=(const KzEngineHost&) = delete;

    // The audio callback of one completed transfer set (DISPATCH_LEVEL). While the engine is not
    // active it writes zeros over the set's engine output buffers; otherwise it runs the engine
    // on the set's channel map, feeds a capture in progress and runs the sanitize check.
    // Always true.
    bool OnAudioBuffer(KzTransferSet* set) override;

    // Start (PASSIVE_LEVEL, from the streaming engine's start, after it derived the block's
    // formats): keeps `block`, attaches the proxy link with `endpointId` (class | 1; the host runs
    // without the link when the proxy is absent), creates the engine with the host's lock
    // callbacks and starts the command thread, which runs SetupFormats before Start returns.
    // STATUS_INSUFFICIENT_RESOURCES without memory for the engine; the status of thread creation
    // when that fails (the engine and the link are then given back). A started host answers
    // STATUS_SUCCESS at once.
    NTSTATUS Start(KzStreamFormatBlock* block, std::uint32_t endpointId) override;

    // Stops the command thread (waits up to 1 s for it to say so, then for its end), cancels a
    // capture and destroys the engine. Safe to call more than once and without Start.
    void Destroy() override;

    // The engine's lock callbacks; userData is the host. atDispatch 1: the caller already runs
    // at DISPATCH_LEVEL; 0: the lock raises.
    static void LockEngine(std::uint32_t atDispatch, void* userData);
    static void UnlockEngine(void* userData);

    // One message; KZ_ENGINE_NO_ENGINE without an engine. Counts statistics 34 (and 35 for an
    // answer that is neither 0 nor has bit 31 set); then the sanitize check.
    std::uint32_t SendMessage(const KzEngineMessage* message) override;
    // One packed message (32-bit callers): KzToneEngine::HandlePackedMessage, counted alike.
    std::uint32_t SendPackedMessage(KzPackedEngineMessage message) override;
    // A list of `size` received bytes in the 16-byte form or the packed form (32-bit callers).
    std::uint32_t SendMessageList(const void* list, std::uint32_t size) override;
    std::uint32_t SendPackedMessageList(const void* list, std::uint32_t size) override;

    // From the block's derived formats: creates and initialises the half-rate converters while
    // the stream runs at twice the engine's rate (frees them otherwise), and configures the
    // engine with the variant it reports (3 when none). True when the engine accepted; it then
    // becomes active. PASSIVE_LEVEL.
    bool SetupFormats() override;

    // Captures the engine's converted first input channel into `target` (at least
    // KZ_CAPTURE_BYTES bytes, `bytes` says how many it holds); waits up to 8 s for 0x10000
    // frames. STATUS_SUCCESS with at least that many, STATUS_INVALID_PARAMETER for a short or
    // missing target, STATUS_UNSUCCESSFUL otherwise (also while another capture runs).
    NTSTATUS CaptureInput(void* target, std::uint32_t bytes) override;
    // Copies `bytes` bytes of captured float samples to the capture target (completion path).
    void FeedCapture(const float* source, std::uint32_t bytes);

    // Records the low byte; with variant 5 active forwards the value to it.
    void SetVariantOption(std::uint32_t value) override;

    // Replaces every bad value of the engine's state under the engine lock; more than six
    // silence the engine (engineActive cleared).
    void SanitizeEngine();

    // Cancels a capture and destroys the engine.
    void CloseEngine();

    // The flag that lets the audio callback run the engine.
    bool engineActive() const { return engineActive_.load() != 0; }
    void SetEngineActive(bool on) override { engineActive_.store(on ? 1 : 0); }
    // The sanitize option word (nothing in the driver sets it; it enables the sanitize check).
    void SetSanitizeOption(std::uint32_t word) { sanitizeOption_ = word; }
    std::uint32_t sanitizeOption() const { return sanitizeOption_; }
    std::uint8_t variantOption() const { return variantOption_; }
    KzToneEngine* Engine() const override { return engine_; }
    // Half-rate converters (null while the stream needs none), and whether each group accepted
    // its configuration at the last SetupFormats.
    KzSampleRateConverter* InputConverter(std::uint32_t i) const override {
        return i < KZ_ENGINE_INPUT_CONVERTERS ? inputConverters_[i] : nullptr;
    }
    KzSampleRateConverter* OutputConverter(std::uint32_t i) const override {
        return i < KZ_ENGINE_MAX_SOURCE_CHANNELS ? outputConverters_[i] : nullptr;
    }
    bool InputConvertersReady() const { return inputConvertersReady_; }
    bool OutputConvertersReady() const { return outputConvertersReady_; }
    bool commandThreadRunning() const { return running_.load(); }
    // The proxy endpoint is held (the proxy was present at Start).
    bool proxyAttached() const { return proxy_.IsAttached(); }

  private:
    static VOID CommandThreadRoutine(PVOID context);
    void CommandThread();
    // Serves the endpoint's current relayed request.
    void ServeProxyRequest();
    // After a message (40), a list (39) or an audio buffer (38).
    void SanitizeCheck(KzStatCounter counter);
    void CountAnswer(std::uint32_t answer);
    // Counts the message, runs it when there is an engine (bad value when `present` is false),
    // counts a failed answer and runs the sanitize check.
    template <typename Run>
    std::uint32_t Send(bool present, KzStatCounter sanitizeCounter, Run&& run);
    void CancelCapture();
    std::uint32_t VariantStatus();
    // Creates (when missing) and initialises the half-rate converters, or frees them.
    void PrepareConverters();
    void FreeConverters();
    // Serves one relayed request; false when the proxy gave up waiting before the answer.
    bool AnswerRelayedRequest(KzProxyTransfer* transfer, LONGLONG wokeAt);

    // Set at construction or Start (PASSIVE_LEVEL, before the command thread runs); no lock.
    const KzEngineVariantCatalog* catalog_;
    KzStreamFormatBlock* block_;
    // The command thread's alone once started (Start and Destroy bracket it).
    KzProxyLink proxy_;
    // Atomic: the completion path reads it, any thread sets it.
    std::atomic<std::uint8_t> engineActive_{0};
    // No lock: nothing in the driver writes it after construction (tests set it while idle).
    std::uint32_t sanitizeOption_ = 0;
    std::uint32_t sanitizeMask_ = KZ_ENGINE_SANITIZE_MASK;
    // Kernel events: their own synchronisation.
    KernelEvent stopEvent_;
    KernelEvent threadStopped_;
    KernelEvent threadStarted_;
    KernelEvent captureDone_;
    // No lock: created by Start and destroyed by Destroy/CloseEngine while no set is in flight;
    // the engine's own state is guarded by lock_ (processing) or runs lock-free (messages).
    KzToneEngine* engine_ = nullptr;
    // Guarded by captureLock_ (a leaf lock: the completion path copies under it).
    KSPIN_LOCK captureLock_ = 0;
    std::uint32_t captureLimit_ = 0;
    float* captureTarget_ = nullptr;
    std::uint32_t captured_ = 0;
    bool captureBusy_ = false;
    // No lock: written by the callers of SetVariantOption (the command side, one at a time).
    std::uint8_t variantOption_ = 0;
    // The engine lock, and the level saved by its holder (guarded by lock_ itself;
    // DISPATCH_LEVEL: taken at DISPATCH).
    KSPIN_LOCK lock_ = 0;
    KIRQL savedIrql_ = PASSIVE_LEVEL;
    // No lock: SetupFormats runs on the command side while no set is in flight; the completion
    // path reads the converters through the processing of the sets.
    KzSampleRateConverter* inputConverters_[KZ_ENGINE_INPUT_CONVERTERS] = {};
    KzSampleRateConverter* outputConverters_[KZ_ENGINE_MAX_SOURCE_CHANNELS] = {};
    bool inputConvertersReady_ = false;
    bool outputConvertersReady_ = false;
    // The command thread's record (Start and Destroy) and its running flag (atomic).
    SystemThread thread_;
    std::atomic<bool> running_{false};
};

// The device's engine host with the system's variant catalog (null without memory).
KzEngineHostPort* KzCreateEngineHost();
// The same with a given catalog (tests).
KzEngineHostPort* KzCreateEngineHostWithCatalog(const KzEngineVariantCatalog* catalog);
