// KzUsbStreamEngine: construction, start, the streaming users' entry points, configuration and
// the command thread with its commands. The completion path is in usb_stream_completion.cpp.
#include "kernel/driver/stream/usb_stream_engine.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usb_pipe.h"
#include "shared/kz_proxy_protocol.h"

namespace {

// The word of an engine-level message (class 0) for a gain-stage target.
constexpr std::uint32_t EngineWord(std::uint32_t id, std::uint32_t target = 0) {
    return KzMakeMessageWord(KZ_ENGINE_CLASS_ENGINE, id, target);
}

KzEngineMessage EngineMessage(std::uint32_t word, std::uint32_t value) {
    KzEngineMessage m{};
    m.word = word;
    m.value = value;
    return m;
}

}  // namespace

KzUsbStreamEngine::KzUsbStreamEngine(KzEngineHostFactory hostFactory) : hostFactory_(hostFactory) {
    for (auto& slot : slots_) {
        slot.engine = this;
    }
    recoverRecord_.kind = KZ_STREAM_CMD_RECOVER;
    recoverRecord_.prepared = true;
    KeInitializeEvent(&recoverRecord_.event, NotificationEvent, FALSE);
    KeInitializeEvent(&threadStarted_, NotificationEvent, FALSE);
    KeInitializeEvent(&threadEnded_, NotificationEvent, FALSE);
    KeInitializeEvent(&threadStop_, NotificationEvent, FALSE);
    KeInitializeEvent(&stopPosted_, NotificationEvent, FALSE);
    KeInitializeEvent(&recoveryAttempted_, NotificationEvent, FALSE);
    KeInitializeEvent(&stopSeen_, NotificationEvent, TRUE);
    KeInitializeEvent(&allReturned_, NotificationEvent, TRUE);
    KeInitializeEvent(&deviceIdle_, NotificationEvent, TRUE);
    KeInitializeEvent(&workItemsIdle_, NotificationEvent, TRUE);
    KeInitializeSpinLock(&readyLock_);
    KeInitializeMutex(&controlMutex_, 0);
}

KzUsbStreamEngine::~KzUsbStreamEngine() {
    if (threadCreated_) {
        threadRunning_ = false;
        KeSetEvent(&threadStop_, 8, FALSE);
        KeWaitForSingleObject(&threadEnded_, Executive, KernelMode, FALSE, nullptr);
        thread_.Wait();
        thread_.Release();
        threadCreated_ = false;
    }
    queue_.CloseAndDrain(KZ_STREAM_RESULT_SHUT_DOWN);
    KeWaitForSingleObject(&workItemsIdle_, Executive, KernelMode, FALSE, nullptr);
    if (allocated_) {
        // Only an engine that never shut down gets here with a stream: nothing is in flight
        // once the lower device is gone, so the sets can go.
        FreeStream();
    }
    for (auto& bank : banks_) {
        bank.Release();
    }
    builder_.pattern().Release();
    if (host_ != nullptr) {
        host_->Destroy();
        delete host_;
        host_ = nullptr;
    }
}

// --- start ------------------------------------------------------------------------------------

