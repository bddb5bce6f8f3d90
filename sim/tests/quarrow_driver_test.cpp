// The stand-in of the Quarrow interface's own driver, as a program reaches it:
// its device interface appears when the device starts, memory requests are
// checked (length, room, range) before the memory is touched, and a handle
// left open after the device went answers every request with
// STATUS_NO_SUCH_DEVICE while the driver still unloads clean.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/io/process.h"
#include "platform/win32/device_io.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_quarrow_interface.h"
#include "sim/quarrow/sim_quarrow_driver.h"
#include "sim/usb/sim_usb_plug.h"

namespace {

// The enabled path of the Quarrow interface, or empty.
std::string InterfacePath(KzMachine& machine) {
    for (const auto& device : machine.DeviceDatabase().Snapshot()) {
        for (const auto& iface : device.interfaces) {
            if (iface.enabled &&
                std::memcmp(&iface.classGuid, &GUID_DEVINTERFACE_KZ_QUARROW, sizeof(GUID)) == 0) {
                return iface.path;
            }
        }
    }
    return {};
}

TEST(QuarrowDriver, MemoryRequestsAreCheckedAndAGoneDeviceAnswersNoDevice) {
    KzMachine machine;
    machine.InstallDriverPackage(KzSimQuarrowDriverPackage());
    ASSERT_EQ(machine.LoadDriver(KZ_SIM_QUARROW_SERVICE_NAME, &KzSimQuarrowDriverEntry),
              STATUS_SUCCESS);
    KzSimUsbBus bus;
    KzSimUsbPlugged plugged =
        KzSimPlugIntoMachine(machine, bus, KZ_SIM_QUARROW_SERVICE_NAME, KZ_PID_QUARROW);
    ASSERT_NE(plugged.node, nullptr);
    EXPECT_EQ(InterfacePath(machine), "");
    ASSERT_EQ(machine.StartDevice(plugged.node), STATUS_SUCCESS);
    const std::string path = InterfacePath(machine);
    ASSERT_NE(path, "");
    KzSimQuarrowDevice* device = KzSimQuarrowDeviceOf(plugged.node);
    ASSERT_NE(device, nullptr);

    KzProcess* program = machine.CreateProcess(u"program.exe", 32);
    KzProcessScope scope(program);
    HANDLE handle = KzWinOpenDevice(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    struct Case {
        const char* name;
        std::uint16_t address;
        std::uint8_t length;
        DWORD bytes;  // in and out
        bool done;
    };
    const Case cases[] = {
        {"the serial's first part", KZ_QUARROW_SERIAL_ADDRESS, 8, 16, true},
        {"the memory's last byte", 0xFFFF, 1, 16, true},
        {"past the memory's end", 0xFFFC, 8, 16, false},
        {"no length", 0x0000, 0, 16, false},
        {"nine bytes", 0x0000, 9, 16, false},
        {"a short request", 0x0000, 1, 15, false},
    };
    for (const Case& c : cases) {
        std::uint8_t request[16] = {static_cast<std::uint8_t>(c.address),
                                    static_cast<std::uint8_t>(c.address >> 8), c.length};
        DWORD returned = 0;
        EXPECT_EQ(DeviceIoControl(handle, IOCTL_KZQUARROW_MEMORY_READ, request, c.bytes, request,
                                  c.bytes, &returned, nullptr) != FALSE,
                  c.done)
            << c.name;
        EXPECT_EQ(returned, c.done ? 16u : 0u) << c.name;
    }
    std::uint8_t request[16] = {0x18, 0xFF, 8};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(handle, IOCTL_KZQUARROW_MEMORY_READ, request, 16, request, 16,
                                &returned, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(request + 3), 8), "QW2412A0");

    // A read while input is stopped fails at once rather than wait for bytes that never come.
    std::uint8_t midi[512] = {};
    EXPECT_FALSE(DeviceIoControl(handle, IOCTL_KZQUARROW_MIDI_READ, midi, 512, midi, 512, &returned,
                                 nullptr));
    EXPECT_EQ(device->Requests().size(), std::size(cases) + 2);

    EXPECT_EQ(KzSimUnplugFromMachine(machine, bus, plugged, true), STATUS_SUCCESS);
    EXPECT_EQ(InterfacePath(machine), "");
    EXPECT_FALSE(DeviceIoControl(handle, IOCTL_KZQUARROW_MEMORY_READ, request, 16, request, 16,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(handle);
    const KzUnloadReport report = machine.UnloadDriver(KZ_SIM_QUARROW_SERVICE_NAME);
    EXPECT_TRUE(report.Clean()) << report.Describe();
}

}  // namespace
