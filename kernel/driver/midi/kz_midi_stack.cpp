// The adapter's MIDI objects.
#include "kernel/driver/midi/kz_midi_stack.h"

#include "kernel/driver/midi/kz_midi_port_manager.h"
#include "kernel/driver/usb/kz_usb_device.h"

// The link gets the device first; Create returns null when a port manager already exists, which
// makes this false.
bool KzMidiStack::Create(KzUsbDevice* device) {
    link_.SetDevice(device);
    portManager_ = KzMidiPortManager::Create();
    return portManager_ != nullptr;
}

bool KzMidiStack::StartPortManager() {
    return portManager_ != nullptr && link_.Device() != nullptr && portManager_->Start(&link_);
}

bool KzMidiStack::StartRouter(KzMidiClientHub* hub) {
    if (link_.Device() == nullptr || !router_.Init(link_.Caps())) {
        return false;
    }
    router_.BindDevice(&link_);
    router_.BindHub(hub);
    router_.BindPortManager(portManager_);
    if (portManager_ != nullptr) {
        portManager_->BindRouter(&router_);
    }
    return true;
}

// Unbinding before Stop keeps the winding-down router thread from reaching the device, hub or port
// manager; the port manager drops the router only after it has stopped.
void KzMidiStack::StopRouter() {
    router_.BindDevice(nullptr);
    router_.BindHub(nullptr);
    router_.BindPortManager(nullptr);
    router_.Stop();
    if (portManager_ != nullptr) {
        portManager_->BindRouter(nullptr);
    }
}

void KzMidiStack::Stop() {
    StopRouter();
    if (portManager_ != nullptr) {
        portManager_->Stop();
    }
}

void KzMidiStack::Teardown() {
    StopRouter();
    // Destroy acts on the driver's one port manager, so the member is only cleared here; the link
    // loses the device last.
    if (portManager_ != nullptr) {
        KzMidiPortManager::Destroy();
        portManager_ = nullptr;
    }
    link_.SetDevice(nullptr);
}
