// KzUsbStreamEngine: moves the device's audio over isochronous transfers. It is the USB device's
// KzStreamEnginePort (nothing forwards between them) and owns the stream's parts:
//
//   KzStreamFormatBlock   the one description of the stream (format, channels, derived formats)
//   KzUsbPumpThread       the command thread: every start, stop, recovery and shutdown
//   KzStreamCompletion    the three transfer sets in flight and their completion path
//   KzStreamSetProcessor  the audio path of one completed set (unpack .. output)
//   KzStreamBankSet       the gain banks and the level meters
//   KzEngineHostPort      the engine host with the tone engine (created by a factory)
//   KzIsoUrbBuilder       the URB builder with its packet pattern
//
// The engine itself keeps the streaming users' entry points (each under one control mutex, so a
// stop can never slip between another caller's stop and start), the format rules, the
// configuration of the tone engine and the input selection, and the commands the pump thread
// runs (RunStart, RunStop, Recover, Halt), which allocate the stream, reset the pipes and submit.
//
// Lock order: the control mutex (PASSIVE_LEVEL) before the pump's queue spin lock; the
// completion path's spin locks are leaves (KzStreamCompletion) and the tone engine's lock is the
// engine host's.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "kernel/driver/meters/kz_level_meters.h"
#include "kernel/driver/stream/engine_host_port.h"
#include "kernel/driver/stream/format_index.h"
#include "kernel/driver/stream/iso_urb_builder.h"
#include "kernel/driver/stream/stream_bank_set.h"
#include "kernel/driver/stream/stream_completion.h"
#include "kernel/driver/stream/stream_format_block.h"
#include "kernel/driver/stream/stream_set_processor.h"
#include "kernel/driver/stream/usb_pump_thread.h"
#include "kernel/driver/usb/ports/stream_engine_port.h"
#include "platform/kernel/event.h"
#include "platform/kernel/mutex.h"

class KzUsbStreamEngine final : public KzStreamEnginePort {
  public:
    explicit KzUsbStreamEngine(KzEngineHostFactory hostFactory = nullptr);
    // Shuts a started stream down, stops the pump thread and gives back everything.
    ~KzUsbStreamEngine() override;
    KzUsbStreamEngine(const KzUsbStreamEngine&) = delete;
    KzUsbStreamEngine& operator=(const KzUsbStreamEngine&) = delete;

    // PnP start: format block, engine host, gain banks, tone engine, input selection, pump
    // thread. STATUS_UNSUCCESSFUL without memory for the thread.
    NTSTATUS Start(const KzStreamBinding& binding) override;

    // --- streaming users (each under the control mutex) ------------------------------------
    // The format the next start streams at; the model may force its own.
    NTSTATUS SetFormat(std::uint32_t rate, std::uint32_t wordSize) override;
    NTSTATUS SetWordSize(std::uint32_t wordSize);
    NTSTATUS SetSampleRate(std::uint32_t rate);
    // Posts a start; success when the command ran and succeeded.
    NTSTATUS StartStream();
    // Posts a stop when the stream is allocated.
    void StopStream() override;
    // Stop then start under one hold of the control mutex.
    NTSTATUS Restart() override;
    // The same for the command interface's start: its mark is set under the mutex before the
    // start is posted.
    NTSTATUS RestartForCommand();
    // After a change of the defaults: stop, apply, start (or apply when idle).
    NTSTATUS ReConfigure() override;
    // Posts the shutdown and waits for it (surprise removal).
    NTSTATUS Shutdown() override { return pump_.Shutdown(); }
    // Marks the device unusable and waits until no URB sequence runs.
    void CloseDeviceUseAndWait() override;
    bool IsStreaming() const override { return completion_.IsRunning(); }
    std::uint32_t CurrentRate() const override { return block_.rate; }
    std::uint32_t CurrentWordSize() const override { return block_.wordSize; }
    // The output writer follows the block's format at every start: nothing to prepare.
    void PrepareOutputWriter() override {}

    // --- configuration ---------------------------------------------------------------------
    NTSTATUS SelectInput(std::uint32_t input) override;
    void ConfigureToneEngine() override;
    void RampCommandGainToUnity() override { banks_.RampToUnity(KZ_BANK_MIX_C); }
    void SetInputBankBoost(std::uint32_t which, std::uint32_t channel, bool on) override {
        banks_.SetInputBoost(which, channel, on);
    }
    KzChannelGainBank* Bank(KzStreamBank bank) override {
        return bank < KZ_BANK_COUNT ? &banks_.Bank(bank) : nullptr;
    }
    void SetInputRouting(std::uint8_t a, std::uint8_t b) override;
    void SelectInputBankSource(std::uint32_t which, std::uint32_t type) override;
    void SelectOutputBankSource(std::uint32_t which, std::uint32_t type) override;
    std::uint32_t BankSource(std::uint32_t index) const override {
        return index < 4 ? block_.bankSource[index] : 0;
    }
    std::uint32_t ReadBankLevel(KzStreamBank bank, float* level, std::uint32_t* clip,
                                std::uint32_t channel) override {
        return banks_.ReadLevel(bank, level, clip, channel);
    }

