// A device whose answers come from the fuzz input: a simulated device of a real model underneath,
// with its descriptors, its control replies or its isochronous IN packets replaced where a target
// says so. What it answers is everything a real device (or a faulty one) could send on the wire;
// the host controller still does what the bus does (it never moves more than a packet's room).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/usb/usb_function.h"
#include "sim/usb/sim_usb_device.h"

class KzFuzzUsbDevice : public KzUsbFunction {
  public:
    explicit KzFuzzUsbDevice(std::uint16_t productId);

    KzSimUsbDevice& Inner() { return inner_; }

    // Replaced descriptors (empty: the model's own).
    std::vector<UCHAR> deviceDescriptor;
    std::vector<UCHAR> configurationDescriptor;
    // A control reply of its own, or nothing for the model's.
    using ControlHook =
        std::function<std::optional<KzUsbOutcome>(const USB_SETUP_PACKET& setup, UCHAR* data)>;
    // An isochronous packet of its own (IN or OUT), or nothing for the model's.
    using IsochHook =
        std::function<std::optional<KzUsbOutcome>(UCHAR endpoint, UCHAR* buffer, ULONG length)>;
    // Set the hooks before the device is plugged or while nothing runs on it; they are called
    // one at a time.
    void SetControlHook(ControlHook hook);
    void SetIsochHook(IsochHook hook);

    KzUsbSpeed Speed() const override { return inner_.Speed(); }
    std::span<const UCHAR> DeviceDescriptor() const override;
    std::span<const UCHAR> ConfigurationDescriptor() const override;
    KzUsbOutcome Control(const USB_SETUP_PACKET& setup, UCHAR* data) override;
    bool SetConfiguration(UCHAR value) override { return inner_.SetConfiguration(value); }
    bool SetInterface(UCHAR number, UCHAR setting) override {
        return inner_.SetInterface(number, setting);
    }
    KzUsbOutcome Transfer(UCHAR endpoint, UCHAR* buffer, ULONG length) override {
        return inner_.Transfer(endpoint, buffer, length);
    }
    KzUsbOutcome IsochPacket(UCHAR endpoint, ULONG frame, UCHAR* buffer, ULONG length) override;
    std::size_t IsochPackets(UCHAR endpoint, std::span<KzUsbIsochPacket> packets) override;
    void ResetEndpoint(UCHAR endpoint) override { inner_.ResetEndpoint(endpoint); }

  private:
    KzSimUsbDevice inner_;
    std::mutex lock_;  // one hook call at a time
    ControlHook control_;
    IsochHook isoch_;
};

// Reads the fuzz input's script for a hook: a fixed list of entries used in turn, so the device
// answers the same way however often the driver asks.
template <typename Entry>
class KzFuzzScript {
  public:
    explicit KzFuzzScript(std::vector<Entry> entries) : entries_(std::move(entries)) {}
    // The next entry (the list repeats); null when the list is empty.
    const Entry* Next() {
        if (entries_.empty()) {
            return nullptr;
        }
        const Entry* entry = &entries_[next_ % entries_.size()];
        ++next_;
        return entry;
    }

  private:
    std::vector<Entry> entries_;
    std::size_t next_ = 0;
};
