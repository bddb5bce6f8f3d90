/*
 * Start creates the tone engine and a command thread; the thread configures the engine through
 * SetupFormats, then waits on the proxy link's objects and the stop event, serving each relayed
 * request. Destroy clears running_, signals the stop event and tears down the engine and
 * converters. Messages from any caller go through Send, which counts them, runs them on the engine
 * and then runs the sanitize check. The completion path calls OnAudioBuffer, which runs the engine
 * or writes silence and copies converted input to a capture armed by CaptureInput under
 * captureLock_.
 */
#include "kernel/driver/engine_host/engine_host.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/driver/audio/sample_rate_converter.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/engine_host/engine_memory_on_pool.h"
#include "kernel/driver/stream/transfer_set.h"
#include "kernel/engine/engine_message_list.h"
#include "kernel/engine/tone_engine.h"
#include "platform/kernel/clock.h"

namespace {

// Upper bound on the sanitize count stored in the statistics; larger engine counts are clamped to
// it.
constexpr std::uint32_t kSanitizeCountMax = 0xFFFFFF;

// Builds an engine-class message with `id` in the message word and `value` in the third field; the
// other fields stay zero.
KzEngineMessage Message(std::uint32_t id, std::uint32_t value) {
    return KzEngineMessage{KzMakeMessageWord(KZ_ENGINE_CLASS_ENGINE, id, 0), 0, value, 0};
}

// The KzClockNow difference divided by 10000; the reply deadline check treats the result as
// milliseconds.
LONGLONG MsSince(LONGLONG start) {
    return (KzClockNow() - start) / 10000;
}

}  // namespace

KzEngineHost::KzEngineHost(const KzEngineVariantCatalog* catalog, KzStreamFormatBlock* block)
    : catalog_(catalog), block_(block) {
    // Both spin locks and the capture-done event are set up once here; the three thread events are
    // reinitialised again by each Start.
    KeInitializeSpinLock(&lock_);
    KeInitializeSpinLock(&captureLock_);
    stopEvent_.Initialize(NotificationEvent, FALSE);
    threadStopped_.Initialize(NotificationEvent, FALSE);
    threadStarted_.Initialize(NotificationEvent, FALSE);
    captureDone_.Initialize(NotificationEvent, FALSE);
}

KzEngineHost::~KzEngineHost() {
    Destroy();
}

