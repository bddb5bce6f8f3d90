// KzStreamPinBase: turns the stream class's callbacks for one pin into
// virtual operations, one per SRB command; every operation it does not
// override completes its SRB with STATUS_NOT_IMPLEMENTED. KzStreamPin (the
// state machine, SRB queue and worker) and the audio pins derive from it.
#pragma once

#include <atomic>

#include "kernel/driver/adapter/kz_adapter_pin.h"
#include "platform/ks/ks.h"
#include "platform/streamclass/stream_class.h"

class KzStreamPinBase : public KzAdapterPin {
  public:
    KzStreamPinBase() = default;
    ~KzStreamPinBase() override = default;

    // --- KzAdapterPin -------------------------------------------------------
    NTSTATUS Init() override { return STATUS_SUCCESS; }
    void GetStreamInfo(PHW_STREAM_INFORMATION destination) override;
    KzPinStreamSettings StreamSettings() const override;
    void BindStreamObject(PHW_STREAM_OBJECT streamObject) override { streamObject_ = streamObject; }
    PHW_STREAM_OBJECT StreamObject() const override { return streamObject_; }
    NTSTATUS Open(PHW_STREAM_REQUEST_BLOCK srb) override;
    NTSTATUS Close(PHW_STREAM_REQUEST_BLOCK srb) override;
    void ReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb) override;
    void ReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK srb) override;
    void ClockFunction(PHW_TIME_CONTEXT timeContext) override { (void)timeContext; }
    NTSTATUS EventRoutine(PHW_EVENT_DESCRIPTOR eventDescriptor) override {
        (void)eventDescriptor;
        return STATUS_SUCCESS;
    }
    void CancelSrb(PHW_STREAM_REQUEST_BLOCK srb) override { (void)srb; }
    void OnTimeout(PHW_STREAM_REQUEST_BLOCK srb) override { (void)srb; }
    NTSTATUS DataIntersection(PHW_STREAM_REQUEST_BLOCK srb) override {
        (void)srb;
        return STATUS_NOT_IMPLEMENTED;
    }
    LONG OpenCount() const override { return openCount_; }

    // --- one operation per SRB command -------------------------------------
    virtual void ReadData(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void WriteData(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void GetState(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void SetState(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void GetProperty(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void SetProperty(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void OpenMasterClock(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void CloseMasterClock(PHW_STREAM_REQUEST_BLOCK srb) {
        masterClock_ = nullptr;
        NotImplemented(srb);
    }
    virtual void SetRate(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void ProposeFormat(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void ProposeRate(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void SetFormat(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void GetFormat(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void BeginFlush(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void EndFlush(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }
    virtual void UnknownCommand(PHW_STREAM_REQUEST_BLOCK srb) { NotImplemented(srb); }

    // Sets the status and tells the stream class the SRB is complete. Never
    // called with a spin lock held.
    static void CompleteSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status);

    KSSTATE State() const { return state_; }
    HANDLE MasterClock() const { return masterClock_; }

  protected:
    // Fills the stream information from the pin's template, with the clock
    // entry when asked; the Pio, Dma and header sizes stay 0.
    void FillStreamInfo(const HW_STREAM_INFORMATION& pinTemplate, ULONG clockSupportFlags,
                        bool withClock);
    // Dispatches a control SRB by command to the operations above.
    void DispatchControl(PHW_STREAM_REQUEST_BLOCK srb);
    static void NotImplemented(PHW_STREAM_REQUEST_BLOCK srb) {
        CompleteSrb(srb, STATUS_NOT_IMPLEMENTED);
    }

    HW_STREAM_INFORMATION streamInfo_{};
    bool clockFunction_ = false;
    ULONG clockSupportFlags_ = 0;
    bool pio_ = false;
    bool dma_ = false;
    ULONG mediaSpecificSize_ = 0;
    ULONG workspaceSize_ = 0;
    PHW_STREAM_OBJECT streamObject_ = nullptr;
    HANDLE masterClock_ = nullptr;
    std::atomic<KSSTATE> state_{KSSTATE_STOP};
    std::atomic<LONG> openCount_{0};
};
