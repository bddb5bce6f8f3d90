// A simulated machine with the driver installed, for tests that drive the
// driver as the system does: load, plug devices in, remove them, unload.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/driver/kz_driver.h"
#include "kernel/driver/driver/kz_driver_entry.h"
#include "sim/machine.h"

class DriverMachineTest : public ::testing::Test {
  protected:
    void SetUp() override { machine_ = std::make_unique<KzMachine>(); }

    void TearDown() override {
        KzAdapter::SetStartFailsForTesting(false);
        machine_.reset();
    }

    KzMachine& Machine() { return *machine_; }
    KzRegistry& Registry() { return machine_->Registry(); }

    static std::u16string ServiceKey() { return KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME); }
    static std::u16string ParametersKey() { return ServiceKey() + u"\\Parameters"; }

    NTSTATUS Load() { return machine_->LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry); }

    // Unloads and expects nothing left behind (device objects, pool).
    void UnloadClean() {
        const KzUnloadReport report = machine_->UnloadDriver(KZ_DRIVER_SERVICE_NAME);
        EXPECT_TRUE(report.Clean()) << report.Describe();
    }

    // Plugs a device in and starts it; answers the start's status.
    NTSTATUS PlugIn(KzDeviceNode** node = nullptr) {
        KzDeviceNode* added = machine_->AddDevice(KZ_DRIVER_SERVICE_NAME);
        EXPECT_NE(nullptr, added);
        if (added == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        if (node != nullptr) {
            *node = added;
        }
        return machine_->StartDevice(added);
    }

  private:
    std::unique_ptr<KzMachine> machine_;
};