NTSTATUS KzEngineHost::Start(KzStreamFormatBlock* block, std::uint32_t endpointId) {
    if (thread_.IsStarted()) {
        return STATUS_SUCCESS;
    }
    if (block != nullptr) {
        block_ = block;
    }
    // Reinitialised unsignalled so that a stop or start signal left from an earlier run neither
    // ends nor releases the new thread early.
    stopEvent_.Initialize(NotificationEvent, FALSE);
    threadStopped_.Initialize(NotificationEvent, FALSE);
    threadStarted_.Initialize(NotificationEvent, FALSE);

    proxy_.endpointId = endpointId;
    proxy_.ClearWaitObjects();
    proxy_.Attach();  // without the proxy the thread waits for its stop event alone
    proxy_.AddWaitObject(stopEvent_.Object());

    // An existing engine is kept; only a missing one is created, with the host as its lock
    // callbacks' user data.
    if (engine_ == nullptr) {
        // Refused only while another allocator's engine blocks are out (a test's engine): this
        // engine then takes the memory those take.
        KzUseLargePagePoolForEngines();
        engine_ = new (std::nothrow) KzToneEngine(catalog_);
        if (engine_ == nullptr) {
            proxy_.Detach();
            proxy_.ClearWaitObjects();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        engine_->SetCallbacks(&KzEngineHost::LockEngine, &KzEngineHost::UnlockEngine, this);
    }

    // Set before the thread starts, because the thread's loop ends as soon as it reads false after
    // a wake.
    running_.store(true);
    const NTSTATUS status = thread_.Start(&KzEngineHost::CommandThreadRoutine, this);
    if (!NT_SUCCESS(status)) {
        running_.store(false);
        // A failed thread start leaves nothing behind: the engine is deleted and the link given
        // back, so a later Start begins afresh.
        CloseEngine();
        proxy_.Detach();
        proxy_.ClearWaitObjects();
        return status;
    }
    // Returns only after the thread has run SetupFormats and signalled, so the engine is
    // configured, or its failure counted, when Start returns.
    threadStarted_.Wait();
    return STATUS_SUCCESS;
}

void KzEngineHost::Destroy() {
    // Cancelling first releases a waiting CaptureInput before the engine goes away.
    CancelCapture();
    if (thread_.IsStarted()) {
        // Cleared before the stop event is signalled, so the woken thread reads false and leaves
        // its loop instead of serving a request.
        running_.store(false);
        stopEvent_.Set(8);
        // Waits up to 1000 ms for the thread's own stop signal, then for the thread object itself,
        // before its record is released.
        threadStopped_.WaitMs(1000);
        thread_.Wait();
        thread_.Release();
    }
    // The engine goes whether or not a command thread ever ran.
    CloseEngine();
    FreeConverters();
}

// --- the engine lock ---------------------------------------------------------------------

void KzEngineHost::LockEngine(std::uint32_t atDispatch, void* userData) {
    auto* host = static_cast<KzEngineHost*>(userData);
    if (host == nullptr) {
        return;
    }
    // Flag 1: the caller is already at DISPATCH_LEVEL, so the lock is taken without raising and
    // DISPATCH_LEVEL is recorded as the level to return to. Flag 0: the lock raises and the
    // previous level is recorded.
    if (atDispatch != 0) {
        KeAcquireSpinLockAtDpcLevel(&host->lock_);
        host->savedIrql_ = DISPATCH_LEVEL;
    } else {
        const KIRQL old = KeAcquireSpinLockRaiseToDpc(&host->lock_);
        host->savedIrql_ = old;
    }
}

void KzEngineHost::UnlockEngine(void* userData) {
    auto* host = static_cast<KzEngineHost*>(userData);
    if (host == nullptr) {
        return;
    }
    // The saved level is read while the lock still guards it. DISPATCH_LEVEL means the holder
    // entered at that level and stays there on release.
    const KIRQL level = host->savedIrql_;
    if (level == DISPATCH_LEVEL) {
        KeReleaseSpinLockFromDpcLevel(&host->lock_);
    } else {
        KeReleaseSpinLock(&host->lock_, level);
    }
}

// --- messages ------------------------------------------------------------------------------

void KzEngineHost::CountAnswer(std::uint32_t answer) {
    // Zero and answers carrying KZ_METER_WORD_FLAG are not failures; an answer of 5, for example,
    // is counted as failed.
    if (answer != 0 && (answer & KZ_METER_WORD_FLAG) == 0) {
        KzStatisticsCount(KzStatEngineMessageFailed);
    }
}

template <typename Run>
std::uint32_t KzEngineHost::Send(bool present, KzStatCounter sanitizeCounter, Run&& run) {
    // Every call is counted, including calls made without an engine. With no engine the answer is
    // KZ_ENGINE_NO_ENGINE; with a missing argument it is KZ_ENGINE_ERR_BAD_VALUE; in both cases
    // `run` is never called.
    KzStatisticsCount(KzStatEngineMessages);
    std::uint32_t answer = KZ_ENGINE_NO_ENGINE;
    if (engine_ != nullptr) {
        answer = present ? run() : KZ_ENGINE_ERR_BAD_VALUE;
    }
    CountAnswer(answer);
    // The sanitize check follows every message, including messages that failed or found no engine.
    SanitizeCheck(sanitizeCounter);
    return answer;
}

std::uint32_t KzEngineHost::SendMessage(const KzEngineMessage* message) {
    return Send(message != nullptr, KzStatSanitizeAfterMessage,
                [&] { return engine_->HandleMessage(message); });
}

std::uint32_t KzEngineHost::SendPackedMessage(KzPackedEngineMessage message) {
    return Send(true, KzStatSanitizeAfterMessage,
                [&] { return engine_->HandlePackedMessage(message); });
}

std::uint32_t KzEngineHost::SendMessageList(const void* list, std::uint32_t size) {
    return Send(list != nullptr, KzStatSanitizeAfterList,
                [&] { return KzExecuteMessageList(*engine_, list, size, false); });
}

std::uint32_t KzEngineHost::SendPackedMessageList(const void* list, std::uint32_t size) {
    return Send(list != nullptr, KzStatSanitizeAfterList,
                [&] { return KzExecuteMessageList(*engine_, list, size, true); });
}

KzEngineHostPort* KzCreateEngineHostWithCatalog(const KzEngineVariantCatalog* catalog) {
    // Allocated from non-paged pool because the host's locks, events and flags are used at
    // DISPATCH_LEVEL.
    return new (NonPagedPool) KzEngineHost(catalog);
}

KzEngineHostPort* KzCreateEngineHost() {
    return KzCreateEngineHostWithCatalog(nullptr);
}

std::uint32_t KzEngineHost::VariantStatus() {
    // Queried straight from the engine, not through Send, so it is neither counted nor followed by
    // a sanitize check.
    if (engine_ == nullptr) {
        return KZ_ENGINE_NO_ENGINE;
    }
    const KzEngineMessage status = Message(KZ_ENGINE_MSG_GET_VARIANT_STATUS, 0);
    return engine_->HandleMessage(&status);
}

void KzEngineHost::SetVariantOption(std::uint32_t value) {
    // The low byte is kept even when nothing is forwarded.
    variantOption_ = static_cast<std::uint8_t>(value);
    // Only the low 24 bits of the status name the variant, so 0x80000005 matches variant 5.
    if ((VariantStatus() & 0xFFFFFFu) == KZ_ENGINE_OPTION_VARIANT) {
        const KzEngineMessage option{KZ_ENGINE_OPTION_WORD, 0, value, 0};
        SendMessage(&option);
    }
}

// --- formats -------------------------------------------------------------------------------

bool KzEngineHost::SetupFormats() {
    // The converters follow the block first, so they are freed or rebuilt even when configuring
    // then fails.
    PrepareConverters();

    if (engine_ == nullptr || block_ == nullptr) {
        KzStatisticsCount(KzStatEngineSetupFailed);
        return false;
    }
    const std::uint32_t status = VariantStatus();
    // With the flag set, the low 24 bits are the variant (0x80000004 gives 4); otherwise variant 3
    // is configured.
    const std::uint32_t type =
        (status & KZ_METER_WORD_FLAG) != 0 ? (status & 0xFFFFFFu) : KZ_ENGINE_DEFAULT_VARIANT;
    if (engine_->Configure(type, &block_->engineInputFormat, &block_->engineOutputFormat) != 0) {
        KzStatisticsCount(KzStatEngineSetupFailed);
        return false;
    }
    // Only an engine that accepted its configuration becomes active; on failure the flag stays as
    // it was.
    SetEngineActive(true);
    return true;
}

void KzEngineHost::PrepareConverters() {
    // Cleared first, so that an early return or a failure leaves both groups reported not ready.
    inputConvertersReady_ = false;
    outputConvertersReady_ = false;
    if (block_ == nullptr || !block_->halfRate) {
        FreeConverters();
        return;
    }
    const KzStreamFormatBlock& b = *block_;
    bool inputsReady = true;
    for (auto& converter : inputConverters_) {
        if (converter == nullptr) {
            converter =
                new (NonPagedPool) KzSampleRateConverter(KzSampleRateConverter::kOneChannel);
        }
        // Init is evaluated before `&& inputsReady`, so every converter is initialised even after
        // an earlier one failed; the group is ready only when all succeeded.
        inputsReady = converter != nullptr &&
                      converter->Init(&b.deviceInputFormat, &b.engineInputFormat) && inputsReady;
    }
    bool outputsReady = true;
    // Converters exist only for the model's source channels, capped at 8: with srcChannels 2,
    // indices 0 and 1 are kept and 2 through 7 are deleted.
    const std::uint32_t sources = std::min(b.srcChannels, KZ_ENGINE_MAX_SOURCE_CHANNELS);
    for (std::uint32_t i = 0; i < KZ_ENGINE_MAX_SOURCE_CHANNELS; ++i) {
        KzSampleRateConverter*& converter = outputConverters_[i];
        if (i >= sources) {
            delete converter;
            converter = nullptr;
            continue;
        }
        if (converter == nullptr) {
            converter =
                new (NonPagedPool) KzSampleRateConverter(KzSampleRateConverter::kOneChannel);
        }
        outputsReady = converter != nullptr &&
                       converter->Init(&b.engineInputFormat, &b.deviceOutputFormat) && outputsReady;
    }
    inputConvertersReady_ = inputsReady;
    outputConvertersReady_ = outputsReady;
}

void KzEngineHost::FreeConverters() {
    for (auto& converter : inputConverters_) {
        delete converter;
        converter = nullptr;
    }
    for (auto& converter : outputConverters_) {
        delete converter;
        converter = nullptr;
    }
    inputConvertersReady_ = false;
    outputConvertersReady_ = false;
}

// --- the audio callback --------------------------------------------------------------------

bool KzEngineHost::OnAudioBuffer(KzTransferSet* set) {
    // Without an active engine, each engine output buffer is zeroed for EngineBytes, stopping at
    // the first null buffer, so the set carries silence rather than stale samples.
    if (!engineActive() || engine_ == nullptr) {
        const std::uint32_t bytes = set->EngineBytes();
        for (std::uint32_t i = 0; i < set->EngineBufferCount(); ++i) {
            float* out = set->EngineBuffer(i);
            if (out == nullptr) {
                break;
            }
            std::memset(out, 0, bytes);
        }
        return true;
    }
    KzEngineIo* io = set->Io();
    // The engine advances the capture pointer while it copies; feed from where it started.
    const float* capture = io->capture;
    // In half-rate mode the engine runs on the frame count at its own rate rather than the
    // received count.
    const std::uint32_t frames = set->Block()->halfRate ? set->EngineFrames() : set->Frames();
    engine_->Process(io, frames);
    // The capture is fed after processing, from the start pointer saved above, with the set's
    // CaptureBytes.
    FeedCapture(capture, set->CaptureBytes());
    SanitizeCheck(KzStatSanitizeAfterAudio);
    return true;
}

// --- capture -------------------------------------------------------------------------------

void KzEngineHost::FeedCapture(const float* source, std::uint32_t bytes) {
    if (source == nullptr) {
        return;
    }
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&captureLock_);
    if (captureTarget_ != nullptr) {
        // Copies whole 4-byte samples up to the room left: 1024 bytes with 100 frames of room copy
        // 100 frames.
        const std::uint32_t room = captureLimit_ - captured_;
        const std::uint32_t frames = std::min(bytes / 4, room);
        std::memcpy(captureTarget_, source, static_cast<std::size_t>(frames) * 4);
        captureTarget_ += frames;
        captured_ += frames;
        // Reaching KZ_ENGINE_CAPTURE_FRAMES_DONE disarms the target, so later sets copy nothing,
        // and wakes CaptureInput.
        if (captured_ >= KZ_ENGINE_CAPTURE_FRAMES_DONE) {
            captureTarget_ = nullptr;
            captureDone_.Set();
        }
    }
    KeReleaseSpinLock(&captureLock_, old);
}

