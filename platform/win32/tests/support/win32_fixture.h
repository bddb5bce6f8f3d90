// A user program's world for the Win32 stand-in's tests: a 32- or 64-bit
// process that the test thread runs in, an active registry, object
// namespace, device database and file store, and the process report checked
// clean at the end.
#pragma once

#include <gtest/gtest.h>

#include "platform/io/object_namespace.h"
#include "platform/io/process.h"
#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "platform/win32/device_database.h"
#include "platform/win32/file_store.h"
#include "platform/win32/user_report.h"
#include "platform/win32/win32.h"

class Win32Fixture : public ::testing::Test {
  protected:
    explicit Win32Fixture(unsigned wordSize = 64)
        : process_(wordSize == 32 ? u"user32.exe" : u"user64.exe", wordSize), scope_(&process_) {
        KzRegistrySetActive(&registry_);
        KzNamespaceSetActive(&namespace_);
        KzDeviceDatabaseSetActive(&database_);
        KzFileStoreSetActive(&files_);
    }
    ~Win32Fixture() override {
        KzRegistrySetActive(nullptr);
        KzNamespaceSetActive(nullptr);
        KzDeviceDatabaseSetActive(nullptr);
        KzFileStoreSetActive(nullptr);
    }
    void TearDown() override {
        const KzWinProcessReport report = KzWinReportProcess(process_);
        EXPECT_TRUE(report.Clean()) << report.Describe();
    }

    KzRegistry registry_;
    KzObjectNamespace namespace_;
    KzDeviceDatabase database_;
    KzFileStore files_;
    KzProcess process_;
    KzProcessScope scope_;
};
