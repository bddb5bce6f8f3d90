// The simulated machine's USB bus.
#include "sim/usb/sim_usb_bus.h"

#include <algorithm>

KzSimUsbBus::KzSimUsbBus() = default;

// Removes from the back, one device at a time, so each PDO goes back to the host through Remove;
// the loop ends because Remove erases the device it is given.
KzSimUsbBus::~KzSimUsbBus() {
    while (!devices_.empty()) {
        Remove(devices_.back().get());
    }
}

KzSimUsbDevice* KzSimUsbBus::Plug(std::uint16_t productId) {
    const KzSimUsbModel* model = KzSimFindModel(productId);
    if (model == nullptr) {
        return nullptr;
    }
    // The device is made before the host attaches it so the host can keep its pointer; when Attach
    // returns null, the unique_ptr frees it and nothing is kept.
    auto device = std::make_unique<KzSimUsbDevice>(*model);
    PDEVICE_OBJECT pdo = host_.Attach(device.get());
    if (pdo == nullptr) {
        return nullptr;
    }
    device->Connect(&host_, pdo);
    devices_.push_back(std::move(device));
    return devices_.back().get();
}

void KzSimUsbBus::Remove(KzSimUsbDevice* device) {
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [device](const auto& d) { return d.get() == device; });
    // A pointer that is not on this bus, or was already removed, is ignored, so removing twice
    // does nothing.
    if (it == devices_.end()) {
        return;
    }
    // The host gives up the PDO while the device is still alive; erase destroys the device only
    // afterwards.
    host_.Release(device->PhysicalDevice());
    devices_.erase(it);
}