void KzEngineHost::CancelCapture() {
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&captureLock_);
    // Setting the done event with captured_ at zero wakes a waiting CaptureInput, which then
    // reports STATUS_UNSUCCESSFUL.
    captureTarget_ = nullptr;
    captured_ = 0;
    captureDone_.Set();
    KeReleaseSpinLock(&captureLock_, old);
}

NTSTATUS KzEngineHost::CaptureInput(void* target, std::uint32_t bytes) {
    if (target == nullptr || bytes < KZ_CAPTURE_BYTES) {
        return STATUS_INVALID_PARAMETER;
    }
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&captureLock_);
    // Test-and-set under the lock: only one caller reads busy as false, and a concurrent caller
    // returns STATUS_UNSUCCESSFUL at once.
    const bool busy = captureBusy_;
    captureBusy_ = true;
    KeReleaseSpinLock(&captureLock_, old);
    if (busy) {
        return STATUS_UNSUCCESSFUL;
    }

    const KzEngineMessage captureMode =
        Message(KZ_ENGINE_MSG_SET_MODE, KZ_ENGINE_MODE_CAPTURE_INPUT);
    // The engine is switched to capture mode before the target is armed.
    SendMessage(&captureMode);
    old = KeAcquireSpinLockRaiseToDpc(&captureLock_);
    // The event is cleared, the count reset and the target set together under the lock, so the
    // completion path sees either no target or a fully armed one.
    captureDone_.Clear();
    captured_ = 0;
    captureTarget_ = static_cast<float*>(target);
    captureLimit_ = KZ_ENGINE_CAPTURE_FRAME_LIMIT;
    KeReleaseSpinLock(&captureLock_, old);

    // The wait result is not used; success is judged from captured_ below, so a timeout, a cancel
    // and a finished capture differ only in the frame count.
    captureDone_.WaitMs(KZ_ENGINE_CAPTURE_WAIT_MS);

    old = KeAcquireSpinLockRaiseToDpc(&captureLock_);
    // Disarmed before returning, so no completion copies into the caller's buffer afterwards.
    captureTarget_ = nullptr;
    const std::uint32_t frames = captured_;
    KeReleaseSpinLock(&captureLock_, old);
    const KzEngineMessage normalMode = Message(KZ_ENGINE_MSG_SET_MODE, 0);
    SendMessage(&normalMode);

    old = KeAcquireSpinLockRaiseToDpc(&captureLock_);
    // Released last, after the engine is back in normal mode, so a new capture cannot overlap this
    // capture's mode changes.
    captureBusy_ = false;
    KeReleaseSpinLock(&captureLock_, old);
    return frames >= KZ_ENGINE_CAPTURE_FRAMES_DONE ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// --- sanitizing ----------------------------------------------------------------------------

