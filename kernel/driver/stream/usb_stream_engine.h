// KzUsbStreamEngine: moves the device's audio over isochronous transfers.
//
// It keeps three transfer sets in flight while the stream runs. The second IRP of a set to
// complete triggers its processing (unpack, the engine host's audio callback, the gain banks, the
// capture and render taps, the ASIO client, the output writer) and the set is refilled and
// resubmitted at once, inline in the completion routine or, with `semode` 1, in a system work item
// (one prepared per set). A failed IRP stops the resubmission; once every IRP is back the engine
// posts its prepared recovery command, and repeated failures back off before each retry.
//
// Starts, stops, recoveries and shutdowns are commands that one command thread executes one at a
// time; callers wait up to 10 s for each. Every start, stop and restart requested from outside
// (pins, the command interface, reconfiguration) runs under one control mutex, so a stop can never
// slip between another caller's stop and start, and the command user's start mark is taken under
// the same mutex.
//
// Nothing on the completion path allocates or waits. The spin locks it takes are short leaf
// locks: a set's (its two halves meet), the ready queue's (sets finish in order), the tone
// engine's (its owner's lock around Process) and the engine host's capture lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/audio/channel_gain_bank.h"
#include "kernel/driver/audio/output_writer_stage.h"
#include "kernel/driver/device_caps.h"
#include "kernel/driver/driver/kz_work_item.h"
#include "kernel/driver/stream/direct_channel_steps.h"
#include "kernel/driver/stream/engine_host_port.h"
#include "kernel/driver/stream/format_index.h"
#include "kernel/driver/stream/iso_urb_builder.h"
#include "kernel/driver/stream/output_carry.h"
#include "kernel/driver/stream/stream_command_queue.h"
#include "kernel/driver/stream/stream_format_block.h"
#include "kernel/driver/stream/stream_taps.h"
#include "kernel/driver/stream/transfer_set.h"
#include "kernel/engine/audio/pcm_writer.h"
#include "platform/kernel/event.h"
#include "platform/kernel/mutex.h"
#include "platform/kit/system_thread.h"

// What the engine needs of the USB device object.
struct KzStreamBinding {
    const KzDeviceCaps* caps = nullptr;
    UsbLowerDevice* lower = nullptr;
    UsbPipe* isoIn = nullptr;
    UsbPipe* isoOut = nullptr;
    UsbInterface* streamInterface = nullptr;
    // Vendor control `id` (the input selection sends 0x08 + a); null: nothing is sent.
    NTSTATUS (*sendControl)(void* context, std::uint8_t id) = nullptr;
    // The model control's SetSampleRate (32-bit models); null: nothing is told.
    void (*tellSampleRate)(void* context, std::uint32_t rate) = nullptr;
    void* context = nullptr;
};

// Gain banks of the engine (letters as the command set names them), by what they carry: A and
// B the two input pairs on their way to capture, C and D the same pairs mixed into the output,
// M the monitor mix back into the output, E the output gain pair, G1..G4 and H1..H4 the monitor
// sends of the many-channel models.
enum KzStreamBank : std::uint32_t {
    KZ_BANK_CAPTURE_A,
    KZ_BANK_CAPTURE_B,
    KZ_BANK_MIX_C,
    KZ_BANK_MIX_D,
    KZ_BANK_MONITOR_RETURN_M,
    KZ_BANK_OUTPUT_E,
    KZ_BANK_MONITOR_SEND_G1,
    KZ_BANK_MONITOR_SEND_G2,
    KZ_BANK_MONITOR_SEND_G3,
    KZ_BANK_MONITOR_SEND_G4,
    KZ_BANK_MONITOR_SEND_H1,
    KZ_BANK_MONITOR_SEND_H2,
    KZ_BANK_MONITOR_SEND_H3,
    KZ_BANK_MONITOR_SEND_H4,
    KZ_BANK_COUNT
};

inline constexpr std::uint32_t KZ_TRANSFER_SET_COUNT = 3;
// The boost an input bank channel adds to its volume: 18 dB in 1/65536 dB.
inline constexpr std::int32_t KZ_INPUT_BANK_BOOST = 0x120000;
inline constexpr std::uint32_t KZ_STREAM_TRACE_RECORDS = 1024;
// The first level-meter source that reads a gain bank (sources 6..15).
inline constexpr std::uint32_t KZ_METER_SOURCE_BANKS = 6;
// Frames (1 ms each) of completed sets that pass between a stop request and the pipe aborts.
inline constexpr std::uint32_t KZ_STOP_DRAIN_FRAMES = 67;
// 10 s in 100 ns units: how long a poster waits for its command.
inline constexpr LONGLONG KZ_STREAM_COMMAND_TIMEOUT = 100000000;
// Recovery back-off: 10 ms after a recovery, doubled for every failure that follows a recovery
// within KZ_RECOVERY_STABLE_SETS sets, at most KZ_RECOVERY_MAX_DELAY_MS.
inline constexpr std::uint32_t KZ_RECOVERY_BASE_DELAY_MS = 10;
inline constexpr std::uint32_t KZ_RECOVERY_MAX_DELAY_MS = 2000;
inline constexpr std::uint32_t KZ_RECOVERY_STABLE_SETS = 100;

