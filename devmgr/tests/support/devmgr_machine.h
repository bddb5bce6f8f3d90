// The device manager's world in a test: a simulated machine with the audio
// driver loaded and its package installed, a USB bus, and one user program
// (32- or 64-bit) that the test thread runs as; the device proxy when a test
// loads it. At the end every device leaves, the program's Win32 report and
// the drivers' unload reports must be clean.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devmgr/device/kz_device_description.h"
#include "devmgr/manager/kz_device_manager_win.h"
#include "platform/win32/user_report.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "sim/machine.h"
#include "sim/quarrow/sim_quarrow_driver.h"
#include "sim/sim_device_proxy.h"
#include "sim/usb/sim_driver_package.h"
#include "sim/usb/sim_usb_plug.h"

class DevMgrMachine {
  public:
    // `withProxy`: the device proxy is loaded first, as Windows loads it before the audio
    // driver's devices start (each driver's unload report counts what was allocated after it
    // loaded).
    explicit DevMgrMachine(unsigned wordSize, bool withProxy = false)
        : machine_(std::make_unique<KzMachine>()), bus_(std::make_unique<KzSimUsbBus>()) {
        if (withProxy) {
            EXPECT_NE(KzSimLoadDeviceProxy(*machine_, &KzProxyDriverEntry), nullptr);
            proxyLoaded_ = true;
        }
        machine_->Registry().CreateKey(KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) +
                                       u"\\Parameters");
        machine_->InstallDriverPackage(KzSimAudioDriverPackage(KZ_DRIVER_SERVICE_NAME));
        EXPECT_EQ(machine_->LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry), STATUS_SUCCESS);
        process_ =
            machine_->CreateProcess(wordSize == 32 ? u"control32.exe" : u"control64.exe", wordSize);
        scope_ = std::make_unique<KzProcessScope>(process_);
    }

    ~DevMgrMachine() {
        const KzWinProcessReport report = KzWinReportProcess(*process_);
        EXPECT_TRUE(report.Clean()) << report.Describe();
        while (!plugged_.empty()) {
            Unplug(plugged_.front().device);
        }
        scope_.reset();
        const KzUnloadReport unload = machine_->UnloadDriver(KZ_DRIVER_SERVICE_NAME);
        EXPECT_TRUE(unload.Clean()) << unload.Describe();
        if (machine_->Driver(KZ_SIM_QUARROW_SERVICE_NAME) != nullptr) {
            const KzUnloadReport quarrow = machine_->UnloadDriver(KZ_SIM_QUARROW_SERVICE_NAME);
            EXPECT_TRUE(quarrow.Clean()) << quarrow.Describe();
        }
        if (proxyLoaded_) {
            const KzUnloadReport proxy = machine_->UnloadDriver(KZ_PROXY_SERVICE_NAME);
            EXPECT_TRUE(proxy.Clean()) << proxy.Describe();
        }
        bus_.reset();
        machine_.reset();
    }

    // Installs the package again with a driver of an older version (2.8.9.0,
    // given by the class key's text alone), before 2.8.9a: the Brenlow and the
    // Velloq Roan and Sorrel then get the control that reaches the proxy.
    void InstallOlderDriver() {
        KzDriverPackage package = KzSimAudioDriverPackage(KZ_DRIVER_SERVICE_NAME);
        package.driverFile.clear();
        package.driverVersion = "2.8.9.0";
        machine_->InstallDriverPackage(package);
    }

    // Plugs a device of the model in and starts it when the driver took it.
    // The driver serves one device: a later one stays on the bus, as Plug and
    // Play shows it, without a started driver.
    KzSimUsbDevice* Plug(std::uint16_t productId) {
        const KzSimUsbPlugged plugged =
            KzSimPlugIntoMachine(*machine_, *bus_, KZ_DRIVER_SERVICE_NAME, productId);
        EXPECT_NE(plugged.device, nullptr);
        if (plugged.node != nullptr) {
            machine_->StartDevice(plugged.node);
        }
        plugged_.push_back(plugged);
        return plugged.device;
    }

    // Plugs a Quarrow interface in under its own driver (loaded with its
    // package at the first call) and starts it; the simulated device behind
    // it, or null.
    KzSimQuarrowDevice* PlugQuarrow(KzSimUsbDevice** usbDevice = nullptr) {
        if (machine_->Driver(KZ_SIM_QUARROW_SERVICE_NAME) == nullptr) {
            machine_->InstallDriverPackage(KzSimQuarrowDriverPackage());
            EXPECT_EQ(machine_->LoadDriver(KZ_SIM_QUARROW_SERVICE_NAME, &KzSimQuarrowDriverEntry),
                      STATUS_SUCCESS);
        }
        const KzSimUsbPlugged plugged =
            KzSimPlugIntoMachine(*machine_, *bus_, KZ_SIM_QUARROW_SERVICE_NAME, KZ_PID_QUARROW);
        EXPECT_NE(plugged.node, nullptr);
        if (plugged.node == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(machine_->StartDevice(plugged.node), STATUS_SUCCESS);
        plugged_.push_back(plugged);
        if (usbDevice != nullptr) {
            *usbDevice = plugged.device;
        }
        return KzSimQuarrowDeviceOf(plugged.node);
    }

    void Unplug(KzSimUsbDevice* device) {
        for (auto it = plugged_.begin(); it != plugged_.end(); ++it) {
            if (it->device == device) {
                KzSimUnplugFromMachine(*machine_, *bus_, *it, true);
                plugged_.erase(it);
                return;
            }
        }
    }

    // Unloads the audio driver and loads it again, as after the last device
    // went: the driver starts one device per load. The proxy's contexts of
    // the handles the program still holds on it were made since the load too,
    // but they are the proxy's, not the audio driver's.
    void ReloadDriver() {
        KzUnloadReport unload = machine_->UnloadDriver(KZ_DRIVER_SERVICE_NAME);
        std::erase_if(unload.leakedPool,
                      [](const std::string& leak) { return leak.starts_with("tag 'KzPc'"); });
        EXPECT_TRUE(unload.Clean()) << unload.Describe();
        EXPECT_EQ(machine_->LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry), STATUS_SUCCESS);
    }

    const std::string& InstanceId(KzSimUsbDevice* device) const {
        for (const auto& p : plugged_) {
            if (p.device == device) {
                return p.instanceId;
            }
        }
        static const std::string none;
        return none;
    }

    KzMachine& Machine() { return *machine_; }
    KzProcess& Process() { return *process_; }

  private:
    std::unique_ptr<KzMachine> machine_;
    std::unique_ptr<KzSimUsbBus> bus_;
    KzProcess* process_ = nullptr;
    std::unique_ptr<KzProcessScope> scope_;
    std::vector<KzSimUsbPlugged> plugged_;
    bool proxyLoaded_ = false;
};

// What the change callbacks heard, in order: "+" or "-" and the
// description's name, product id and type code.
struct ChangeRecord {
    KzDeviceDescription* description;
    bool connected;
};

class ChangeJournal {
  public:
    ChangeJournal() : changed_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~ChangeJournal() { CloseHandle(changed_); }

    static void Callback(KzDeviceDescription* description, std::uint8_t connected, void* context) {
        auto* self = static_cast<ChangeJournal*>(context);
        {
            std::lock_guard<std::mutex> hold(self->lock_);
            self->records_.push_back({description, connected != 0});
        }
        SetEvent(self->changed_);
    }

    // Waits (on the clock, generously) until `count` changes were heard.
    bool WaitFor(std::size_t count) {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (records_.size() >= count) {
                    return true;
                }
            }
            if (WaitForSingleObject(changed_, 20000) != WAIT_OBJECT_0) {
                return false;
            }
        }
    }
    std::vector<ChangeRecord> Records() {
        std::lock_guard<std::mutex> hold(lock_);
        return records_;
    }

  private:
    std::mutex lock_;
    std::vector<ChangeRecord> records_;
    HANDLE changed_;
};