void KzEngineHost::SanitizeCheck(KzStatCounter counter) {
    // With sanitizeOption_ at its default of 0 the check does nothing; an option sharing a bit
    // with sanitizeMask_ (31), such as 4, enables it.
    if ((sanitizeOption_ & sanitizeMask_) != 0) {
        KzStatisticsCount(counter);
        SanitizeEngine();
    }
}

void KzEngineHost::SanitizeEngine() {
    // The option is recorded even when there is no engine to sanitize.
    KzStatisticsStore(KzStatLastSanitizeOption, sanitizeOption_);
    if (engine_ == nullptr) {
        return;
    }
    // Every holder of the engine lock holds it at DISPATCH_LEVEL, also from the command thread.
    // The engine's count includes the input trims.
    KIRQL old = DISPATCH_LEVEL;
    // LockEngine with flag 1 assumes DISPATCH_LEVEL, so a caller below it, such as the command
    // thread, raises first and lowers again after unlocking.
    const bool raise = KeGetCurrentIrql() < DISPATCH_LEVEL;
    if (raise) {
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    }
    LockEngine(1, this);
    const std::uint32_t count = engine_->Sanitize();
    UnlockEngine(this);
    if (raise) {
        KeLowerIrql(old);
    }
    // Seven or more bad values silence the engine: a count of 7 clears the active flag and is
    // counted, while 6 does not.
    const std::uint32_t n = std::min(count, kSanitizeCountMax);
    if (n > KZ_ENGINE_SANITIZE_LIMIT) {
        SetEngineActive(false);
        KzStatisticsCount(KzStatEngineSilenced);
    }
    KzStatisticsStore(KzStatLastSanitizeCount, n);
}

