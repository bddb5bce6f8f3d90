// What the MIDI render and capture pins share, the MIDI bridge pins and the
// factory of the MIDI pin objects.
#include "kernel/driver/midi/kz_midi_port_manager.h"
#include "kernel/driver/pins/kz_midi_pin_templates.h"
#include "kernel/driver/pins/kz_midi_pins.h"
#include "kernel/driver/pins/kz_pin_clock.h"

// The clock support and the last argument go to FillStreamInfo unchanged; the bridge pins pass 0
// and false instead.
NTSTATUS KzMidiStreamPin::InitMidiPin(const HW_STREAM_INFORMATION& pinTemplate) {
    // A removed device still gets success when the worker fails to start, so Init fails only for a
    // live device without its thread.
    FillStreamInfo(pinTemplate, CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME, true);
    // Without its worker the pin could queue data it never serves.
    return StartThread() || Removed() ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// May be null; every caller here checks the result before use.
KzMidiPortManager* KzMidiStreamPin::PortManager() {
    return KzMidiPortManager::Instance();
}

// The header may be missing; the SRB's transferred count and the IRP's Information are set in any
// case.
void KzMidiStreamPin::CompleteData(PHW_STREAM_REQUEST_BLOCK srb, ULONG used, NTSTATUS status) {
    if (KSSTREAM_HEADER* header = FirstHeader(srb)) {
        header->DataUsed = used;
    }
    srb->ActualBytesTransferred = used;
    if (srb->Irp != nullptr) {
        srb->Irp->IoStatus.Information = used;
    }
    CompleteSrb(srb, status);
}

// WaitToPump comes first, so the render pin's pump blocks here until RUN.
PHW_STREAM_REQUEST_BLOCK KzMidiStreamPin::NextPumpSrb() {
    for (;;) {
        WaitToPump();
        PHW_STREAM_REQUEST_BLOCK srb = DequeueSrb();
        // The state is checked after the dequeue, so an SRB taken just as the stream leaves PAUSE
        // or RUN is completed cancelled rather than lost.
        if (state_ == KSSTATE_STOP || state_ == KSSTATE_ACQUIRE || !ThreadRunning()) {
            if (srb != nullptr) {
                CompleteData(srb, 0, STATUS_CANCELLED);
            }
            return nullptr;
        }
        // Streaming with an empty queue: wait and try again.
        if (srb == nullptr) {
            continue;
        }
        // From here on, every path must call SignalSrbDone: the path just below does, and
        // FinishPumpSrb does for a returned SRB.
        ClearSrbDone();
        if (!Streaming()) {
            CompleteData(srb, 0, STATUS_CANCELLED);
            SignalSrbDone();
            return nullptr;
        }
        return srb;
    }
}

// For example, a stream that left RUN while the device is still present gives success with 0
// bytes, and the call returns false.
bool KzMidiStreamPin::FinishPumpSrb(PHW_STREAM_REQUEST_BLOCK srb, ULONG used, NTSTATUS status) {
    const bool streamed = Streaming() && !Removed();
    if (!streamed) {
        used = 0;
        status = Removed() ? STATUS_CANCELLED : STATUS_SUCCESS;
    }
    CompleteData(srb, used, status);
    SignalSrbDone();
    return streamed;
}

void KzMidiStreamPin::EndClose(PHW_STREAM_REQUEST_BLOCK srb) {
    masterClock_ = nullptr;
    // Guards against counting below zero when close comes without a matching open.
    if (openCount_ > 0) {
        --openCount_;
    }
    if (srb != nullptr) {
        srb->Status = STATUS_SUCCESS;
    }
}

// Answers requests without data: a bad descriptor or a request shorter than a KSPROPERTY gets
// invalid parameter.
void KzMidiStreamPin::GetProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    const PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    if (info == nullptr || info->Property == nullptr ||
        info->PropertyInputSize < sizeof(KSPROPERTY)) {
        CompleteSrb(srb, STATUS_INVALID_PARAMETER);
        return;
    }
    const auto* property = static_cast<const KSPROPERTY*>(info->Property);
    // Zero for every outcome, including the one synth id that succeeds.
    srb->ActualBytesTransferred = 0;
    NTSTATUS status = STATUS_SUCCESS;  // sets the pin does not know: success, no data
    // Of the synth ids 2 to 4 that the templates announce, only KZ_SYNTH_ANSWERED succeeds; the
    // other two are not implemented.
    if (property->Set == KSPROPSETID_Synth && property->Id != KZ_SYNTH_ANSWERED) {
        status = STATUS_NOT_IMPLEMENTED;
    }
    CompleteSrb(srb, status);
}

void KzMidiStreamPin::OpenMasterClock(PHW_STREAM_REQUEST_BLOCK srb) {
    // Kept until CloseMasterClock or EndClose clears it.
    masterClock_ = srb->CommandData.MasterClockHandle;
    CompleteSrb(srb, STATUS_SUCCESS);
}

void KzMidiStreamPin::CloseMasterClock(PHW_STREAM_REQUEST_BLOCK srb) {
    masterClock_ = nullptr;
    CompleteSrb(srb, STATUS_SUCCESS);
}

void KzMidiStreamPin::ClockFunction(PHW_TIME_CONTEXT timeContext) {
    KzAnswerPinClock(timeContext, streamObject_);
}

NTSTATUS KzMidiBridgePin::Init() {
    // No clock support and no worker, since a bridge carries no data.
    FillStreamInfo(in_ ? kKzMidiBridgeInTemplate : kKzMidiBridgeOutTemplate, 0, false);
    return STATUS_SUCCESS;
}

// Every SRB of a created pin goes through its own Init; any kind that is not MIDI gives null.
KzAdapterPin* KzCreateMidiPin(KzPinKind kind) {
    switch (kind) {
        case KzPinKind::MidiRender:
            return new (NonPagedPool) KzMidiRenderPin();
        case KzPinKind::MidiCapture:
            return new (NonPagedPool) KzMidiCapturePin();
        case KzPinKind::MidiBridgeOut:
            return new (NonPagedPool) KzMidiBridgePin(false);
        case KzPinKind::MidiBridgeIn:
            return new (NonPagedPool) KzMidiBridgePin(true);
        default:
            return nullptr;
    }
}
