#include "kernel/driver/fuzz/support/fuzz_usb_device.h"

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "sim/usb/sim_usb_models.h"

namespace {

const KzSimUsbModel& ModelOf(std::uint16_t productId) {
    const KzSimUsbModel* model = KzSimFindModel(productId);
    if (model == nullptr) {
        KzFuzzFail("no simulated model has product id 0x%04X", productId);
    }
    return *model;
}

}  // namespace

KzFuzzUsbDevice::KzFuzzUsbDevice(std::uint16_t productId) : inner_(ModelOf(productId)) {
    // No target reads what the device is sent, and a kept sink reserves its whole capacity with
    // the first packet: for a device made for every input, a tenth of the input's time.
    inner_.KeepSink(false);
    inner_.KeepRecords(false);  // nor its records of what the driver did
}

void KzFuzzUsbDevice::SetControlHook(ControlHook hook) {
    std::lock_guard guard(lock_);
    control_ = std::move(hook);
}

void KzFuzzUsbDevice::SetIsochHook(IsochHook hook) {
    std::lock_guard guard(lock_);
    isoch_ = std::move(hook);
}

std::span<const UCHAR> KzFuzzUsbDevice::DeviceDescriptor() const {
    return deviceDescriptor.empty() ? inner_.DeviceDescriptor() : std::span(deviceDescriptor);
}

std::span<const UCHAR> KzFuzzUsbDevice::ConfigurationDescriptor() const {
    return configurationDescriptor.empty() ? inner_.ConfigurationDescriptor()
                                           : std::span(configurationDescriptor);
}

KzUsbOutcome KzFuzzUsbDevice::Control(const USB_SETUP_PACKET& setup, UCHAR* data) {
    {
        std::lock_guard guard(lock_);
        if (control_) {
            if (const std::optional<KzUsbOutcome> outcome = control_(setup, data)) {
                return *outcome;
            }
        }
    }
    return inner_.Control(setup, data);
}

KzUsbOutcome KzFuzzUsbDevice::IsochPacket(UCHAR endpoint, ULONG frame, UCHAR* buffer,
                                          ULONG length) {
    {
        std::lock_guard guard(lock_);
        if (isoch_) {
            if (const std::optional<KzUsbOutcome> outcome = isoch_(endpoint, buffer, length)) {
                return *outcome;
            }
        }
    }
    return inner_.IsochPacket(endpoint, frame, buffer, length);
}

std::size_t KzFuzzUsbDevice::IsochPackets(UCHAR endpoint, std::span<KzUsbIsochPacket> packets) {
    bool scripted;
    {
        std::lock_guard guard(lock_);
        scripted = static_cast<bool>(isoch_);
    }
    if (scripted) {
        // The script answers packet by packet, the model's device where it has no answer.
        return KzUsbFunction::IsochPackets(endpoint, packets);
    }
    return inner_.IsochPackets(endpoint, packets);
}