void KzEngineHost::CloseEngine() {
    // The capture is cancelled and the engine deactivated before deletion, so waiters are released
    // and the audio callback writes silence instead of reaching the engine.
    CancelCapture();
    SetEngineActive(false);
    delete engine_;
    engine_ = nullptr;
}

// --- the command thread --------------------------------------------------------------------

VOID KzEngineHost::CommandThreadRoutine(PVOID context) {
    static_cast<KzEngineHost*>(context)->CommandThread();
}

void KzEngineHost::CommandThread() {
    // Configures before signalling threadStarted_, so Start's wait also covers configuration; a
    // failure is only counted inside SetupFormats.
    SetupFormats();
    KeSetPriorityThread(KeGetCurrentThread(), KZ_ENGINE_HOST_THREAD_PRIORITY);
    threadStarted_.Set();

    KWAIT_BLOCK blocks[KZ_PROXY_MAX_WAIT_OBJECTS];
    PVOID objects[KZ_PROXY_MAX_WAIT_OBJECTS];
    for (;;) {
        // The wait list is copied from the link on each pass; an empty list falls back to the stop
        // event alone, so the wait always has an object.
        std::uint32_t count = proxy_.WaitObjectCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            objects[i] = proxy_.WaitObjects()[i];
        }
        if (count == 0) {
            objects[0] = stopEvent_.Object();
            count = 1;
        }
        // Supplies its own wait blocks because the count may exceed the thread's built-in ones;
        // with no timeout, only a signalled object wakes it.
        const NTSTATUS woke = KeWaitForMultipleObjects(count, objects, WaitAny, Executive,
                                                       KernelMode, FALSE, nullptr, blocks);
        // The stop event is a notification event and stays signalled, so once running_ is false
        // the loop ends here.
        if (!running_.load()) {
            break;
        }
        KzProxyEndpoint* endpoint = proxy_.Endpoint();
        // A wake status outside STATUS_WAIT_0 through count-1 yields an index that fails the range
        // check, so only a signalled request event is served.
        const auto index = static_cast<std::uint32_t>(woke - STATUS_WAIT_0);
        if (endpoint != nullptr && index < count && objects[index] == endpoint->requestEvent) {
            ServeProxyRequest();
        }
    }
    // The link is given back on this thread, which owns it once started; threadStopped_ then lets
    // Destroy's bounded wait end early.
    proxy_.Detach();
    proxy_.ClearWaitObjects();
    threadStopped_.Set();
    thread_.Terminate(STATUS_SUCCESS);
}

