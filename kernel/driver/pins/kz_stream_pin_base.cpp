// The pin base: stream information, and the SRB dispatch whose defaults
// answer STATUS_NOT_IMPLEMENTED.
#include "kernel/driver/pins/kz_stream_pin_base.h"

// Sets the status before the notification, because the stream class reads it when told the SRB is
// complete; after this call the SRB is handed back, so the caller should not use it again.
void KzStreamPinBase::CompleteSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

// A null destination is ignored; otherwise the whole template kept by FillStreamInfo is copied
// out.
void KzStreamPinBase::GetStreamInfo(PHW_STREAM_INFORMATION destination) {
    if (destination != nullptr) {
        *destination = streamInfo_;
    }
}

// Gathers the values that FillStreamInfo last stored, so a derived pin that changes any of them
// must do so after FillStreamInfo.
KzPinStreamSettings KzStreamPinBase::StreamSettings() const {
    KzPinStreamSettings settings;
    settings.clockFunction = clockFunction_;
    settings.clockSupportFlags = clockSupportFlags_;
    settings.dma = dma_;
    settings.pio = pio_;
    settings.mediaSpecificSize = mediaSpecificSize_;
    settings.workspaceSize = workspaceSize_;
    return settings;
}

void KzStreamPinBase::FillStreamInfo(const HW_STREAM_INFORMATION& pinTemplate,
                                     ULONG clockSupportFlags, bool withClock) {
    // Each call resets Pio, Dma and both sizes to 0, overwriting whatever was set before.
    streamInfo_ = pinTemplate;
    clockFunction_ = withClock;
    clockSupportFlags_ = clockSupportFlags;
    pio_ = false;
    dma_ = false;
    mediaSpecificSize_ = 0;
    workspaceSize_ = 0;
}

NTSTATUS KzStreamPinBase::Open(PHW_STREAM_REQUEST_BLOCK srb) {
    (void)srb;
    return STATUS_SUCCESS;
}

// Returns the pin to KSSTATE_STOP and forgets the master clock, but leaves openCount_ unchanged; a
// null srb is accepted, and the SRB is only given a status here, not completed.
NTSTATUS KzStreamPinBase::Close(PHW_STREAM_REQUEST_BLOCK srb) {
    state_ = KSSTATE_STOP;
    masterClock_ = nullptr;
    if (srb != nullptr) {
        srb->Status = STATUS_SUCCESS;
    }
    return STATUS_SUCCESS;
}

void KzStreamPinBase::ReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    // Preset to success; every operation that completes through CompleteSrb overwrites it with its
    // own status.
    srb->Status = STATUS_SUCCESS;
    DispatchControl(srb);
}

void KzStreamPinBase::ReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    switch (srb->Command) {
        case SRB_READ_DATA:
            ReadData(srb);
            return;
        case SRB_WRITE_DATA:
            WriteData(srb);
            return;
        // Any other data command, by default, completes with STATUS_NOT_IMPLEMENTED.
        default:
            UnknownCommand(srb);
            return;
    }
}

void KzStreamPinBase::DispatchControl(PHW_STREAM_REQUEST_BLOCK srb) {
    switch (srb->Command) {
        case SRB_GET_STREAM_STATE:
            GetState(srb);
            return;
        case SRB_SET_STREAM_STATE:
            SetState(srb);
            return;
        case SRB_GET_STREAM_PROPERTY:
            GetProperty(srb);
            return;
        case SRB_SET_STREAM_PROPERTY:
            SetProperty(srb);
            return;
        case SRB_OPEN_MASTER_CLOCK:
            OpenMasterClock(srb);
            return;
        case SRB_INDICATE_MASTER_CLOCK:
            // Handled inline: the handle is kept and the SRB completed with success, unlike the
            // default CloseMasterClock, which clears the handle but answers
            // STATUS_NOT_IMPLEMENTED.
            masterClock_ = srb->CommandData.MasterClockHandle;
            CompleteSrb(srb, STATUS_SUCCESS);
            return;
        case SRB_CLOSE_MASTER_CLOCK:
            CloseMasterClock(srb);
            return;
        case SRB_SET_STREAM_RATE:
            SetRate(srb);
            return;
        case SRB_PROPOSE_DATA_FORMAT:
            ProposeFormat(srb);
            return;
        case SRB_PROPOSE_STREAM_RATE:
            ProposeRate(srb);
            return;
        case SRB_SET_DATA_FORMAT:
            SetFormat(srb);
            return;
        case SRB_GET_DATA_FORMAT:
            GetFormat(srb);
            return;
        case SRB_BEGIN_FLUSH:
            BeginFlush(srb);
            return;
        case SRB_END_FLUSH:
            EndFlush(srb);
            return;
        default:
            UnknownCommand(srb);
            return;
    }
}
