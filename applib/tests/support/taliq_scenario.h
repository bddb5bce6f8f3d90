// What an application does with the library, step by step, through its
// exports (called directly or through the loaded module): start with two
// callbacks, hear devices arrive and leave, read the device list, versions,
// texts and commands, and stop. Used by the in-process and the module tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "applib/tests/support/taliq_api.h"
#include "devmgr/tests/support/devmgr_machine.h"
#include "shared/kz_device_ids.h"
#include "sim/usb/sim_usb_device.h"

// The driver file's version 4.1.1.8 packed, as the device manager reads it.
inline constexpr std::uint32_t kTaliqDriverVersion = 0x04010168;

inline std::vector<HeardRecord> DeviceRecords(int connected, int productId) {
    return {{1, 2, connected, productId, 77, "", 0}, {2, 2, connected, productId, 77, "", 0}};
}

inline void RunTaliqScenario(const TaliqApi& api, DevMgrMachine& world) {
    EXPECT_EQ(api.exit(), 0);
    EXPECT_EQ(api.getNumHardwareDevices(), 0);
    ClientListener listener;
    ASSERT_EQ(api.init(0, 0, 0, ClientListener::First, ClientListener::Second, 77), 0);
    // The progress records of the start, on the caller's thread.
    std::vector<HeardRecord> heard = listener.Records();
    const std::vector<HeardRecord> progress = {{1, 1, 0, 0, 77, "", 0},
                                               {2, 1, 0, 0, 77, "", 0},
                                               {1, 1, 100, 0, 77, "", 0},
                                               {2, 1, 100, 0, 77, "", 0}};
    EXPECT_EQ(heard, progress);
    for (const HeardRecord& r : heard) {
        EXPECT_EQ(r.thread, GetCurrentThreadId());
    }
    listener.Clear();

    // Two devices arrive, the first leaves: device records in that order,
    // first then second callback, on the library's message thread.
    KzSimUsbDevice* brenlow = world.Plug(KZ_PID_BRENLOW);
    ASSERT_NE(brenlow, nullptr);
    const std::uint8_t serial[4] = {0x78, 0x56, 0x34, 0x12};
    brenlow->WriteMemory(0x80D0, serial);
    brenlow->SetFirmwareStatus(0x0107, 1);
    ASSERT_TRUE(listener.WaitFor(2));
    world.Plug(KZ_PID_VELLOQ_OCHRE);
    ASSERT_TRUE(listener.WaitFor(4));
    // The serial number and firmware version come through each device's service 0: the
    // Brenlow's memory at 0x80D0 and its firmware's word 0x0107; the second device has no
    // started driver (the driver serves one device), so both read 0.
    TaliqHardwareDeviceInfo info{};
    ASSERT_EQ(api.getHardwareDeviceInfo(0, &info), 0);
    EXPECT_EQ(info.serialNumber, 0x12345678u);
    EXPECT_EQ(info.firmwareVersion, 0x01070000u);
    ASSERT_EQ(api.getHardwareDeviceInfo(1, &info), 0);
    EXPECT_EQ(info.serialNumber, 0u);
    EXPECT_EQ(info.firmwareVersion, 0u);
    world.Unplug(brenlow);
    ASSERT_TRUE(listener.WaitFor(6));
    heard = listener.Records();
    std::vector<HeardRecord> expected = DeviceRecords(1, KZ_PID_BRENLOW);
    for (const auto& list :
         {DeviceRecords(1, KZ_PID_VELLOQ_OCHRE), DeviceRecords(0, KZ_PID_BRENLOW)}) {
        expected.insert(expected.end(), list.begin(), list.end());
    }
    EXPECT_EQ(heard, expected);
    for (const HeardRecord& r : heard) {
        EXPECT_NE(r.thread, GetCurrentThreadId());
        EXPECT_EQ(r.text, "");
    }

    // The device list keeps the device that left, without its control.
    ASSERT_EQ(api.getNumHardwareDevices(), 2);
    ASSERT_EQ(api.getHardwareDeviceInfo(0, &info), 0);
    EXPECT_EQ(info.productId, KZ_PID_BRENLOW);
    EXPECT_EQ(info.typeCode, 0x80001u);
    EXPECT_EQ(info.hasController, 0u);
    EXPECT_EQ(info.serialNumber, 0u);  // gone: nothing to read them from
    EXPECT_EQ(info.firmwareVersion, 0u);
    EXPECT_EQ(info.driverVersion, kTaliqDriverVersion);
    EXPECT_STREQ(info.modelName, "Brenlow");
    EXPECT_STREQ(info.displayName, "Brenlow");
    EXPECT_STREQ(info.shortDisplayName, "Brenlow");
    EXPECT_STREQ(info.asioName, "ASIO Brenlow");
    ASSERT_EQ(api.getHardwareDeviceInfo(1, &info), 0);
    EXPECT_EQ(info.productId, KZ_PID_VELLOQ_OCHRE);
    EXPECT_EQ(info.typeCode, 0x80004u);
    EXPECT_EQ(info.hasController, 1u);
    EXPECT_EQ(std::string(info.displayName), "Kezmar " + std::string(info.modelName));
    EXPECT_EQ(std::string(info.asioName), "ASIO " + std::string(info.modelName));
    for (int index : {-1, 2}) {
        EXPECT_EQ(api.getHardwareDeviceInfo(index, &info), -3);
    }
    EXPECT_EQ(api.getHardwareDeviceInfo(0, nullptr), -3);
    char text[128] = "unchanged";
    EXPECT_EQ(static_cast<std::uint32_t>(api.getLastErrorA(nullptr, text, 64)), 0x80000002u);
    EXPECT_STREQ(text, "");  // no string tables

    // Versions in both encodings.
    int packed = 0;
    EXPECT_EQ(api.getVersionA(&packed, text, 4), -3);
    EXPECT_EQ(packed, 0x05140000);
    EXPECT_EQ(api.getVersionA(nullptr, text, 5), 0);
    EXPECT_STREQ(text, "5.14");
    WCHAR wide[16] = {};
    EXPECT_EQ(api.getVersionW(&packed, wide, 16), 0);
    EXPECT_EQ(std::u16string(wide), u"5.14");
    EXPECT_EQ(api.versionToString(0x01800000, text, 16, 2), 0);
    EXPECT_STREQ(text, "1.80");
    EXPECT_EQ(api.versionToString(0x01800000, text, 16, 1), 0);
    EXPECT_STREQ(text, "1.80.0.0");
    EXPECT_EQ(api.versionToString(0x01800000, text, 15, 1), -3);

    // The command interface.
    std::uint32_t value = 1;
    EXPECT_EQ(api.commandInterface(5, 0, 7, 0, 0, &value, text), -3);
    EXPECT_EQ(value, 0u);
    EXPECT_STREQ(text, "5.14");
    EXPECT_EQ(api.commandInterface(5, 0, 3, 0, 0, &value, text), 0);
    EXPECT_EQ(value, 0x04000000u);
    EXPECT_STREQ(text, "4.00");
    EXPECT_EQ(api.commandInterface(5, 0, 1, 0, 0, &value, text), 0);
    EXPECT_EQ(value, 0x01800000u);
    EXPECT_STREQ(text, "1.80");
    char name[32] = {};
    EXPECT_EQ(api.commandInterface(1, 0, 0, 0x7D000000, 0, name, nullptr), -3);
    EXPECT_EQ(api.commandInterface(1, 0, 0, 0x00000000, 0, name, nullptr), 0);
    EXPECT_STRNE(name, "");
    EXPECT_EQ(api.commandInterface(3, 0, 0, 0x80001, 0, name, nullptr), 0);
    EXPECT_STREQ(name, "Brenlow");
    int zero = 5;
    EXPECT_EQ(api.commandInterface(4, 0, 0, 0, 0, &zero, text), 0);
    EXPECT_EQ(zero, 0);
    EXPECT_NE(std::strstr(text, " at "), nullptr);
    EXPECT_EQ(api.commandInterface(0, 0, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(api.commandInterface(99, 0, 0, 0, 0, nullptr, nullptr), -3);

    // A second start is one more reference; each needs its stop.
    EXPECT_EQ(api.init(0, 0, 0, nullptr, nullptr, 0), 4);
    EXPECT_EQ(api.exit(), 5);
    EXPECT_EQ(api.getNumHardwareDevices(), 2);
    EXPECT_EQ(api.exit(), 0);
    EXPECT_EQ(api.getNumHardwareDevices(), 0);
    EXPECT_EQ(api.exit(), 0);
}