void KzEngineHost::ServeProxyRequest() {
    // Taken at wake, so the reply deadline counts from the moment this thread picked the request
    // up.
    const LONGLONG wokeAt = KzClockNow();
    KzProxyEndpoint* endpoint = proxy_.Endpoint();
    KzProxyTransfer* transfer = endpoint->transfer;
    if (transfer == nullptr) {
        return;
    }
    if (AnswerRelayedRequest(transfer, wokeAt)) {
        // The reply event is set only when the answer was written in time; after a late answer the
        // proxy's record is left alone.
        KeSetEvent(endpoint->replyEvent, 8, FALSE);
    }
}

bool KzEngineHost::AnswerRelayedRequest(KzProxyTransfer* transfer, LONGLONG wokeAt) {
    // The record reports failure until a full answer is written, so a proxy reading it early sees
    // STATUS_UNSUCCESSFUL.
    transfer->status = static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL);
    const std::uint32_t inputLength = transfer->inputLength;
    const bool replyFits = transfer->output != nullptr && transfer->outputLength >= 4;
    const bool hasInput = transfer->input != nullptr;
    std::uint32_t answer = 0;
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    // Input of exactly one message's size is sent as one message, and any larger input as a
    // message list. A smaller input, or an output under 4 bytes, leaves STATUS_INVALID_PARAMETER
    // and no answer.
    if (hasInput && replyFits && inputLength == sizeof(KzEngineMessage)) {
        KzEngineMessage message;
        std::memcpy(&message, transfer->input, sizeof(message));
        answer = SendMessage(&message);
        status = STATUS_SUCCESS;
    } else if (hasInput && replyFits && inputLength > sizeof(KzEngineMessage)) {
        answer = SendMessageList(transfer->input, inputLength);
        status = STATUS_SUCCESS;
    }
    // 4500 ms leaves a margin before the proxy's 5 s wait ends; past it, the request is counted in
    // KzStatEvents and nothing more is written to the record.
    if (MsSince(wokeAt) >= KZ_ENGINE_PROXY_REPLY_DEADLINE_MS) {
        // The proxy stopped waiting and may already relay the next request: the record is not
        // ours to write any more.
        KzStatisticsCount(KzStatEvents);
        return false;
    }
    if (status == STATUS_SUCCESS) {
        // The answer goes out as one 4-byte word, and the output length is shrunk to it; replyFits
        // already guaranteed the room.
        std::memcpy(transfer->output, &answer, sizeof(answer));
        transfer->outputLength = sizeof(answer);
    }
    transfer->status = static_cast<std::uint32_t>(status);
    return true;
}
