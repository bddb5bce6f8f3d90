// KzAdapter: the client hub and the controller-event reader. The hub reaches
// the device's model control for driver messages; the model control reaches
// the hub (device messages for the clients), the reader's control map (the
// control events of the models without a reader thread) and the streaming
// engine's level meters (the engine meters the unit's VU display shows).
#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/controls/kz_control_event_reader.h"
#include "kernel/driver/hub/kz_client_hub.h"
#include "kernel/driver/meters/kz_level_meters.h"
#include "kernel/driver/model/kz_model_control.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/driver/usb/ports/stream_engine_port.h"

namespace {

// Every model control the factory makes is a KzModelControl.
KzModelControl* ModelControlOf(KzUsbDevice* device) {
    return device != nullptr ? static_cast<KzModelControl*>(device->ModelControl()) : nullptr;
}

}  // namespace

void KzAdapter::StartClients() {
    if (usbDevice_->Caps().hasControlEvents && eventReader_ == nullptr) {
        eventReader_ = new (NonPagedPool) KzControlEventReader(usbDevice_->Caps());
    }
    if (eventReader_ != nullptr) {
        eventReader_->BindMidi(&midi_.Router(), midi_.PortManager());
        if (eventReader_->Start(usbDevice_)) {
            eventReader_->StartTransfer();
        }
    }
    if (KzModelControl* control = ModelControlOf(usbDevice_)) {
        KzModelControlLinks links;
        links.hub = hub_;
        links.controlMap = eventReader_;
        if (KzStreamEnginePort* engine = usbDevice_->StreamEngine()) {
            links.meters = engine->LevelMeters();  // lives as long as the device, like the control
        }
        control->SetLinks(links);
        if (hub_ != nullptr) {
            hub_->AttachModelControl(control);
        }
    }
}

void KzAdapter::StopClients() {
    // The model control goes with the device: no driver message reaches it afterwards. Its
    // links stay: the hub and the reader outlive it.
    if (hub_ != nullptr) {
        hub_->AttachModelControl(nullptr);
    }
    if (eventReader_ != nullptr) {
        eventReader_->BindMidi(nullptr, nullptr);
        if (usbDevice_ != nullptr && usbDevice_->IsDeviceGone()) {
            eventReader_->MarkDeviceGone();
        }
        eventReader_->StopAll();
    }
}

void KzAdapter::TeardownClients() {
    StopClients();
    if (eventReader_ != nullptr) {
        eventReader_->Stop();  // saves the maps; the object stays until the device is gone
    }
}
