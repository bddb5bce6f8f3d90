// A device with its kernel-message services, as a control program holds
// them: the device manager started in a 32- or 64-bit program on the machine,
// the unit plugged in, and services taken from its description and given
// back at the end.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "devmgr/control/kz_device_controls.h"
#include "devmgr/device/kz_device_description.h"
#include "devmgr/manager/kz_device_manager_win.h"
#include "devmgr/tests/support/devmgr_machine.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_client_ids.h"

class ChannelWorld {
  public:
    ChannelWorld(unsigned wordSize, std::uint16_t productId,
                 std::uint32_t clientId = KZ_CLIENTID_CONTROL_PANEL)
        : machine(wordSize) {
        device = machine.Plug(productId);
        KzDeviceMgrBase* manager = GetDeviceManager();
        if (manager != nullptr && manager->Start(clientId) == 0 && manager->GetNumDevices() > 0) {
            unit = manager->GetDevice(0);
        }
    }
    ~ChannelWorld() {
        for (std::uint32_t id = 0; id < KZ_SERVICE_COUNT; ++id) {
            while (held_[id] > 0) {
                EXPECT_EQ(unit->ReleaseService(id), 0u) << id;
                --held_[id];
            }
        }
        DestroyDeviceManager();
    }

    template <typename Service>
    Service* Take(std::uint32_t id, std::uint32_t* result = nullptr) {
        std::uint32_t answer = 1;
        KzBaseService* service = unit != nullptr ? unit->AcquireService(id, &answer) : nullptr;
        if (result != nullptr) {
            *result = answer;
        }
        if (service == nullptr) {
            return nullptr;
        }
        ++held_[id];
        return dynamic_cast<Service*>(service);
    }
    void Give(std::uint32_t id) {
        ASSERT_GT(held_[id], 0);
        EXPECT_EQ(unit->ReleaseService(id), 0u);
        --held_[id];
    }

    DevMgrMachine machine;
    KzSimUsbDevice* device = nullptr;
    KzDeviceDescription* unit = nullptr;

  private:
    int held_[KZ_SERVICE_COUNT] = {};
};

// What a callback heard, for the test thread to wait on.
template <typename T>
class Heard {
  public:
    void Add(const T& item) {
        std::lock_guard<std::mutex> hold(lock_);
        items_.push_back(item);
    }
    std::vector<T> Items() {
        std::lock_guard<std::mutex> hold(lock_);
        return items_;
    }
    // Lets the machine run until `count` items were heard.
    bool WaitFor(std::size_t count, ULONG timeoutMs = 5000) {
        return KzRunUntil([&] { return Items().size() >= count; }, timeoutMs);
    }

  private:
    std::mutex lock_;
    std::vector<T> items_;
};