struct KzStreamTraceRecord {
    std::uint32_t words[8];
};

class KzUsbStreamEngine : public KzPoolObject {
  public:
    explicit KzUsbStreamEngine(KzEngineHostFactory hostFactory = nullptr);
    ~KzUsbStreamEngine();
    KzUsbStreamEngine(const KzUsbStreamEngine&) = delete;
    KzUsbStreamEngine& operator=(const KzUsbStreamEngine&) = delete;

    // PnP start: format block, engine host, FIFOs are the taps', gain banks, tone engine, input
    // selection, command thread. STATUS_UNSUCCESSFUL without memory for the thread.
    NTSTATUS Start(const KzStreamBinding& binding);

    // --- streaming users (each under the control mutex) ------------------------------------
    // The format the next start streams at; the model may force its own.
    NTSTATUS SetFormat(std::uint32_t rate, std::uint32_t wordSize);
    NTSTATUS SetWordSize(std::uint32_t wordSize);
    NTSTATUS SetSampleRate(std::uint32_t rate);
    // Posts a start; success when the command ran and succeeded.
    NTSTATUS StartStream();
    // Posts a stop when the stream is allocated.
    void StopStream();
    // Stop then start under one hold of the control mutex. `commandUser`: the command
    // interface's start; its mark is set under the mutex before the start is posted.
    NTSTATUS Restart(bool commandUser = false);
    // After a change of the defaults: stop, apply, start (or apply when idle).
    NTSTATUS ReConfigure();
    // Posts the shutdown and waits for it (surprise removal).
    NTSTATUS Shutdown();
    // Marks the device unusable and waits until no URB sequence runs.
    void CloseDeviceUseAndWait();
    // Posts a command and waits up to 10 s. On time-out: result 1, statistics 0 and 44.
    NTSTATUS Post(std::uint32_t kind, std::uint32_t* result);

    // --- configuration ---------------------------------------------------------------------
    NTSTATUS SelectInput(std::uint32_t input);
    void ConfigureToneEngine();
    void SetInputRouting(std::uint8_t a, std::uint8_t b);
    void SelectInputBankSource(std::uint32_t which, std::uint32_t type);
    void SelectOutputBankSource(std::uint32_t which, std::uint32_t type);
    void RampBankToUnity(KzStreamBank bank);
    // The 18 dB boost of one channel of an input bank (A: which 0, B: which 1). The tone engine's
    // configuration re-applies it to the bank's 0 dB volume; other values of which or channel
    // are ignored.
    void SetInputBankBoost(std::uint32_t which, std::uint32_t channel, bool on);
    bool InputBankBoost(std::uint32_t which, std::uint32_t channel) const {
        return which < 2 && channel < 2 && inputBoost_[which][channel];
    }
    // The level of one channel of a bank since the last read: 10^(dB/20) of its meter, which
    // then restarts at -300 dB; *clip the clip flag, cleared. KZ_E_FAIL for a channel the bank
    // lacks, KZ_E_INVALIDARG without an output.
    std::uint32_t ReadBankLevel(KzStreamBank bank, float* level, std::uint32_t* clip,
                                std::uint32_t channel);
    // The level meters' sources 6..15: the peak meter of the first or second channel of bank A
    // (6, 7), B (8, 9), C (10, 11), D (12, 13) or E (14, 15), read in dB into `entry` (the meter
    // then starts a new interval). Any other source, a channel the bank lacks or a null entry
    // reads nothing; answers whether the entry was written.
    bool ReadMeterSource(std::uint32_t source, KzMeterEntry* entry);

    // --- neighbours (not owned; may be null) -----------------------------------------------
    void SetCaptureTap(KzCaptureTap* tap) { capture_ = tap != nullptr ? tap : &nullCapture_; }
    void SetRenderTap(KzRenderTap* tap) { render_ = tap != nullptr ? tap : &nullRender_; }
    void SetAsioPort(KzAsioStreamPort* port) { asio_ = port != nullptr ? port : &nullAsio_; }
    void SetLevelMeters(KzLevelMeterPort* meters) {
        meters_ = meters != nullptr ? meters : &nullMeters_;
    }

