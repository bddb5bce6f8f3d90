// KzUsbStreamEngine: construction, start, the streaming users' entry points and configuration.
// The commands the pump thread runs are in usb_stream_lifecycle.cpp.
#include "kernel/driver/stream/usb_stream_engine.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "kernel/driver/driver/kz_driver.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/engine_host/engine_host.h"
#include "kernel/driver/fifo/kz_audio_fifo.h"
#include "kernel/driver/fifo/kz_audio_taps.h"
#include "kernel/engine/engine_ids.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usb_pipe.h"
#include "shared/kz_proxy_protocol.h"

namespace {

// The word of an engine-level message (class 0) for a gain-stage target.
constexpr std::uint32_t EngineWord(std::uint32_t id, std::uint32_t target = 0) {
    // Target defaults to 0 for messages that address no stage.
    return KzMakeMessageWord(KZ_ENGINE_CLASS_ENGINE, id, target);
}

KzEngineMessage EngineMessage(std::uint32_t word, std::uint32_t value) {
    KzEngineMessage m{};
    m.word = word;
    m.value = value;
    return m;
}

}  // namespace

// deviceIdle_ starts signalled because there are no device users yet. controlMutex_ serialises the
// control entry points below.
KzUsbStreamEngine::KzUsbStreamEngine(KzEngineHostFactory hostFactory) : hostFactory_(hostFactory) {
    KeInitializeEvent(&deviceIdle_, NotificationEvent, TRUE);
    KeInitializeMutex(&controlMutex_, 0);
}

// The pump is shut down first, so no command runs during teardown. Queued work items are then
// waited for before the stream is freed. Meters and banks drop their engine pointers before the
// host that owns the engine is destroyed.
KzUsbStreamEngine::~KzUsbStreamEngine() {
    // A stream still allocated is halted first; then nothing is in flight and nothing is queued.
    pump_.Shutdown();
    pump_.Stop();
    completion_.WaitWorkItemsIdle();
    if (allocated_) {
        FreeStream();
    }
    banks_.Release();
    builder_.pattern().Release();
    meters_.SetEngine(nullptr);
    banks_.SetLevelMeters(nullptr);
    if (host_ != nullptr) {
        host_->Destroy();
        delete host_;
        host_ = nullptr;
    }
}

// --- start ------------------------------------------------------------------------------------

