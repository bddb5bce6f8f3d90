// Stand-in pin objects for a build without the audio pins: each describes
// its stream (instances, data flow, bridge flag) and opens and closes, keeps
// a stream state, and cancels every data request. The audio pins replace
// this file (their KzCreatePin); MIDI kinds have no pins in this build.
#include <cstring>

#include "kernel/driver/adapter/kz_adapter_pin.h"

namespace {

// Gives the stream class a pin that opens, tracks a stream state and completes every request,
// without moving any data.
class KzPlaceholderPin final : public KzAdapterPin {
  public:
    explicit KzPlaceholderPin(KzPinKind kind) : kind_(kind) {}

    NTSTATUS Init() override {
        std::memset(&info_, 0, sizeof(info_));
        // Bridge pins allow no instances and are flagged as bridge streams; each other kind allows
        // one.
        const bool bridge = kind_ == KzPinKind::AudioBridgeIn || kind_ == KzPinKind::AudioBridgeOut;
        info_.NumberOfPossibleInstances = bridge ? 0 : 1;
        // Render and bridge-in take data in; capture and bridge-out give it out.
        info_.DataFlow = (kind_ == KzPinKind::AudioRender || kind_ == KzPinKind::AudioBridgeIn)
                             ? KSPIN_DATAFLOW_IN
                             : KSPIN_DATAFLOW_OUT;
        info_.DataAccessible = TRUE;
        info_.BridgeStream = bridge ? TRUE : FALSE;
        info_.Category = &KSCATEGORY_AUDIO;
        return STATUS_SUCCESS;
    }
    void GetStreamInfo(PHW_STREAM_INFORMATION destination) override { *destination = info_; }
    KzPinStreamSettings StreamSettings() const override { return {}; }
    void BindStreamObject(PHW_STREAM_OBJECT streamObject) override { stream_ = streamObject; }
    PHW_STREAM_OBJECT StreamObject() const override { return stream_; }
    NTSTATUS Open(PHW_STREAM_REQUEST_BLOCK) override {
        ++opens_;
        return STATUS_SUCCESS;
    }
    NTSTATUS Close(PHW_STREAM_REQUEST_BLOCK) override {
        --opens_;
        // Every close returns the pin to stop, so the next open starts from KSSTATE_STOP.
        state_ = KSSTATE_STOP;
        return STATUS_SUCCESS;
    }
    void ReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb) override {
        NTSTATUS status = STATUS_NOT_IMPLEMENTED;
        // Only the stream-state set and get are handled; every other control request is completed
        // with STATUS_NOT_IMPLEMENTED.
        if (srb->Command == SRB_SET_STREAM_STATE) {
            state_ = static_cast<KSSTATE>(srb->CommandData.StreamState);
            status = STATUS_SUCCESS;
        } else if (srb->Command == SRB_GET_STREAM_STATE) {
            srb->CommandData.StreamState = static_cast<ULONG>(state_);
            srb->ActualBytesTransferred = sizeof(KSSTATE);
            status = STATUS_SUCCESS;
        }
        Complete(srb, status);
    }
    void ReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK srb) override {
        srb->ActualBytesTransferred = 0;
        // Data requests are completed at once as cancelled with no bytes moved, which is why
        // CancelSrb has nothing to find.
        Complete(srb, STATUS_CANCELLED);
    }
    void ClockFunction(PHW_TIME_CONTEXT) override {}
    NTSTATUS EventRoutine(PHW_EVENT_DESCRIPTOR) override { return STATUS_SUCCESS; }
    void CancelSrb(PHW_STREAM_REQUEST_BLOCK) override {}  // holds no SRB
    void OnTimeout(PHW_STREAM_REQUEST_BLOCK) override {}
    NTSTATUS DataIntersection(PHW_STREAM_REQUEST_BLOCK) override { return STATUS_NOT_IMPLEMENTED; }
    LONG OpenCount() const override { return opens_; }

  private:
    static void Complete(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
        srb->Status = status;
        // Completes the request through the stream class on the request's own stream object.
        StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
    }

    KzPinKind kind_;
    HW_STREAM_INFORMATION info_{};
    PHW_STREAM_OBJECT stream_ = nullptr;
    KSSTATE state_ = KSSTATE_STOP;
    LONG opens_ = 0;
};

}  // namespace

KzAdapterPin* KzCreatePin(KzPinKind kind, KzAdapter* adapter) {
    (void)adapter;
    // Only the four audio kinds get a pin; any other kind answers null.
    switch (kind) {
        case KzPinKind::AudioBridgeOut:
        case KzPinKind::AudioRender:
        case KzPinKind::AudioBridgeIn:
        case KzPinKind::AudioCapture:
            return new (NonPagedPool) KzPlaceholderPin(kind);
        default:
            return nullptr;
    }
}