    // --- state -----------------------------------------------------------------------------
    bool IsRunning() const { return running_.load(); }
    bool StopError() const { return stopError_.load(); }
    bool IsAllocated() const { return allocated_.load(); }
    bool ShuttingDown() const { return shuttingDown_; }
    bool WorkItemMode() const { return workItemMode_; }
    void SetWorkItemMode(bool on) { workItemMode_ = on; }
    const KzStreamFormatBlock& Block() const { return block_; }
    KzStreamFormatBlock& Block() { return block_; }
    std::uint32_t CurrentRate() const { return block_.rate; }
    std::uint32_t CurrentWordSize() const { return block_.wordSize; }
    KzIsoUrbBuilder& Builder() { return builder_; }
    KzTransferSet& Set(std::uint32_t i) { return slots_[i % KZ_TRANSFER_SET_COUNT].set; }
    KzChannelGainBank& Bank(KzStreamBank bank) { return banks_[bank]; }
    KzEngineHostPort* Host() const { return host_; }
    // Stream mode 2: the per-channel input converter and output gain steps.
    KzDirectChannelSteps& DirectSteps() { return directSteps_; }
    std::uint32_t CompletedSets() const { return completedSets_.load(); }
    std::uint32_t Recoveries() const { return recoveries_.load(); }
    std::uint32_t RecoveryDelayMs() const { return recoveryDelayMs_; }
    std::uint32_t TraceCount() const { return traceCount_.load(); }
    const KzStreamTraceRecord& Trace(std::uint32_t i) const {
        return trace_[i % KZ_STREAM_TRACE_RECORDS];
    }
    ULONG FirstStartFrame() const { return firstStartFrame_; }
    // The processing of one completed set by stream mode (unpack, engine host, banks, taps,
    // output); the completion path's own step, public so that its cost can be measured.
    void ProcessSet(KzTransferSet* set);

    // Signalled after every recovery attempt (tests and diagnostics wait on it).
    PKEVENT RecoveryEvent() { return &recoveryAttempted_; }
    // The command thread waits on this event during a recovery's back-off.
    PKEVENT BackoffEvent() { return &stopPosted_; }
    bool CommandMark() const { return commandMark_; }
    void ClearCommandMark() { commandMark_ = false; }

  private:
    struct SetSlot {
        KzUsbStreamEngine* engine = nullptr;
        KzTransferSet set;
        KzWorkItem work{};                    // prepared when the stream is allocated
        std::atomic<bool> workQueued{false};  // the work item sits in the system's queue
        SetSlot* nextReady = nullptr;
    };

    // Command thread and the commands it runs.
    static VOID CommandThread(PVOID context);
    void RunCommands();
    NTSTATUS RunStart();
    void RunStop(bool selectIdleSetting);
    void Halt();
    NTSTATUS Recover();
    void PostRecover();  // completion path: queues the prepared record, never allocates
    void EnterCompletion() { ++inCompletion_; }
    void LeaveCompletion();
    void WaitBeforeRecovery();

    NTSTATUS AllocateStream();
    void FreeStream();
    bool PipesPresent() const;
    NTSTATUS ResetPipesAndReadFrame(ULONG* frame);
    bool SubmitAllSets();
    void Submit(SetSlot* slot);
    void SetupBanks();
    void ApplyInputBankVolume(KzStreamBank bank);
    // Sets a bank's source pair for selection type `type`; `slot` is its bankSource entry.
    void SelectBankSource(KzStreamBank bank, std::uint32_t slot, std::uint32_t type);
    void ApplyDefaults();
    // The stream's format as the format rules see it, and back.
    KzStreamFormatChoice CurrentChoice() const;
    void ApplyChoice(const KzStreamFormatChoice& choice);

    // Device-use count around URB sequences.
    bool EnterDeviceUse();
    void LeaveDeviceUse();

    // Completion path.
    static NTSTATUS OnIrpComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static void OnWorkItem(KzWorkItem* record, PVOID context);
    void CheckSet(SetSlot* slot, PIRP irp);
    void FinishSet(SetSlot* slot);
    // Completed sets are finished in completion order by one drainer at a time (inline, or in
    // whichever work item runs first), so neither the order of the audio nor the builder's
    // pattern position depends on which thread a completion arrived on.
    void QueueReady(SetSlot* slot);
    void DrainReady();
    void ProcessStereo(KzTransferSet* set);
    void ProcessMultichannel(KzTransferSet* set);
    void ProcessDirect(KzTransferSet* set);
    void WriteTrace(const USBD_ISO_PACKET_DESCRIPTOR& packet, NTSTATUS irpStatus, bool out,
                    std::uint32_t setIndex);
    void UpdateMeters(const KzTransferSet* set);

