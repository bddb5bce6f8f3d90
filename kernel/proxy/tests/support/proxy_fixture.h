// The device proxy on a simulated machine, for its tests: the proxy loaded
// with its root device and a 32- and a 64-bit program to call it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "kernel/proxy/kz_proxy_device.h"
#include "kernel/proxy/tests/support/proxy_clients.h"
#include "platform/io/process.h"
#include "sim/machine.h"

class ProxyMachineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    KzMachine& Machine() { return *machine_; }
    // Loads the proxy with its root device (its Parameters key written first, when given).
    void LoadProxy();
    KzDeviceNode* ProxyNode() const { return node_; }
    KzProxyDevice* Proxy() const;
    // Removes the proxy's device (when still there) and unloads it, expecting nothing left.
    void UnloadProxyClean();

    KzProcess* Process64() const { return process64_; }
    KzProcess* Process32() const { return process32_; }

  private:
    std::unique_ptr<KzMachine> machine_;
    KzDeviceNode* node_ = nullptr;
    KzProcess* process64_ = nullptr;
    KzProcess* process32_ = nullptr;
};
