// A simulated machine with the driver installed, for tests that drive the
// driver as the system does: load, plug devices in, remove them, unload.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/driver/kz_driver.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "sim/machine.h"
#include "sim/usb/sim_usb_plug.h"

class DriverMachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<KzMachine>();
        bus_ = std::make_unique<KzSimUsbBus>();
    }

    void TearDown() override {
        KzAdapter::SetStartFailsForTesting(false);
        UnplugAll();
        bus_.reset();
        machine_.reset();
    }

    KzMachine& Machine() { return *machine_; }
    KzRegistry& Registry() { return machine_->Registry(); }

    static std::u16string ServiceKey() { return KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME); }
    static std::u16string ParametersKey() { return ServiceKey() + u"\\Parameters"; }

    NTSTATUS Load() { return machine_->LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry); }

    // Unloads and expects nothing left behind (device objects, pool). The
    // simulated devices leave the machine and the bus first: their device
    // objects are the bus's.
    void UnloadClean() {
        UnplugAll();
        const KzUnloadReport report = machine_->UnloadDriver(KZ_DRIVER_SERVICE_NAME);
        EXPECT_TRUE(report.Clean()) << report.Describe();
    }

    // Plugs a simulated USB device of the model in and starts it; answers
    // the start's status.
    NTSTATUS PlugIn(KzDeviceNode** node = nullptr, std::uint16_t productId = KZ_PID_QUARROW) {
        const KzSimUsbPlugged plugged =
            KzSimPlugIntoMachine(*machine_, *bus_, KZ_DRIVER_SERVICE_NAME, productId);
        EXPECT_NE(nullptr, plugged.node);
        if (plugged.node == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        plugged_.push_back(plugged);
        if (node != nullptr) {
            *node = plugged.node;
        }
        return machine_->StartDevice(plugged.node);
    }

    KzSimUsbBus& Bus() { return *bus_; }
    // The simulated device of the last PlugIn.
    KzSimUsbDevice* LastDevice() { return plugged_.empty() ? nullptr : plugged_.back().device; }

    // Every simulated device leaves the machine (when still there) and the bus.
    void UnplugAll() {
        for (const KzSimUsbPlugged& plugged : plugged_) {
            KzSimUnplugFromMachine(*machine_, *bus_, plugged, false);
        }
        plugged_.clear();
    }

  private:
    std::unique_ptr<KzMachine> machine_;
    std::unique_ptr<KzSimUsbBus> bus_;
    std::vector<KzSimUsbPlugged> plugged_;
};
