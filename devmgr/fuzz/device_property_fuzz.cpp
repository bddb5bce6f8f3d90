// Fuzz target: a device's registry properties as the device manager reads them through the
// set-up calls. One or two devices are installed with properties of any type and length (a
// hardware id, a device description, a driver key, a service name; any of them missing, past the
// first 1024-byte try, or without a terminator) and a class key that holds a driver file name
// and a driver version text of any bytes, or neither. From a 32- or a 64-bit process the manager
// then reads each property (retrying with the size the call asks for), parses the hardware id,
// reads the driver version from the class key both ways (the key path and the old one), and
// looks a filter up by description and by service name. No read may go past what the calls
// answered, and a filter path found fits its room.
//
// Input: [flags] [device count], then per device: [property presence] [bytes of each property:
// size byte, then bytes] [class key values: size byte, then bytes].
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devmgr/manager/kz_device_properties.h"
#include "devmgr/manager/kz_filter_lookup.h"
#include "platform/io/device_object.h"
#include "platform/io/process.h"
#include "platform/ks/ks.h"
#include "platform/win32/device_database.h"
#include "platform/win32/registry.h"
#include "platform/win32/setupapi.h"
#include "sim/machine.h"

namespace {

constexpr DWORD kProperties[] = {SPDRP_HARDWAREID, SPDRP_DEVICEDESC, SPDRP_DRIVER, SPDRP_SERVICE};
constexpr DWORD kTypes[] = {REG_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD};

// Property bytes: a short text, a long one (past the first try), or raw bytes.
std::vector<std::uint8_t> PropertyBytes(FuzzedDataProvider& input, DWORD property,
                                        std::size_t device) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            const char* texts[] = {"USB\\VID_0E41&PID_4150&REV_0100", "KZ Interface",
                                   "{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000", "kzusb"};
            std::string text = texts[property == SPDRP_HARDWAREID   ? 0
                                     : property == SPDRP_DEVICEDESC ? 1
                                     : property == SPDRP_DRIVER     ? 2
                                                                    : 3];
            text += static_cast<char>('0' + device);
            return std::vector<std::uint8_t>(text.begin(), text.end());
        }
        case 1:
            return std::vector<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1000, 3000),
                                             input.ConsumeIntegral<std::uint8_t>());
        default:
            return input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegral<std::uint8_t>());
    }
}

std::u16string Wide(const std::vector<std::uint8_t>& bytes) {
    return std::u16string(bytes.begin(), bytes.end());
}

// The machine, the manager's processes and a device object the interfaces lead to (nobody
// opens them here).
struct Fixture {
    std::unique_ptr<KzMachine> machine = std::make_unique<KzMachine>();
    KzProcess* process32 = machine->CreateProcess(u"dm32.exe", 32);
    KzProcess* process64 = machine->CreateProcess(u"dm64.exe", 64);
    DRIVER_OBJECT* driver = new DRIVER_OBJECT;
    PDEVICE_OBJECT device = nullptr;
    Fixture() { IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device); }
};

Fixture& TheFixture() {
    static Fixture* fixture = new Fixture;  // kept to the end of the process
    return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Fixture& fixture = TheFixture();
    KzDeviceDatabase database;
    KzRegistry& registry = fixture.machine->Registry();
    KzDeviceDatabase* previous = KzDeviceDatabaseActive();
    KzDeviceDatabaseSetActive(&database);

    const auto flags = input.ConsumeIntegral<std::uint8_t>();
    const std::size_t devices = input.ConsumeIntegralInRange<std::size_t>(1, 2);
    std::vector<std::u16string> classKeys;
    for (std::size_t d = 0; d < devices; ++d) {
        const auto present = input.ConsumeIntegral<std::uint8_t>();
        std::map<DWORD, KzDeviceProperty> properties;
        for (std::size_t p = 0; p < std::size(kProperties); ++p) {
            if ((present & (1u << p)) == 0) {
                continue;
            }
            KzDeviceProperty property;
            property.type = input.PickValueInArray(kTypes);
            property.data = PropertyBytes(input, kProperties[p], d);
            properties[kProperties[p]] = property;
        }
        const std::string instance = "USB\\VID_0E41&PID_4150\\" + std::to_string(d);
        database.AddDevice(instance, GUID_NULL, properties);
        const std::string audio =
            database.RegisterInterface(instance, KSCATEGORY_AUDIO, "global", fixture.device);
        const std::string render =
            database.RegisterInterface(instance, KSCATEGORY_RENDER, "wave", fixture.device);
        database.SetInterfaceState(audio, (present & 0x10) == 0);
        database.SetInterfaceState(render, (present & 0x20) == 0);

        // The class key the driver property names, with a driver file and a version text.
        if (auto it = properties.find(SPDRP_DRIVER); it != properties.end()) {
            const std::string name =
                PropertyText(std::vector<char>(it->second.data.begin(), it->second.data.end()));
            const std::u16string key =
                KzMachine::ClassKeyPath(Wide(std::vector<std::uint8_t>(name.begin(), name.end())));
            registry.CreateKey(key);
            classKeys.push_back(key);
            if ((present & 0x40) != 0) {
                registry.SetString(
                    key, u"Driver",
                    Wide(input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegral<std::uint8_t>())));
            }
            if ((present & 0x80) != 0) {
                KzRegistryValue version;
                version.type = input.ConsumeBool() ? REG_SZ : REG_BINARY;
                version.data =
                    input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegral<std::uint8_t>());
                registry.SetValue(key, u"DriverVersion", version);
            }
        }
    }

    {
        KzProcessScope scope((flags & 1) != 0 ? fixture.process32 : fixture.process64);
        HDEVINFO set = SetupDiGetClassDevsA(&KSCATEGORY_AUDIO, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set != INVALID_HANDLE_VALUE) {
            for (DWORD index = 0;; ++index) {
                SP_DEVINFO_DATA info{};
                info.cbSize = sizeof(info);
                if (!SetupDiEnumDeviceInfo(set, index, &info)) {
                    break;
                }
                for (DWORD property : kProperties) {
                    if (const auto bytes = GetDeviceProperty(set, &info, property)) {
                        const std::string text = PropertyText(*bytes);
                        if (text.size() > bytes->size()) {
                            std::abort();
                        }
                        std::uint16_t vendorId = 0;
                        std::uint16_t productId = 0;
                        ParseHardwareId(text, &vendorId, &productId, nullptr);
                    }
                }
                GetDriverVersion(set, &info, false);
                GetDriverVersion(set, &info, true);
            }
            SetupDiDestroyDeviceInfoList(set);
        }
        char path[KZ_FILTER_PATH_ROOM + 1];
        path[KZ_FILTER_PATH_ROOM] = '\x5A';
        const char* byDescription = (flags & 2) != 0 ? "KZ Interface0" : "kz interface1";
        if (FindFilterPathByDescription(byDescription, path) &&
            std::strlen(path) >= KZ_FILTER_PATH_ROOM) {
            std::abort();
        }
        if (FindFilterPathByService((flags & 4) != 0 ? "kzusb0" : "KZUSB1", path) &&
            std::strlen(path) >= KZ_FILTER_PATH_ROOM) {
            std::abort();
        }
        if (path[KZ_FILTER_PATH_ROOM] != '\x5A') {
            std::abort();
        }
    }

    for (const std::u16string& key : classKeys) {
        registry.DeleteKey(key);
    }
    KzDeviceDatabaseSetActive(previous);
    return 0;
}
