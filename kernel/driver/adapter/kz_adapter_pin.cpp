// The stream-class entry points of every pin: the stream object's extension
// holds one pointer, the pin object that the adapter bound at open.
#include "kernel/driver/adapter/kz_adapter_pin.h"

KzAdapterPin* KzAdapterPin::FromStreamObject(PHW_STREAM_OBJECT streamObject) {
    if (streamObject == nullptr || streamObject->HwStreamExtension == nullptr) {
        return nullptr;
    }
    return *static_cast<KzAdapterPin**>(streamObject->HwStreamExtension);
}

void KzAdapterPin::StreamReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    if (KzAdapterPin* pin = FromStreamObject(srb->StreamObject)) {
        pin->ReceiveDataPacket(srb);
        return;
    }
    srb->Status = STATUS_CANCELLED;
    srb->ActualBytesTransferred = 0;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

void KzAdapterPin::StreamReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    if (KzAdapterPin* pin = FromStreamObject(srb->StreamObject)) {
        pin->ReceiveControlPacket(srb);
        return;
    }
    srb->Status = STATUS_CANCELLED;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

void KzAdapterPin::StreamClock(PHW_TIME_CONTEXT timeContext) {
    if (timeContext == nullptr) {
        return;
    }
    if (KzAdapterPin* pin = FromStreamObject(timeContext->HwStreamObject)) {
        pin->ClockFunction(timeContext);
    }
}

NTSTATUS KzAdapterPin::StreamEvent(PHW_EVENT_DESCRIPTOR eventDescriptor) {
    (void)eventDescriptor;  // the pins announce no events
    return STATUS_SUCCESS;
}
