// The driver loaded on the simulated machine with one simulated USB device
// of a chosen model started: the USB device object, its vendor channel and
// the device's request log within reach. The machine runs on virtual time, so
// the driver's 1 s and 5 s time-outs cost no real time and hold exactly.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/tests/support/driver_machine_fixture.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/driver/usb/kz_vendor_mutex.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/verifier.h"

class UsbDeviceTest : public DriverMachineTest {
  protected:
    void TearDown() override {
        EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked()) << KzVerifierDescribeThreadState();
        DriverMachineTest::TearDown();
        KzUsbDevice::SetPartFactoriesForTesting({});
        KzVendorMutexFailNextWaitForTesting(STATUS_SUCCESS);
    }

    // Loads the driver and starts a device of the model; answers the start.
    NTSTATUS StartModel(std::uint16_t productId) {
        const NTSTATUS loaded = Load();
        EXPECT_EQ(STATUS_SUCCESS, loaded);
        if (!NT_SUCCESS(loaded)) {
            return loaded;
        }
        return PlugIn(&node_, productId);
    }

    KzUsbDevice* Device() {
        KzDriver* driver = KzDriver::Instance();
        KzAdapter* adapter = driver != nullptr ? driver->Adapter() : nullptr;
        return adapter != nullptr ? adapter->UsbDevice() : nullptr;
    }
    KzSimUsbDevice* Sim() { return LastDevice(); }
    KzDeviceNode* Node() { return node_; }

    // Vendor requests whose wValue (operation | argument << 8) is `value`.
    std::size_t CountVendor(std::uint16_t value) {
        std::size_t count = 0;
        for (const KzSimUsbRecord& record : Sim()->VendorRequests()) {
            count += record.value == value ? 1 : 0;
        }
        return count;
    }

    // Lets the machine run until the condition holds (at most timeoutMs of simulated time).
    static bool WaitUntil(const std::function<bool()>& condition, ULONG timeoutMs = 10000) {
        return KzRunUntil(condition, timeoutMs);
    }

    // Unloads with nothing left behind, every thread back at PASSIVE_LEVEL.
    void FinishClean() {
        UnloadClean();
        KzVerifierAssertPassiveAndUnlocked("end of a USB device test");
    }

  private:
    KzDeviceNode* node_ = nullptr;
};
