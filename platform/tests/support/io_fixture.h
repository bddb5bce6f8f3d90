// A small I/O world for the stand-in's own tests: an active registry and
// namespace, and a test driver object whose dispatch routines a test sets.
#pragma once

#include <gtest/gtest.h>

#include "platform/io/device_object.h"
#include "platform/io/irp.h"
#include "platform/io/object_namespace.h"
#include "platform/kernel/pool.h"
#include "platform/registry/registry.h"

class IoFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        KzRegistrySetActive(&registry_);
        KzNamespaceSetActive(&namespace_);
        driver_ = new DRIVER_OBJECT;
        mark_ = KzPoolMark();
    }

    void TearDown() override {
        while (driver_->DeviceObject != nullptr) {
            IoDeleteDevice(driver_->DeviceObject);
        }
        ObDereferenceObject(driver_);
        KzRegistrySetActive(nullptr);
        KzNamespaceSetActive(nullptr);
        EXPECT_EQ("", KzPoolLeakReport(mark_));
    }

    // A named device of the test driver (extension zero-filled).
    PDEVICE_OBJECT CreateDevice(const char16_t* name, ULONG extensionSize = 0) {
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, name);
        PDEVICE_OBJECT device = nullptr;
        EXPECT_EQ(STATUS_SUCCESS, IoCreateDevice(driver_, extensionSize, name ? &u : nullptr,
                                                 FILE_DEVICE_UNKNOWN, 0, FALSE, &device));
        return device;
    }

    KzRegistry registry_;
    KzObjectNamespace namespace_;
    PDRIVER_OBJECT driver_ = nullptr;
    ULONGLONG mark_ = 0;
};
