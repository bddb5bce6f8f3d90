#include "kernel/driver/adapter/kz_adapter.h"

#include <atomic>
#include <new>

#include "kernel/driver/usb/kz_usb_device.h"

namespace {
std::atomic<bool> g_startFailsForTesting{false};

void CompleteStreamSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}
}  // namespace

KzAdapter::KzAdapter(KzDriver* driver, PPORT_CONFIGURATION_INFORMATION configInfo)
    : driver_(driver), configInfo_(*configInfo) {
    usbDevice_ = KzUsbDevice::Create(configInfo_.PhysicalDeviceObject, this);
    if (usbDevice_ != nullptr && !NT_SUCCESS(usbDevice_->ConstructionStatus())) {
        KzUsbDevice::Destroy(usbDevice_);
        usbDevice_ = nullptr;
    }
}

KzAdapter::~KzAdapter() {
    Teardown();
    started_ = false;
}

void KzAdapter::Teardown() {
    if (tornDown_) {
        return;
    }
    tornDown_ = true;
    if (usbDevice_ != nullptr) {
        usbDevice_->StopMidiIn();
        KzUsbDevice* device = usbDevice_;
        usbDevice_ = nullptr;
        KzUsbDevice::Destroy(device);
    }
}

void KzAdapter::StopAll() {
    if (stopped_) {
        return;
    }
    if (usbDevice_ != nullptr) {
        usbDevice_->StopMidiIn();
        usbDevice_->OnSurpriseRemoval();
    }
    stopped_ = true;
}

KzAdapter* KzAdapter::CreateInExtension(PVOID deviceExtension, KzDriver* driver,
                                        PPORT_CONFIGURATION_INFORMATION configInfo) {
    return new (deviceExtension) KzAdapter(driver, configInfo);
}

void KzAdapter::DestroyInExtension(KzAdapter* adapter) {
    adapter->~KzAdapter();
}

void KzAdapter::Start() {
    started_ = false;
    if (g_startFailsForTesting.load() || usbDevice_ == nullptr) {
        return;
    }
    if (!NT_SUCCESS(usbDevice_->OnStartDevice(nullptr))) {
        return;
    }
    started_ = true;
}

void KzAdapter::CompleteDeviceSrb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
    srb->Status = status;
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}

void KzAdapter::DispatchDeviceSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    if (driver_ == nullptr) {
        CompleteDeviceSrb(srb, STATUS_IO_DEVICE_ERROR);
        return;
    }
    switch (srb->Command) {
        case SRB_INITIALIZATION_COMPLETE:
            CompleteDeviceSrb(srb, STATUS_SUCCESS);
            return;
        case SRB_SURPRISE_REMOVAL:
            StopAll();
            if (srb->Irp != nullptr) {
                srb->Irp->IoStatus.Status = STATUS_SUCCESS;
            }
            CompleteDeviceSrb(srb, STATUS_SUCCESS);
            return;
        default:
            CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
            return;
    }
}

void KzAdapter::CancelSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    if ((srb->Flags & SRB_HW_FLAGS_STREAM_REQUEST) != 0) {
        CancelStreamSrb(srb);
        return;
    }
    CompleteDeviceSrb(srb, STATUS_NOT_IMPLEMENTED);
}

void KzAdapter::TimeoutSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    StreamClassDeviceNotification(ReadyForNextDeviceRequest, srb->HwDeviceExtension);
}

void KzAdapter::CancelStreamSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteStreamSrb(srb, STATUS_CANCELLED);
}

void KzAdapter::TimeoutStreamSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    CompleteStreamSrb(srb, STATUS_CANCELLED);
}

void KzAdapter::SetStartFailsForTesting(bool fails) {
    g_startFailsForTesting.store(fails);
}