NTSTATUS KzUsbStreamEngine::Start(const KzStreamBinding& binding) {
    // The caps are required. Both the binding and the caps are kept in members for later calls.
    if (binding.caps == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    binding_ = binding;
    caps_ = *binding.caps;

    // 1-3: the format block.
    block_ = KzStreamFormatBlock{};
    block_.productId = caps_.productId;
    // The ppu parameter is clamped and then narrowed to 8 bits.
    block_.ppu = static_cast<std::uint8_t>(KzClampPpu(g_KzParameters.ppu));
    block_.asioWordSize = g_KzParameters.ASIOWordSize;
    block_.asioPerfBufferSize = g_KzParameters.ASIOPerfBufferSize;
    block_.defaultWordSize = g_KzParameters.DefaultWordSize;
    block_.defaultSampleRate = g_KzParameters.DefaultSampleRate;
    block_.engineFormatLock = g_KzParameters.EngineFormatLock;
    // These globals mirror the defaults, so users of the streaming globals see the start format.
    g_KzStreaming.currentWordSize = g_KzParameters.DefaultWordSize;
    g_KzStreaming.currentSampleRate = g_KzParameters.DefaultSampleRate;
    g_KzStreaming.formatLockInForce = g_KzParameters.EngineFormatLock == 1;
    KzStatisticsStore(KzStatPpu, block_.ppu);

    block_.formatIndex = KzStartFormatIndex(caps_);
    block_.rate = g_KzParameters.DefaultSampleRate;
    block_.wordSize = g_KzParameters.DefaultWordSize;
    block_.urbMode = KZ_URB_MODE_BOTH;
    urbModeAsked_ = KZ_URB_MODE_BOTH;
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
    // Stereo devices begin with the analysed layout. SelectInput, called later for stereo,
    // overwrites channelSelection.
    block_.channelSelection =
        caps_.streamMode == KZ_STREAM_MODE_STEREO ? KZ_LAYOUT_ANALYSED : KZ_LAYOUT_TWO_STREAMS;
    block_.inputMode = 0;
    // The model's own format rules apply from the start: a model that forces its format
    // streams it even when nobody sets a format before the first start.
    ApplyDefaults();
    // The completion side is reset to not running and no stop error. Work-item mode is on only
    // when semode is 1.
    completion_.SetRunning(false);
    completion_.ClearStopError();
    completion_.SetWorkItemMode(g_KzParameters.semode == 1);
    deviceUsable_ = true;

    // 4: the engine host, on the formats of the block.
    block_.DeriveFormats();
    // The host is created once. Later Start calls reuse it.
    if (host_ == nullptr && hostFactory_ != nullptr) {
        host_ = hostFactory_();
    }
    if (host_ != nullptr) {
        host_->Start(&block_, KzProxyEndpointClass(caps_.productId) | KZPROXY_ENDPOINT_ENGINE);
    }
    processor_.SetHost(host_);
    // 5: the engine's formats and the output writer.
    if (host_ != nullptr) {
        host_->SetupFormats();
    }
    processor_.SelectOutputWriter();
    // The level meters read the tone engine and, for sources 6..15, the gain banks.
    meters_.SetEngine(host_ != nullptr ? host_->Engine() : nullptr);
    meters_.SetSourceCallback(&KzUsbStreamEngine::ReadBankMeterSource, this);
    banks_.SetLevelMeters(&meters_);
    // 6: the pins' FIFOs get their buffers and the taps feed them. A FIFO without its buffer
    // fails the start, which goes on to its end all the same.
    NTSTATUS result = STATUS_SUCCESS;
    const bool captureBuffer = NT_SUCCESS(KzCaptureFifo().Allocate());
    const bool renderBuffer = NT_SUCCESS(KzRenderFifo().Allocate());
    if (!captureBuffer || !renderBuffer) {
        result = STATUS_UNSUCCESSFUL;
    }
    SetCaptureTap(KzDriverCaptureSink());
    SetRenderTap(KzDriverRenderSource());
    // 7: the gain banks.
    banks_.Setup(block_);
    // 8, 9.
    ConfigureToneEngine();
    if (caps_.streamMode == KZ_STREAM_MODE_STEREO) {
        // The stored selection is applied again. This also persists it and sends the device
        // control request.
        SelectInput(g_KzParameters.SelectedInput);
    }

    // 10: the pump thread.
    if (!NT_SUCCESS(pump_.Start())) {
        return STATUS_UNSUCCESSFUL;
    }
    started_ = true;
    return result;
}

// The word size is chosen first and the rate second, both adjusting the same choice. The statuses
// of the choosers are ignored, and the choice is always applied.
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

void KzUsbStreamEngine::SetupFormats() {
    block_.DeriveFormats();
    if (host_ != nullptr) {
        host_->SetupFormats();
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

// On success, 32-bit-stream models are told the rate that was asked for, not the rate the chooser
// wrote into the choice.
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

// The word size is set first, so the rate is chosen against it. A failed word size leaves the rate
// as it was.
NTSTATUS KzUsbStreamEngine::SetFormat(std::uint32_t rate, std::uint32_t wordSize) {
    LockControl();
    NTSTATUS status = SetWordSize(wordSize);
    if (NT_SUCCESS(status)) {
        status = SetSampleRate(rate);
    }
    UnlockControl();
    return status;
}

// Writes all three values directly, without the choosers.
void KzUsbStreamEngine::StoreFormat(std::uint32_t rate, std::uint32_t wordSize,
                                    std::uint32_t index) {
    LockControl();
    ApplyChoice(KzStreamFormatChoice{rate, wordSize, index});
    UnlockControl();
}

// Averages are given only while running with at least one counted interval; otherwise the defaults
// are returned. For example, a sum of 3000 over 12 intervals gives 250. A reset is always
// requested, and it takes effect at the next finished set.
KzStreamTimingAverages KzUsbStreamEngine::TakeStreamTiming() {
    KzStreamTimingAverages averages;
    const KzStreamTiming timing = completion_.Timing();
    if (completion_.IsRunning() && timing.intervalCount != 0) {
        averages.interval = static_cast<std::uint32_t>(timing.intervalSum / timing.intervalCount);
        averages.processing =
            static_cast<std::uint32_t>(timing.processingSum / timing.intervalCount);
        averages.count = timing.intervalCount;
    }
    completion_.RequestTimingReset();
    return averages;
}

bool KzUsbStreamEngine::ReadMeterSource(std::uint32_t source, float* levelDb) {
    KzMeterEntry entry{};
    if (levelDb == nullptr || !banks_.ReadMeterSource(source, &entry)) {
        return false;
    }
    *levelDb = entry.db;
    return true;
}

// --- streaming users ---------------------------------------------------------------------------

void KzUsbStreamEngine::LockControl() {
    KeWaitForSingleObject(&controlMutex_, Executive, KernelMode, FALSE, nullptr);
}

void KzUsbStreamEngine::UnlockControl() {
    KeReleaseMutex(&controlMutex_, FALSE);
}

// result starts as failed, so a command that never writes it counts as failure. A posting error is
// returned as is. A result of 0 means success.
NTSTATUS KzUsbStreamEngine::StartLocked() {
    std::uint32_t result = KZ_STREAM_RESULT_FAILED;
    const NTSTATUS status = pump_.Post(KZ_STREAM_CMD_START, &result);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return result == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Posts a stop only while a stream is allocated. The command's result is not used.
void KzUsbStreamEngine::StopLocked() {
    if (allocated_) {
        std::uint32_t result = 0;
        pump_.Post(KZ_STREAM_CMD_STOP, &result);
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
    // Cleared under the lock, so a later plain restart runs without the mark.
    commandMark_ = false;
    UnlockControl();
}

NTSTATUS KzUsbStreamEngine::Restart() {
    LockControl();
    StopLocked();
    const NTSTATUS status = StartLocked();
    UnlockControl();
    return status;
}

NTSTATUS KzUsbStreamEngine::RestartForCommand() {
    LockControl();
    // The mark is set before the stop and start commands run. It is cleared again if the start
    // fails.
    commandMark_ = true;
    StopLocked();
    const NTSTATUS status = StartLocked();
    if (!NT_SUCCESS(status)) {
        commandMark_ = false;
    }
    UnlockControl();
    return status;
}

NTSTATUS KzUsbStreamEngine::ReConfigure() {
    LockControl();
    processor_.Asio().Settle();  // the client leaves its buffers before the stream changes
    // The stream counts as running if the completion side runs or a stream is still allocated.
    const bool wasRunning = completion_.IsRunning() || allocated_.load();
    if (wasRunning) {
        StopLocked();
    }
    block_.ppu = static_cast<std::uint8_t>(KzClampPpu(g_KzParameters.ppu));
    block_.defaultWordSize = g_KzParameters.DefaultWordSize;
    block_.defaultSampleRate = g_KzParameters.DefaultSampleRate;
    block_.engineFormatLock = g_KzParameters.EngineFormatLock;
    // The format is reset to the defaults unless the stream was running and has format users. In
    // that case it keeps its current format across the restart.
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
    // The client re-creates its buffers for the new format. Asked outside the control lock: the
    // client's requests hold their own mutex while they wait on stream commands.
    processor_.Asio().RequestReset();
    return status;
}

// Static callback for the meters. The context is the engine itself.
bool KzUsbStreamEngine::ReadBankMeterSource(void* engine, std::uint32_t source,
                                            KzMeterEntry* entry) {
    return static_cast<KzUsbStreamEngine*>(engine)->banks_.ReadMeterSource(source, entry);
}

// --- configuration ---------------------------------------------------------------------------

void KzUsbStreamEngine::ConfigureToneEngine() {
    // The lock flag is taken from the parameters on each call.
    g_KzStreaming.formatLockInForce = g_KzParameters.EngineFormatLock == 1;
    if (host_ != nullptr) {
        const KzEngineMessage select =
            EngineMessage(EngineWord(KZ_ENGINE_MSG_SELECT_VARIANT), KZ_VARIANT_TWO_CHANNEL_T5);
        host_->SendMessage(&select);
        host_->SetEngineActive(true);
    }
    if (caps_.meterKindB) {
        meters_.SelectSources(14, 15);  // bank E: the unit's meter shows the output
    }
    banks_.RampToUnity(KZ_BANK_MIX_C);
    banks_.RampToUnity(KZ_BANK_MIX_D);
    banks_.ApplyInputVolume(KZ_BANK_CAPTURE_A);
    banks_.ApplyInputVolume(KZ_BANK_CAPTURE_B);
    if (host_ != nullptr && host_->Engine() != nullptr) {
        const std::uint32_t statusWord = EngineWord(KZ_ENGINE_MSG_GET_VARIANT_STATUS);
        const KzEngineMessage status = EngineMessage(statusWord, 0);
        const std::uint32_t answer = host_->SendMessage(&status);
        // When the answer has a non-zero top byte and zero in its low 24 bits, the status request
        // is sent again, this time carrying the two-channel variant.
        if ((answer >> 24) != 0 && (answer & 0xFFFFFF) == 0) {
            const KzEngineMessage again = EngineMessage(statusWord, KZ_VARIANT_TWO_CHANNEL_T5);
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

// Only stereo models accept this. Other models get STATUS_INVALID_PARAMETER and nothing changes.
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
    // The parameter is saved only when it changes.
    const bool changed = g_KzParameters.SelectedInput != input;
    g_KzParameters.SelectedInput = input;
    if (changed) {
        KzDriver::SaveLoadedParameters();  // a persisted value: stored at once
    }
    // Each row gives a, which offsets the control byte, b, the input mode, c, the variant option,
    // and d, the channel selection. Inputs 15 and above all use the last table row. Models without
    // either flag keep the default row.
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
    // The engine is inactive while the device is told about the input and the formats are derived
    // again. It is switched back on afterwards, even if sendControl failed, and that status is
    // still returned.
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
    // The routing takes effect through the maps that ResetMaps rebuilds.
    completion_.ResetMaps();
}

void KzUsbStreamEngine::SelectInputBankSource(std::uint32_t which, std::uint32_t type) {
    // which 1 selects bank B; any other value selects bank A. bankSource slots 0 and 1 are for
    // input and slots 2 and 3 for output.
    block_.bankSource[which == 1 ? 1 : 0] = type;
    banks_.SelectSource(which == 1 ? KZ_BANK_CAPTURE_B : KZ_BANK_CAPTURE_A, type);
}

void KzUsbStreamEngine::SelectOutputBankSource(std::uint32_t which, std::uint32_t type) {
    block_.bankSource[which == 1 ? 3 : 2] = type;
    banks_.SelectSource(which == 1 ? KZ_BANK_MIX_D : KZ_BANK_MIX_C, type);
}

// --- device use --------------------------------------------------------------------------------

bool KzUsbStreamEngine::EnterDeviceUse() {
    // Checked and counted under the pump's lock. Entry is refused once CloseDeviceUseAndWait has
    // run. The first user clears deviceIdle_.
    const KIRQL old = pump_.Lock();
    const bool usable = deviceUsable_;
    if (usable) {
        if (deviceUsers_++ == 0) {
            KeClearEvent(&deviceIdle_);
        }
    }
    pump_.Unlock(old);
    return usable;
}

void KzUsbStreamEngine::LeaveDeviceUse() {
    const KIRQL old = pump_.Lock();
    // A leave without a matching enter does nothing. The last user to leave sets deviceIdle_.
    if (deviceUsers_ > 0 && --deviceUsers_ == 0) {
        KeSetEvent(&deviceIdle_, 0, FALSE);
    }
    pump_.Unlock(old);
}

// New users are refused first, and then the wait covers only the users already inside.
void KzUsbStreamEngine::CloseDeviceUseAndWait() {
    {
        const KIRQL old = pump_.Lock();
        deviceUsable_ = false;
        pump_.Unlock(old);
    }
    KeWaitForSingleObject(&deviceIdle_, Executive, KernelMode, FALSE, nullptr);
}

KzStreamEnginePort* KzCreateStreamEngine(const KzDeviceCaps&) {
    // The caps are not used. The engine gets the default host factory.
    return new (NonPagedPool) KzUsbStreamEngine(&KzCreateEngineHost);
}
