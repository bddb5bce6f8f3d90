// KzSimUsbBus: the simulated machine's USB bus: one host controller and the
// simulated devices plugged into it, and their plugging into the machine's
// Plug and Play so that a driver's adapter receives the device's physical
// device object in its port configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/usb/usb_host_controller.h"
#include "sim/usb/sim_usb_device.h"

class KzMachine;
struct KzDeviceNode;

class KzSimUsbBus {
  public:
    KzSimUsbBus();
    // Releases every device (unplugging what is still attached).
    ~KzSimUsbBus();
    KzSimUsbBus(const KzSimUsbBus&) = delete;
    KzSimUsbBus& operator=(const KzSimUsbBus&) = delete;

    KzUsbHostController& Host() { return host_; }

    // Makes a device of the model with that product id and attaches it to the
    // host (its PDO: device->PhysicalDevice()). Null for an unknown id or
    // without memory for the PDO.
    KzSimUsbDevice* Plug(std::uint16_t productId);
    // Detaches (when still attached) and destroys a device; the PDO is deleted.
    void Remove(KzSimUsbDevice* device);
    const std::vector<std::unique_ptr<KzSimUsbDevice>>& Devices() const { return devices_; }

  private:
    KzUsbHostController host_;
    std::vector<std::unique_ptr<KzSimUsbDevice>> devices_;
};
