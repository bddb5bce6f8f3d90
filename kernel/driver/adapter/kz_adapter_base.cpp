// KzAdapterBase: the routing of device SRBs and the defaults of the
// operations (see kz_adapter_base.h).
#include "kernel/driver/adapter/kz_adapter_base.h"

// The port configuration is copied into a member, so it stays valid after the caller's structure
// is gone; streamHeader_ starts zeroed from its initializer.
KzAdapterBase::KzAdapterBase(KzDriver* driver, const PORT_CONFIGURATION_INFORMATION& configInfo)
    : driver_(driver), configInfo_(configInfo) {}

void KzAdapterBase::CompleteDeviceSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
    // The status must be in the SRB before the notification, since the stream class finishes the
    // request from it; the SRB is not touched after the call.
    srb->Status = status;
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}

void KzAdapterBase::DispatchDeviceSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    // Without a driver no operation runs, but the SRB is still completed, so the stream class
    // never waits on it.
    if (driver_ == nullptr) {
        CompleteDeviceSrb(srb, STATUS_IO_DEVICE_ERROR);
        return;
    }
    // Each case hands the SRB to one virtual operation and returns; that operation, in this class
    // or an override, must complete it exactly once.
    switch (srb->Command) {
        case SRB_GET_STREAM_INFO:
            GetStreamInfo(srb);
            return;
        case SRB_OPEN_STREAM:
            OpenStream(srb);
            return;
        case SRB_CLOSE_STREAM:
            CloseStream(srb);
            return;
        case SRB_OPEN_DEVICE_INSTANCE:
            OpenDeviceInstance(srb);
            return;
        case SRB_CLOSE_DEVICE_INSTANCE:
            CloseDeviceInstance(srb);
            return;
        case SRB_GET_DEVICE_PROPERTY:
            GetDeviceProperty(srb);
            return;
        case SRB_SET_DEVICE_PROPERTY:
            SetDeviceProperty(srb);
            return;
        case SRB_CHANGE_POWER_STATE:
            ChangePowerState(srb);
            return;
        case SRB_GET_DATA_INTERSECTION:
            GetDataIntersection(srb);
            return;
        case SRB_INITIALIZATION_COMPLETE:
            InitializationComplete(srb);
            return;
        case SRB_SURPRISE_REMOVAL:
            SurpriseRemoval(srb);
            return;
        // Any command not listed above goes to MiscCommand, so no device SRB leaves the switch
        // without an operation to complete it.
        default:
            MiscCommand(srb);
            return;
    }
}

// The base has no pins: every index maps to null.
KzAdapterPin* KzAdapterBase::GetStream(ULONG /*index*/) {
    return nullptr;
}

void KzAdapterBase::Start() {}

// Timeout and cancel in the base complete the SRB through the device notification with
// STATUS_NOT_IMPLEMENTED, so a request the base is handed is never left pending.
void KzAdapterBase::TimeoutSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::CancelSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

// Every default from here on completes at once. Once the adapter is gone, a request that still
// reaches the extension therefore ends instead of staying pending.
void KzAdapterBase::OpenDeviceInstance(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::CloseDeviceInstance(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::GetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::SetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::ChangePowerState(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::MiscCommand(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::GetDataIntersection(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::InitializationComplete(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::SurpriseRemoval(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::GetStreamInfo(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::OpenStream(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapterBase::CloseStream(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}
