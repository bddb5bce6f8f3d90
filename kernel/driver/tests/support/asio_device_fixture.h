// A USB device test with an ASIO test host: at the end the host goes first, then the driver,
// and no view of a shared buffer may stay mapped.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "kernel/driver/tests/support/asio_test_host.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "platform/io/mdl.h"

class AsioDeviceTest : public UsbDeviceTest {
  protected:
    void TearDown() override {
        host_.reset();
        FinishClean();
        EXPECT_EQ(KzMmLiveViewCount(), 0u) << KzMmViewLeakReport();
        KzMmClearViewLeaks();
        UsbDeviceTest::TearDown();
    }

    std::unique_ptr<KzAsioTestHost> host_;
};