    // Lock wrappers for the control mutex.
    void LockControl();
    void UnlockControl();
    NTSTATUS StartLocked();
    void StopLocked();

    KzDeviceCaps caps_{};
    KzStreamBinding binding_{};
    KzStreamFormatBlock block_{};
    KzIsoUrbBuilder builder_;
    SetSlot slots_[KZ_TRANSFER_SET_COUNT];
    KzChannelGainBank banks_[KZ_BANK_COUNT];
    KzOutputWriterStage outputWriter_;
    KzOutputCarry outputCarry_{};       // stream mode 1 at half rate
    KzDirectChannelSteps directSteps_;  // stream mode 2
    bool inputBoost_[2][2] = {};        // banks A and B, both channels

    KzEngineHostFactory hostFactory_ = nullptr;
    KzEngineHostPort* host_ = nullptr;

    KzCaptureTap nullCapture_;
    KzRenderTap nullRender_;
    KzAsioStreamPort nullAsio_;
    KzLevelMeterPort nullMeters_;
    KzCaptureTap* capture_ = &nullCapture_;
    KzRenderTap* render_ = &nullRender_;
    KzAsioStreamPort* asio_ = &nullAsio_;
    KzLevelMeterPort* meters_ = &nullMeters_;

    // Commands.
    KzStreamCommandQueue queue_;
    KzStreamCommand recoverRecord_;
    std::atomic<bool> recoverPending_{false};
    SystemThread thread_;
    KEVENT threadStarted_;
    KEVENT threadEnded_;
    KEVENT threadStop_;
    std::atomic<bool> threadRunning_{false};
    bool threadCreated_ = false;
    KMUTEX controlMutex_;
    KEVENT recoveryAttempted_;
    KEVENT stopPosted_;  // wakes a recovery back-off when a stop or shutdown is posted
    bool commandMark_ = false;

    // Stream state.
    std::atomic<bool> running_{false};
    std::atomic<bool> starting_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopError_{false};
    std::atomic<bool> allocated_{false};
    bool shuttingDown_ = false;
    bool keepInterface_ = false;
    bool workItemMode_ = false;
    bool started_ = false;
    std::atomic<std::int32_t> pending_{0};  // IRPs in flight plus sets being finished
    std::atomic<std::uint32_t> stoppingFrames_{0};
    KEVENT stopSeen_;
    KEVENT allReturned_;
    KSPIN_LOCK readyLock_ = 0;
    SetSlot* readyHead_ = nullptr;
    SetSlot* readyTail_ = nullptr;
    bool draining_ = false;
    // Threads inside the completion path, and a pending "all IRPs returned": the event is set by
    // the last thread to leave the path, so a waiter that frees the sets or the engine never
    // races a drain loop still on its way out.
    std::atomic<std::int32_t> inCompletion_{0};
    std::atomic<bool> allReturnedDue_{false};
    std::atomic<std::int32_t> workItemsQueued_{0};
    KEVENT workItemsIdle_;

    // Device use.
    bool deviceUsable_ = false;
    std::uint32_t deviceUsers_ = 0;
    KEVENT deviceIdle_;

    // Counters and timing.
    std::atomic<std::uint32_t> completedSets_{0};
    std::atomic<std::uint32_t> setsSinceStart_{0};
    std::uint32_t nextMeterSet_ = 0;
    std::atomic<std::uint32_t> recoveries_{0};
    std::uint32_t failuresInARow_ = 0;
    std::uint32_t setsAtLastRecovery_ = 0;
    bool recoveredOnce_ = false;
    std::uint32_t recoveryDelayMs_ = KZ_RECOVERY_BASE_DELAY_MS;
    ULONG firstStartFrame_ = 0;
    LONGLONG lastCompletion_ = 0;
    std::uint32_t lastInterval_ = 0;
    std::uint64_t intervalSum_ = 0;
    std::uint32_t intervalCount_ = 0;
    std::uint32_t lastProcessing_ = 0;
    std::uint64_t processingSum_ = 0;
    std::atomic<bool> timingReset_{false};
    std::atomic<std::uint32_t> traceCount_{0};
    KzStreamTraceRecord trace_[KZ_STREAM_TRACE_RECORDS] = {};
};
