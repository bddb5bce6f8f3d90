/*
 * Gives each test a fresh simulated machine with a 64- and a 32-bit program. It loads the proxy
 * through its driver entry when asked, and unloads it expecting a clean report and no live
 * endpoint blocks.
 */
#include "kernel/proxy/tests/support/proxy_fixture.h"

#include <gtest/gtest.h>

#include "shared/kz_driver_entries.h"
#include "sim/sim_device_proxy.h"

void ProxyMachineTest::SetUp() {
    machine_ = std::make_unique<KzMachine>();
    process64_ = machine_->CreateProcess(u"control64.exe", 64);
    process32_ = machine_->CreateProcess(u"control32.exe", 32);
}

void ProxyMachineTest::TearDown() {
    machine_.reset();
}

void ProxyMachineTest::LoadProxy() {
    node_ = KzSimLoadDeviceProxy(*machine_, &KzProxyDriverEntry);
    ASSERT_NE(nullptr, node_);
}

KzProxyDevice* ProxyMachineTest::Proxy() const {
    // Returns null once the node is removed or has no functional device.
    if (node_ == nullptr || node_->removed || node_->functionalDevice == nullptr) {
        return nullptr;
    }
    return static_cast<KzProxyDevice*>(node_->functionalDevice->DeviceExtension);
}

void ProxyMachineTest::UnloadProxyClean() {
    const KzUnloadReport report = machine_->UnloadDriver(KZ_PROXY_SERVICE_NAME);
    EXPECT_TRUE(report.Clean()) << report.Describe();
    EXPECT_EQ(0u, KzProxyEndpointList::LiveBlocks());
}