NTSTATUS KzUsbStreamEngine::Start(const KzStreamBinding& binding) {
    if (binding.caps == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    binding_ = binding;
    caps_ = *binding.caps;

    // 1-3: the format block.
    block_ = KzStreamFormatBlock{};
    block_.productId = caps_.productId;
    block_.ppu = static_cast<std::uint8_t>(KzClampPpu(g_KzParameters.ppu));
    block_.asioWordSize = g_KzParameters.ASIOWordSize;
    block_.asioPerfBufferSize = g_KzParameters.ASIOPerfBufferSize;
    block_.defaultWordSize = g_KzParameters.DefaultWordSize;
    block_.defaultSampleRate = g_KzParameters.DefaultSampleRate;
    block_.engineFormatLock = g_KzParameters.EngineFormatLock;
    g_KzStreaming.currentWordSize = g_KzParameters.DefaultWordSize;
    g_KzStreaming.currentSampleRate = g_KzParameters.DefaultSampleRate;
    g_KzStreaming.formatLockInForce = g_KzParameters.EngineFormatLock == 1;
    KzStatisticsStore(KzStatPpu, block_.ppu);

    block_.formatIndex = KzStartFormatIndex(caps_);
    block_.rate = g_KzParameters.DefaultSampleRate;
    block_.wordSize = g_KzParameters.DefaultWordSize;
    block_.urbMode = KZ_URB_MODE_BOTH;
    block_.streamMode = caps_.streamMode;
    block_.usbSpeed = caps_.usbSpeed;
    block_.engineSampleKind = caps_.engineSampleKind;
    block_.inChannels = caps_.inChannels;
    block_.outChannels = caps_.outChannels;
    block_.engineChannels = caps_.engineChannels;
    block_.srcChannels = caps_.srcChannels;
    block_.frameChannels = caps_.frameChannels;
    block_.lower = binding.lower;
    block_.isoIn = binding.isoIn;
    block_.isoOut = binding.isoOut;
    block_.streamInterface = binding.streamInterface;
    block_.startFrameOffset = caps_.usbSpeed == KZ_USB_HIGH_SPEED ? 5 : 50;
    block_.channelSelection =
        caps_.streamMode == KZ_STREAM_MODE_STEREO ? KZ_LAYOUT_ANALYSED : KZ_LAYOUT_TWO_STREAMS;
    block_.inputMode = 0;
    // The model's own format rules apply from the start: a model that forces its format
    // streams it even when nobody sets a format before the first start.
    ApplyDefaults();
    running_ = false;
    stopError_ = false;
    shuttingDown_ = false;
    keepInterface_ = false;
    workItemMode_ = g_KzParameters.semode == 1;
    deviceUsable_ = true;

    // 4: the engine host, on the formats of the block.
    block_.DeriveFormats();
    if (host_ == nullptr && hostFactory_ != nullptr) {
        host_ = hostFactory_();
    }
    if (host_ != nullptr) {
        host_->Start(&block_, KzProxyEndpointClass(caps_.productId) | KZPROXY_ENDPOINT_ENGINE);
    }
    // 5: the engine's formats and the output writer.
    if (host_ != nullptr) {
        host_->SetupFormats();
    }
    outputWriter_.Select(&block_.deviceOutputFormat);
    // 7: the gain banks.
    SetupBanks();
    // 8, 9.
    ConfigureToneEngine();
    if (caps_.streamMode == KZ_STREAM_MODE_STEREO) {
        SelectInput(g_KzParameters.SelectedInput);
    }

    // 10: the command thread.
    if (!threadCreated_) {
        KeClearEvent(&threadStarted_);
        KeClearEvent(&threadEnded_);
        KeClearEvent(&threadStop_);
        threadRunning_ = true;
        if (!NT_SUCCESS(thread_.Start(&KzUsbStreamEngine::CommandThread, this))) {
            threadRunning_ = false;
            KzStatisticsCount(KzStatAllocationFailed);
            return STATUS_UNSUCCESSFUL;
        }
        threadCreated_ = true;
        KeWaitForSingleObject(&threadStarted_, Executive, KernelMode, FALSE, nullptr);
    }
    started_ = true;
    return STATUS_SUCCESS;
}

void KzUsbStreamEngine::ApplyDefaults() {
    KzStreamFormatChoice choice = CurrentChoice();
    KzChooseWordSize(caps_, block_.defaultWordSize, &choice);
    KzChooseSampleRate(caps_, block_.defaultSampleRate, &choice);
    ApplyChoice(choice);
}

KzStreamFormatChoice KzUsbStreamEngine::CurrentChoice() const {
    return KzStreamFormatChoice{block_.rate, block_.wordSize, block_.formatIndex};
}

void KzUsbStreamEngine::ApplyChoice(const KzStreamFormatChoice& choice) {
    block_.rate = choice.rate;
    block_.wordSize = choice.wordSize;
    block_.formatIndex = choice.formatIndex;
}

void KzUsbStreamEngine::SetupBanks() {
    const KzEngineFormat* f = &block_.deviceOutputFormat;
    if (caps_.streamMode == KZ_STREAM_MODE_MULTICHANNEL) {
        banks_[KZ_BANK_CAPTURE_A].Setup(f, 0, 1, 20, 21, false);
        banks_[KZ_BANK_CAPTURE_B].Setup(f, 2, 3, 22, 23, false);
        banks_[KZ_BANK_MIX_D].Setup(f, 2, 3, 10, 11, false);
    } else {
        banks_[KZ_BANK_CAPTURE_A].Setup(f, 0, 1, 12, 13, false);
        banks_[KZ_BANK_CAPTURE_B].Setup(f, 2, 3, 14, 15, false);
        banks_[KZ_BANK_MIX_D].Setup(f, 2, 3, 8, 9, true);
    }
    banks_[KZ_BANK_MIX_C].Setup(f, 0, 1, 8, 9, false);
    for (std::uint32_t k = 0; k < 4; ++k) {
        banks_[KZ_BANK_MONITOR_SEND_G1 + k].Setup(f, 8, 9, 24 + 2 * k, 25 + 2 * k, true);
        banks_[KZ_BANK_MONITOR_SEND_H1 + k].Setup(f, 10, 11, 24 + 2 * k, 25 + 2 * k, true);
    }
    banks_[KZ_BANK_MONITOR_RETURN_M].Setup(f, 24, 25, 8, 9, true);
    banks_[KZ_BANK_OUTPUT_E].Setup(f, 8, 9, KZ_BANK_IN_PLACE, KZ_BANK_IN_PLACE, false);
    for (auto& bank : banks_) {
        bank.UpdateRate();
    }
}

// --- format ------------------------------------------------------------------------------------

NTSTATUS KzUsbStreamEngine::SetWordSize(std::uint32_t wordSize) {
    KzStreamFormatChoice choice = CurrentChoice();
    const NTSTATUS status = KzChooseWordSize(caps_, wordSize, &choice);
    if (NT_SUCCESS(status)) {
        ApplyChoice(choice);
    }
    return status;
}

NTSTATUS KzUsbStreamEngine::SetSampleRate(std::uint32_t rate) {
    KzStreamFormatChoice choice = CurrentChoice();
    const NTSTATUS status = KzChooseSampleRate(caps_, rate, &choice);
    if (NT_SUCCESS(status)) {
        ApplyChoice(choice);
        if (caps_.stream32Bit && binding_.tellSampleRate != nullptr) {
            binding_.tellSampleRate(binding_.context, rate);
        }
    }
    return status;
}

NTSTATUS KzUsbStreamEngine::SetFormat(std::uint32_t rate, std::uint32_t wordSize) {
    LockControl();
    NTSTATUS status = SetWordSize(wordSize);
    if (NT_SUCCESS(status)) {
        status = SetSampleRate(rate);
    }
    UnlockControl();
    return status;
}

// --- streaming users ---------------------------------------------------------------------------

void KzUsbStreamEngine::LockControl() {
    KeWaitForSingleObject(&controlMutex_, Executive, KernelMode, FALSE, nullptr);
}

void KzUsbStreamEngine::UnlockControl() {
    KeReleaseMutex(&controlMutex_, FALSE);
}

NTSTATUS KzUsbStreamEngine::StartLocked() {
    std::uint32_t result = KZ_STREAM_RESULT_FAILED;
    const NTSTATUS status = Post(KZ_STREAM_CMD_START, &result);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return result == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void KzUsbStreamEngine::StopLocked() {
    if (allocated_) {
        std::uint32_t result = 0;
        Post(KZ_STREAM_CMD_STOP, &result);
    }
}

NTSTATUS KzUsbStreamEngine::StartStream() {
    LockControl();
    const NTSTATUS status = StartLocked();
    UnlockControl();
    return status;
}

void KzUsbStreamEngine::StopStream() {
    LockControl();
    StopLocked();
    commandMark_ = false;
    UnlockControl();
}

NTSTATUS KzUsbStreamEngine::Restart(bool commandUser) {
    LockControl();
    if (commandUser) {
        commandMark_ = true;
    }
    StopLocked();
    const NTSTATUS status = StartLocked();
    if (!NT_SUCCESS(status) && commandUser) {
        commandMark_ = false;
    }
    UnlockControl();
    return status;
}

NTSTATUS KzUsbStreamEngine::ReConfigure() {
    LockControl();
    const bool wasRunning = running_.load() || allocated_.load();
    if (wasRunning) {
        StopLocked();
    }
    block_.ppu = static_cast<std::uint8_t>(KzClampPpu(g_KzParameters.ppu));
    block_.defaultWordSize = g_KzParameters.DefaultWordSize;
    block_.defaultSampleRate = g_KzParameters.DefaultSampleRate;
    block_.engineFormatLock = g_KzParameters.EngineFormatLock;
    if (!wasRunning || g_KzStreaming.formatUsers == 0) {
        g_KzStreaming.formatLockInForce = g_KzParameters.EngineFormatLock == 1;
        g_KzStreaming.currentWordSize = g_KzParameters.DefaultWordSize;
        g_KzStreaming.currentSampleRate = g_KzParameters.DefaultSampleRate;
        SetWordSize(g_KzParameters.DefaultWordSize);
        SetSampleRate(g_KzParameters.DefaultSampleRate);
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (wasRunning) {
        status = StartLocked();
    }
    UnlockControl();
    return status;
}

NTSTATUS KzUsbStreamEngine::Shutdown() {
    if (!threadCreated_) {
        // Never started: nothing streams and no thread would take the command.
        const KIRQL old = queue_.Lock();
        shuttingDown_ = true;
        queue_.Unlock(old);
        queue_.CloseAndDrain(KZ_STREAM_RESULT_SHUT_DOWN);
        return STATUS_SUCCESS;
    }
    std::uint32_t result = 0;
    return Post(KZ_STREAM_CMD_SHUTDOWN, &result);
}

NTSTATUS KzUsbStreamEngine::Post(std::uint32_t kind, std::uint32_t* result) {
    if (result != nullptr) {
        *result = KZ_STREAM_RESULT_FAILED;
    }
    if (!threadCreated_) {
        return STATUS_UNSUCCESSFUL;  // not started: no thread would take the command
    }
    auto* command = new (NonPagedPool) KzStreamCommand();
    if (command == nullptr) {
        KzStatisticsCount(KzStatAllocationFailed);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    command->kind = kind;
    command->waited = true;
    KeInitializeEvent(&command->event, NotificationEvent, FALSE);
    if (kind == KZ_STREAM_CMD_STOP || kind == KZ_STREAM_CMD_SHUTDOWN) {
        KeSetEvent(&stopPosted_, 0, FALSE);
    }
    if (!queue_.Push(command, kind == KZ_STREAM_CMD_SHUTDOWN)) {
        delete command;
        return STATUS_UNSUCCESSFUL;
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = -KZ_STREAM_COMMAND_TIMEOUT;
    const NTSTATUS wait =
        KeWaitForSingleObject(&command->event, Executive, KernelMode, FALSE, &timeout);
    if (wait == STATUS_TIMEOUT) {
        switch (queue_.GiveUpOn(command)) {
            case KzStreamCommandQueue::GiveUp::AlreadyDone:
                break;  // finished just now: the answer stands
            case KzStreamCommandQueue::GiveUp::Removed:
                delete command;
                KzStatisticsCount(KzStatCommandTimeout);
                return STATUS_TIMEOUT;
            case KzStreamCommandQueue::GiveUp::Abandoned:
                KzStatisticsCount(KzStatCommandTimeout);
                return STATUS_TIMEOUT;  // the thread frees the record
        }
    }
    if (result != nullptr) {
        *result = command->result;
    }
    delete command;
    return STATUS_SUCCESS;
}

void KzUsbStreamEngine::PostRecover() {
    bool expected = false;
    if (!recoverPending_.compare_exchange_strong(expected, true)) {
        return;  // one recovery at a time
    }
    // A stop may have turned the record into a stop while it waited: it is a recovery again.
    recoverRecord_.kind = KZ_STREAM_CMD_RECOVER;
    if (!queue_.Push(&recoverRecord_, false)) {
        recoverPending_ = false;
    }
}

// --- configuration ---------------------------------------------------------------------------

void KzUsbStreamEngine::RampBankToUnity(KzStreamBank bank) {
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (KzGainSmoother* s = banks_[bank].smoother(c)) {
            s->storedGain = 1.0f;
            if (s->mute == 0) {
                s->section.SetTarget(1.0f);
            }
        }
    }
}

void KzUsbStreamEngine::SetInputBankBoost(std::uint32_t which, std::uint32_t channel, bool on) {
    if (which < 2 && channel < 2) {
        inputBoost_[which][channel] = on;
    }
}

void KzUsbStreamEngine::ApplyInputBankVolume(KzStreamBank bank) {
    // The stored volume goes back to 0 dB (plus the channel's 18 dB boost). Only the target
    // changes: the smoother glides there from where it is, so the input ramps in.
    const std::uint32_t which = bank == KZ_BANK_CAPTURE_B ? 1 : 0;
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (KzGainSmoother* s = banks_[bank].smoother(c)) {
            KzDbToGain(s, inputBoost_[which][c] ? KZ_INPUT_BANK_BOOST : 0, false);
        }
    }
}

std::uint32_t KzUsbStreamEngine::ReadBankLevel(KzStreamBank bank, float* level, std::uint32_t* clip,
                                               std::uint32_t channel) {
    KzGainSmoother* s = bank < KZ_BANK_COUNT ? banks_[bank].smoother(channel) : nullptr;
    if (s == nullptr) {
        return KZ_E_FAIL;
    }
    if (level == nullptr) {
        return KZ_E_INVALIDARG;
    }
    KzMeterEntry entry{};
    s->meter.ReadDb(&entry);
    *level = std::pow(10.0f, entry.db / 20.0f);
    if (clip != nullptr) {
        *clip = entry.clip;
    }
    return KZ_S_OK;
}

bool KzUsbStreamEngine::ReadMeterSource(std::uint32_t source, KzMeterEntry* entry) {
    static constexpr KzStreamBank kBanks[] = {KZ_BANK_CAPTURE_A, KZ_BANK_CAPTURE_B, KZ_BANK_MIX_C,
                                              KZ_BANK_MIX_D, KZ_BANK_OUTPUT_E};
    if (entry == nullptr || source < KZ_METER_SOURCE_BANKS ||
        source >= KZ_METER_SOURCE_BANKS + 2 * std::size(kBanks)) {
        return false;
    }
    const std::uint32_t index = source - KZ_METER_SOURCE_BANKS;
    KzGainSmoother* s = banks_[kBanks[index / 2]].smoother(index % 2);
    return s != nullptr && s->meter.ReadDb(entry) == KZ_S_OK;
}

void KzUsbStreamEngine::ConfigureToneEngine() {
    g_KzStreaming.formatLockInForce = g_KzParameters.EngineFormatLock == 1;
    if (host_ != nullptr) {
        const KzEngineMessage select = EngineMessage(EngineWord(KZ_ENGINE_MSG_SELECT_VARIANT), 5);
        host_->SendMessage(&select);
        host_->SetEngineActive(true);
    }
    // (With meterKindB the level meters take sources 14 and 15: the meters' own set-up.)
    RampBankToUnity(KZ_BANK_MIX_C);
    RampBankToUnity(KZ_BANK_MIX_D);
    ApplyInputBankVolume(KZ_BANK_CAPTURE_A);
    ApplyInputBankVolume(KZ_BANK_CAPTURE_B);
    if (host_ != nullptr && host_->Engine() != nullptr) {
        const std::uint32_t statusWord = EngineWord(KZ_ENGINE_MSG_GET_VARIANT_STATUS);
        const KzEngineMessage status = EngineMessage(statusWord, 0);
        const std::uint32_t answer = host_->SendMessage(&status);
        if ((answer >> 24) != 0 && (answer & 0xFFFFFF) == 0) {
            const KzEngineMessage again = EngineMessage(statusWord, 5);
            host_->SendMessage(&again);
        }
        // Variant command 3 switches the full graph (slot 0) on, variant command 2 with 0 runs
        // the variant; then output stages 0 and 1 are unmuted.
        const KzEngineMessage tail[] = {
            EngineMessage(KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, 3, 0), 1),
            EngineMessage(KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, 2, 0), 0),
            EngineMessage(EngineWord(KZ_ENGINE_MSG_SET_STAGE_MUTE, 0), 0),
            EngineMessage(EngineWord(KZ_ENGINE_MSG_SET_STAGE_MUTE, 1), 0)};
        for (const auto& m : tail) {
            host_->SendMessage(&m);
        }
    }
}

NTSTATUS KzUsbStreamEngine::SelectInput(std::uint32_t input) {
    if (caps_.streamMode != KZ_STREAM_MODE_STEREO) {
        return STATUS_INVALID_PARAMETER;
    }
    struct Row {
        std::uint8_t a, b, c, d;
    };
    static constexpr Row kFull[16] = {
        {0, 15, 5, 5}, {0, 15, 5, 6}, {0, 15, 3, 1}, {0, 15, 1, 1}, {2, 3, 5, 5}, {2, 3, 5, 6},
        {2, 3, 3, 1},  {2, 3, 1, 1},  {1, 2, 1, 1},  {3, 0, 5, 2},  {3, 0, 1, 2}, {0, 3, 1, 5},
        {0, 3, 1, 6},  {2, 3, 1, 5},  {2, 3, 1, 6},  {3, 0, 5, 2},
    };
    g_KzParameters.SelectedInput = input;
    Row row{0, 0, 2, 1};
    if (caps_.fullInputTable) {
        row = kFull[input < 15 ? input : 15];
    } else if (caps_.inputPairSelect) {
        row = Row{0, 0, 5, 2};
    }
    if (caps_.inputConverterSwitch) {
        block_.converterSelection = 12;
    }
    block_.inputMode = row.b;
    block_.channelSelection = row.d;
    if (host_ != nullptr) {
        host_->SetEngineActive(false);
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (binding_.sendControl != nullptr) {
        status = binding_.sendControl(binding_.context, static_cast<std::uint8_t>(0x08 + row.a));
    }
    block_.DeriveFormats();
    if (host_ != nullptr) {
        host_->SetVariantOption(row.c);
        host_->SetupFormats();
        host_->SetEngineActive(true);
    }
    return status;
}

void KzUsbStreamEngine::SetInputRouting(std::uint8_t a, std::uint8_t b) {
    block_.inputRouting[0] = a;
    block_.inputRouting[1] = b;
    for (auto& slot : slots_) {
        slot.set.ResetMap();
    }
}

void KzUsbStreamEngine::SelectInputBankSource(std::uint32_t which, std::uint32_t type) {
    SelectBankSource(which == 1 ? KZ_BANK_CAPTURE_B : KZ_BANK_CAPTURE_A, which == 1 ? 1 : 0, type);
}

void KzUsbStreamEngine::SelectOutputBankSource(std::uint32_t which, std::uint32_t type) {
    SelectBankSource(which == 1 ? KZ_BANK_MIX_D : KZ_BANK_MIX_C, which == 1 ? 3 : 2, type);
}

void KzUsbStreamEngine::SelectBankSource(KzStreamBank bank, std::uint32_t slot,
                                         std::uint32_t type) {
    // Only the source pair moves: the bank keeps its smoothers (the completion path may be
    // running them), its gains and its meters.
    const std::uint32_t c = type == 0 ? 0 : type == 1 ? 2 : type == 3 ? 4 : 6;
    block_.bankSource[slot] = type;
    banks_[bank].SetInputs(c, c + 1);
}

// --- device use --------------------------------------------------------------------------------

bool KzUsbStreamEngine::EnterDeviceUse() {
    const KIRQL old = queue_.Lock();
    const bool usable = deviceUsable_;
    if (usable) {
        if (deviceUsers_++ == 0) {
            KeClearEvent(&deviceIdle_);
        }
    }
    queue_.Unlock(old);
    return usable;
}

void KzUsbStreamEngine::LeaveDeviceUse() {
    const KIRQL old = queue_.Lock();
    if (deviceUsers_ > 0 && --deviceUsers_ == 0) {
        KeSetEvent(&deviceIdle_, 0, FALSE);
    }
    queue_.Unlock(old);
}

void KzUsbStreamEngine::CloseDeviceUseAndWait() {
    {
        const KIRQL old = queue_.Lock();
        deviceUsable_ = false;
        queue_.Unlock(old);
    }
    KeWaitForSingleObject(&deviceIdle_, Executive, KernelMode, FALSE, nullptr);
}

// --- command thread ----------------------------------------------------------------------------

VOID KzUsbStreamEngine::CommandThread(PVOID context) {
    auto* self = static_cast<KzUsbStreamEngine*>(context);
    self->RunCommands();
    KeSetEvent(&self->threadEnded_, 8, FALSE);
    self->thread_.Terminate(STATUS_SUCCESS);
}

void KzUsbStreamEngine::RunCommands() {
    KeSetEvent(&threadStarted_, 0, FALSE);
    for (;;) {
        if (queue_.Empty()) {
            // The stop event is apart from the queue's event, which draining clears.
            PVOID objects[2] = {queue_.NotEmptyEvent(), &threadStop_};
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr,
                                     nullptr);
        }
        if (!threadRunning_) {
            break;
        }
        KzStreamCommand* command = queue_.Take();
        if (command == nullptr) {
            continue;
        }
        const std::uint32_t kind = command->kind;
        const bool ownRecord = command == &recoverRecord_;
        if (ownRecord) {
            // The record is off the queue: a failure from here on, even one of the sets this
            // recovery submits, posts it again. (Freed only after the run, a recovery whose sets
            // failed at once would find it still pending and the stream would stay down.)
            recoverPending_ = false;
        }
        std::uint32_t result = KZ_STREAM_RESULT_DONE;
        if (kind == KZ_STREAM_CMD_SHUTDOWN) {
            {
                const KIRQL old = queue_.Lock();
                shuttingDown_ = true;
                keepInterface_ = true;
                queue_.Unlock(old);
            }
            Halt();
            queue_.Complete(command, result);
            queue_.CloseAndDrain(KZ_STREAM_RESULT_SHUT_DOWN);
            recoverPending_ = false;
            continue;
        }
        if (shuttingDown_) {
            result = KZ_STREAM_RESULT_SHUT_DOWN;
        } else {
            switch (kind) {
                case KZ_STREAM_CMD_START:
                    result =
                        NT_SUCCESS(RunStart()) ? KZ_STREAM_RESULT_DONE : KZ_STREAM_RESULT_FAILED;
                    break;
                case KZ_STREAM_CMD_STOP:
                    RunStop(true);
                    queue_.TurnRecoversIntoStops();
                    break;
                case KZ_STREAM_CMD_RECOVER:
                    WaitBeforeRecovery();
                    result =
                        NT_SUCCESS(Recover()) ? KZ_STREAM_RESULT_DONE : KZ_STREAM_RESULT_FAILED;
                    KeSetEvent(&recoveryAttempted_, 0, FALSE);
                    break;
                default:
                    result = KZ_STREAM_RESULT_UNKNOWN;
                    break;
            }
        }
        if (ownRecord) {
            continue;  // nobody waits on it, and it may already be queued again
        }
        queue_.Complete(command, result);
    }
}

void KzUsbStreamEngine::WaitBeforeRecovery() {
    // A failure soon after the last recovery means the device keeps failing: wait longer each
    // time instead of hammering it every few milliseconds. A stop or shutdown ends the wait.
    const std::uint32_t since = completedSets_.load() - setsAtLastRecovery_;
    if (recoveredOnce_ && since < KZ_RECOVERY_STABLE_SETS) {
        ++failuresInARow_;
    } else {
        failuresInARow_ = 0;
    }
    std::uint32_t delay = KZ_RECOVERY_BASE_DELAY_MS;
    for (std::uint32_t i = 0; i < failuresInARow_ && delay < KZ_RECOVERY_MAX_DELAY_MS; ++i) {
        delay *= 2;
    }
    if (delay > KZ_RECOVERY_MAX_DELAY_MS) {
        delay = KZ_RECOVERY_MAX_DELAY_MS;
    }
    recoveryDelayMs_ = delay;
    KeClearEvent(&stopPosted_);
    if (queue_.Empty()) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(delay);
        KeWaitForSingleObject(&stopPosted_, Executive, KernelMode, FALSE, &timeout);
    }
}
