// The driver loaded on the simulated machine with one simulated USB device
// of a chosen model started: the USB device object, its vendor channel and
// the device's request log within reach. Time runs 10 times faster, so the
// driver's 1 s and 5 s time-outs cost 0.1 s and 0.5 s, while the margins
// that must hold (a reply well inside the proxy's 5 s, a busy time well
// inside the 1 s poll) stay wide enough for a loaded machine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/tests/support/driver_machine_fixture.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/driver/usb/kz_vendor_mutex.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/verifier.h"

class UsbDeviceTest : public DriverMachineTest {
  protected:
    void SetUp() override {
        DriverMachineTest::SetUp();
        KzClockSetSpeed(10);
    }

    void TearDown() override {
        EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked()) << KzVerifierDescribeThreadState();
        DriverMachineTest::TearDown();
        KzUsbDevice::SetPartFactoriesForTesting({});
        KzVendorMutexFailNextWaitForTesting(STATUS_SUCCESS);
        KzClockReset();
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

    // Waits (real time, generously) until the condition holds.
    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    // Unloads with nothing left behind, every thread back at PASSIVE_LEVEL.
    void FinishClean() {
        UnloadClean();
        KzVerifierAssertPassiveAndUnlocked("end of a USB device test");
    }

  private:
    KzDeviceNode* node_ = nullptr;
};