    // --- the legacy configuration commands ------------------------------------------------
    // The mode is kept until the next allocation: the completion path reads the block's.
    void SetUrbMode(std::uint32_t mode) override { urbModeAsked_.store(mode); }
    std::uint32_t UrbMode() const override { return urbModeAsked_.load(); }
    std::uint32_t StartFrameOffset() const override { return block_.startFrameOffset; }
    // Under the control mutex, like every other format change.
    void StoreFormat(std::uint32_t rate, std::uint32_t wordSize, std::uint32_t index) override;
    void SetWorkItemMode(bool on) override { completion_.SetWorkItemMode(on); }
    KzStreamTimingAverages TakeStreamTiming() override;
    bool ReadMeterSource(std::uint32_t source, float* levelDb) override;

    // --- neighbours (not owned; null: none) ------------------------------------------------
    void NoteStopUnderWay() override { completion_.BeginStopping(true); }
    void SetCaptureTap(KzCaptureTap* tap) override { processor_.SetCaptureTap(tap); }
    void SetRenderTap(KzRenderTap* tap) override { processor_.SetRenderTap(tap); }
    void SetAsioPort(KzAsioStreamPort* port) override { processor_.SetAsioPort(port); }
    bool AsioRunning() const override { return processor_.Asio().Running(); }
    void SetMeterThread(KzHardwareMeterPort* meter) override {
        meter_ = meter;
        meters_.SetHardwareMeter(meter);
    }
    KzLevelMeters* LevelMeters() override { return &meters_; }
    KzEngineHostPort* Host() const override { return host_; }

    // --- the parts and the state -----------------------------------------------------------
    const KzStreamFormatBlock& Block() const { return block_; }
    KzStreamFormatBlock& Block() { return block_; }
    KzStreamBankSet& Banks() { return banks_; }
    KzStreamSetProcessor& Processor() { return processor_; }
    KzStreamCompletion& Completion() { return completion_; }
    KzUsbPumpThread& Pump() { return pump_; }
    KzIsoUrbBuilder& Builder() { return builder_; }
    bool IsRunning() const { return completion_.IsRunning(); }
    bool IsAllocated() const { return allocated_.load(); }
    ULONG FirstStartFrame() const { return firstStartFrame_; }
    bool CommandMark() const { return commandMark_; }

  private:
    // The commands, run by the pump thread one at a time.
    friend class KzUsbPumpThread;
    NTSTATUS RunStart();
    void RunStop(bool selectIdleSetting);
    void Halt() { RunStop(false); }
    NTSTATUS Recover();

    NTSTATUS AllocateStream();
    void FreeStream();
    bool PipesPresent() const;
    NTSTATUS ResetPipesAndReadFrame(ULONG* frame);
    // The block's formats, then the host's engine on them.
    void SetupFormats();
    void ApplyDefaults();
    // The stream's format as the format rules see it, and back.
    KzStreamFormatChoice CurrentChoice() const;
    void ApplyChoice(const KzStreamFormatChoice& choice);

    // Device-use count around URB sequences.
    bool EnterDeviceUse();
    void LeaveDeviceUse();

    void LockControl();
    void UnlockControl();
    NTSTATUS StartLocked();
    void StopLocked();

    // Set by Start (PASSIVE_LEVEL, nothing streaming); read everywhere after.
    KzDeviceCaps caps_{};
    KzStreamBinding binding_{};
    // The stream's one record: see stream_format_block.h for who writes what.
    KzStreamFormatBlock block_{};
    // The pattern is set up by the command thread while nothing is in flight; the completion
    // path fills the URBs with it one set at a time.
    KzIsoUrbBuilder builder_;
    KzStreamBankSet banks_;
    KzStreamSetProcessor processor_{block_, banks_};
    KzUsbPumpThread pump_{*this};
    KzStreamCompletion completion_{block_, builder_, processor_, pump_};

    // Created by the first Start, destroyed by the destructor; no lock.
    KzEngineHostFactory hostFactory_ = nullptr;
    KzEngineHostPort* host_ = nullptr;
    // Given by the USB device while the stream is stopped; no lock.
    KzHardwareMeterPort* meter_ = nullptr;
    // The 30-entry meter set the completion path reads every meter interval; bound to the tone
    // engine and the gain banks at start, while nothing streams.
    KzLevelMeters meters_;
    static bool ReadBankMeterSource(void* engine, std::uint32_t source, KzMeterEntry* entry);

    // The control mutex serialises every start, stop, restart and reconfiguration requested
    // from outside; commandMark_ is guarded by it.
    KMUTEX controlMutex_;
    bool commandMark_ = false;
    // The URB mode asked for by the command interface; AllocateStream copies it to the block.
    std::atomic<std::uint32_t> urbModeAsked_{2};
    // Written by the pump thread (allocation, RunStop), read by posters (atomic).
    std::atomic<bool> allocated_{false};
    // The pump thread's alone.
    std::atomic<bool> starting_{false};
    ULONG firstStartFrame_ = 0;
    // Start only.
    bool started_ = false;
    // The device-use count, guarded by the pump's queue spin lock.
    bool deviceUsable_ = false;
    std::uint32_t deviceUsers_ = 0;
    KEVENT deviceIdle_;
};
