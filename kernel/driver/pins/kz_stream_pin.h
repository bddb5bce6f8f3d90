// KzStreamPin: the stream state machine, the queue of data SRBs and the
// worker thread that pumps them between the pin and its FIFO.
//
// Streaming reference: the pin joins the device's stream (a format-setting
// user) once when it leaves KSSTATE_STOP and leaves it once when it reaches
// KSSTATE_STOP again, is closed, or the device goes, whatever the order of
// the states in between. A transition that fails leaves the previous state.
//
// SRBs: every SRB that reaches the pin is completed exactly once, by the
// pin or by its FIFO, and never while a spin lock is held. A data SRB that
// cannot be queued (wrong state, device gone) is completed at once.
//
// Locks: the control mutex (one control SRB at a time) before the pin's spin
// lock, which guards `running`, `removed`, the state as the data path reads
// it and the SRB queue. Neither is held while the stream class, the FIFO or
// the device is called.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "kernel/driver/fifo/kz_audio_fifo.h"
#include "kernel/driver/pins/kz_srb_list.h"
#include "kernel/driver/pins/kz_stream_pin_base.h"
#include "platform/kernel/event.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kit/kernel_mutex.h"
#include "platform/kit/system_thread.h"

class KzUsbDevice;

inline constexpr KPRIORITY KZ_PIN_THREAD_PRIORITY = 31;

class KzStreamPin : public KzStreamPinBase {
  public:
    KzStreamPin();
    ~KzStreamPin() override;

    // --- KzAdapterPin -------------------------------------------------------
    void ReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb) override;
    void CancelSrb(PHW_STREAM_REQUEST_BLOCK srb) override;
    void OnTimeout(PHW_STREAM_REQUEST_BLOCK srb) override;
    NTSTATUS DataIntersection(PHW_STREAM_REQUEST_BLOCK srb) override;
    void DeviceStop() override;
    void StopThread() override;

    // --- SRB operations -----------------------------------------------------
    void ReadData(PHW_STREAM_REQUEST_BLOCK srb) override;
    void WriteData(PHW_STREAM_REQUEST_BLOCK srb) override;
    void GetState(PHW_STREAM_REQUEST_BLOCK srb) override;
    void SetState(PHW_STREAM_REQUEST_BLOCK srb) override;
    void ProposeFormat(PHW_STREAM_REQUEST_BLOCK srb) override;

    // --- hooks of the derived pins --------------------------------------------
    virtual void OnCancel(PHW_STREAM_REQUEST_BLOCK srb) { (void)srb; }
    virtual void OnStreamStop() {}
    virtual void Pump() {}
    virtual ULONG ReadFifo(void* buffer, ULONG bytes) {
        (void)buffer, (void)bytes;
        return 0;
    }
    // Before the pin joins the stream (ToAcquire), after it did, and after
    // it left: the audio pins set up and tear down their tap.
    virtual void OnJoiningStream() {}
    virtual void OnJoinedStream() {}

    // --- queue and worker -------------------------------------------------------
    // Queues a data SRB while the pin streams (PAUSE or RUN) and the device
    // is there; otherwise false and the caller completes it.
    bool QueueSrb(PHW_STREAM_REQUEST_BLOCK srb);
    // Waits for a queued SRB; null when woken with the queue still empty.
    PHW_STREAM_REQUEST_BLOCK DequeueSrb();
    // Completes every queued SRB cancelled, then the FIFO's pending ones.
    void CancelQueuedSrbs();
    // Starts the worker (nothing when the device is gone or it runs). False
    // when the thread could not be created: the pin then cannot stream.
    bool StartThread();
    void ResumePump();
    void WaitPumpIdle();

    // --- state for the derived pins and tests ---------------------------------
    bool Removed() const { return removed_; }
    bool Streaming() const { return state_ == KSSTATE_PAUSE || state_ == KSSTATE_RUN; }
    bool ThreadRunning() const { return running_; }
    bool HoldsStreamingReference() const { return streamingHeld_; }
    std::uint32_t QueuedCount();
    KzAudioFifo* Fifo() const { return fifo_; }
    KzUsbDevice* Device() const { return device_; }
    const WAVEFORMATEX& Format() const { return format_; }
    std::uint64_t BytesDelivered() const { return bytesDelivered_; }
    std::uint64_t BytesQueued() const { return bytesQueued_; }

  protected:
    // Completes a data SRB cancelled with no data.
    static void CompleteCancelled(PHW_STREAM_REQUEST_BLOCK srb);
    // The transitions (under the control mutex).
    NTSTATUS ToAcquire();
    void ToStop(KSSTATE previous);
    // Joins / leaves the device's stream as a format-setting user, once.
    NTSTATUS JoinStreaming(ULONG wordSize, ULONG rate);
    void LeaveStreaming();
    // The state the data path sees, written under the spin lock.
    void StoreState(KSSTATE state);
    // The first stream header of a data SRB (null when it carries none).
    static KSSTREAM_HEADER* FirstHeader(PHW_STREAM_REQUEST_BLOCK srb);
    // The pumps mark each SRB they finish.
    void ClearSrbDone() { KeClearEvent(&srbDoneEvent_); }
    void SignalSrbDone() { KeSetEvent(&srbDoneEvent_, 0, FALSE); }
    // The capabilities of the bound device (the defaults without one).
    const KzDeviceCaps& Caps() const;

    // Set by BindDevice for the audio capture and render pins.
    KzUsbDevice* device_ = nullptr;
    KzAudioFifo* fifo_ = nullptr;
    WAVEFORMATEX format_{};
    PHW_STREAM_REQUEST_BLOCK currentSrb_ = nullptr;
    std::atomic<bool> cancelRead_{false};
    std::atomic<std::uint64_t> bytesDelivered_{0};
    std::atomic<std::uint64_t> bytesQueued_{0};
    KernelMutex controlMutex_;

  private:
    static VOID ThreadEntry(PVOID context);
    void ThreadMain();

    SystemThread* thread_ = nullptr;
    KEVENT startedEvent_;
    KEVENT endedEvent_;
    KEVENT workEvent_;
    KEVENT srbQueueEvent_;
    KEVENT idleEvent_;
    KEVENT srbDoneEvent_;
    std::atomic<bool> running_{false};
    std::atomic<bool> removed_{false};
    KSPIN_LOCK lock_ = 0;
    KzSrbList queue_;
    bool streamingHeld_ = false;  // this pin's format-setting reference
    KernelMutex threadMutex_;     // serialises StartThread and StopThread
};
