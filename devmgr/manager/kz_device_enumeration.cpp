// The enumeration of present USB devices and the making of descriptions.
#include <cstring>
#include <vector>

#include "devmgr/control/kz_device_controls.h"
#include "devmgr/device/kz_device_capabilities.h"
#include "devmgr/manager/kz_device_manager_win.h"
#include "devmgr/manager/kz_device_properties.h"
#include "devmgr/manager/kz_usb_interface.h"
#include "devmgr/support/kzdm_records.h"
#include "devmgr/support/kzdm_trace.h"
#include "shared/kz_device_ids.h"

namespace {

// The units whose port for a modelling guitar gets a description of its own.
bool HasGuitarPort(std::uint16_t productId) {
    // Four named product ids qualify, and so does any product for which DeviceTypeFromPID gives
    // 0x140002.
    return productId == KZ_PID_CATRIXQE_LIVE || productId == KZ_PID_BASS_CATRIXQE_LIVE ||
           productId == KZ_PID_CATRIX_Z5_LIVE || productId == KZ_PID_CATRIX_Z5_PRO ||
           DeviceTypeFromPID(productId) == 0x140002;
}

// The interface's device path, or nothing.
std::optional<std::string> InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface) {
    // This first call passes no buffer, only to learn the size needed, so its failure is expected.
    // Only a zero size ends the look-up.
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, iface, nullptr, 0, &size, nullptr);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<char> storage(size, '\0');
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    // cbSize takes the value KzDMInterfaceDetailSize gives, not the buffer's size. The buffer is
    // sized by the byte count from the first call.
    detail->cbSize = KzDMInterfaceDetailSize();
    if (!SetupDiGetDeviceInterfaceDetailA(set, iface, detail, size, nullptr, nullptr)) {
        return std::nullopt;
    }
    // The room is the bytes behind DevicePath, so strnlen never reads past the buffer, even for a
    // path without a terminator.
    const std::size_t room = size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    return std::string(detail->DevicePath, strnlen(detail->DevicePath, room));
}

}  // namespace

// Uses one device-information set of present USB device interfaces, walking each device and then
// each of that device's interfaces. Once the set is created it is destroyed at the end, however
// many interfaces were skipped on the way.
void KzDeviceManagerWin::EnumerateDevices(const char* uniqueNameFilter) {
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    // The loop ends at the first index SetupDiEnumDeviceInfo refuses, and the inner loop does the
    // same for the device's interfaces.
    for (DWORD device = 0;; ++device) {
        SP_DEVINFO_DATA info{};
        info.cbSize = KzDMDevInfoDataSize();
        if (!SetupDiEnumDeviceInfo(set, device, &info)) {
            break;
        }
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA iface{};
            iface.cbSize = KzDMDevInfoDataSize();
            if (!SetupDiEnumDeviceInterfaces(set, &info, &GUID_DEVINTERFACE_USB_DEVICE, index,
                                             &iface)) {
                break;
            }
            const auto path = InterfacePath(set, &iface);
            if (!path) {
                continue;
            }
            // The unique name is the path cut to 1023 characters, the same bound the monitor puts
            // on broadcast names. In old-Windows mode it is replaced by LegacyUniqueName of the
            // full path.
            std::string unique = path->substr(0, 1023);
            if (OldWindowsMode()) {
                unique = LegacyUniqueName(*path);
            }
            // The filter is compared without regard to case. On an arrival it is the broadcast's
            // unique name, so only that device's descriptions are built.
            if (uniqueNameFilter != nullptr && !KzWinEqualNoCase(uniqueNameFilter, unique)) {
                continue;
            }
            KzDeviceDescription* description =
                CreateDescription(set, &info, unique.c_str(), KZ_DEVTYPE_UNKNOWN);
            if (description == nullptr) {
                continue;
            }
            // AppendUnlessDuplicate has already given the kept description the newer driver
            // version. This copy is deleted and no change is fired for it.
            if (!AppendUnlessDuplicate(description)) {
                delete description;  // with its control
                continue;
            }
            FireDeviceChange(description, 1);
            // The port's description shares the device's information and unique name. It is
            // appended with no duplicate check, so a later FindDescriptions on this name returns
            // both descriptions.
            if (HasGuitarPort(description->productId)) {
                KzDeviceDescription* port =
                    CreateDescription(set, &info, unique.c_str(), KZ_DEVTYPE_ORSEL_PORT);
                if (port != nullptr) {
                    AppendDescription(port);
                    FireDeviceChange(port, 1);
                }
            }
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}

// If either the hardware id or the device description is missing, both ids stay 0 and the vendor
// check below rejects the device. A description is made only for the vendor's id with a non-zero
// supported capability.
KzDeviceDescription* KzDeviceManagerWin::CreateDescription(HDEVINFO set, SP_DEVINFO_DATA* data,
                                                           const char* uniqueName,
                                                           KzDeviceType type) {
    KzDMTrace(KZDM_TRACE_INFO, "Creating KzDeviceDescription: %s\n", uniqueName);
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string name;
    if (const auto hardwareId = GetDeviceProperty(set, data, SPDRP_HARDWAREID)) {
        if (const auto deviceDescription = GetDeviceProperty(set, data, SPDRP_DEVICEDESC)) {
            std::uint32_t third = 0;
            ParseHardwareId(PropertyText(*hardwareId), &vendorId, &productId, &third);
            name = PropertyText(*deviceDescription);
        }
    }
    KzDeviceCapabilities capabilities;
    capabilities.SetProductId(productId);
    if (vendorId != KZ_USB_VENDOR_ID || capabilities.supported == 0) {
        KzDMTrace(KZDM_TRACE_INFO, "Ignoring non-Kezmar device\n");
        return nullptr;
    }
    auto* description = new KzDeviceDescription;
    description->vendorId = vendorId;
    description->productId = productId;
    // A type passed in, such as the guitar port's, overrides the one derived from the product id.
    // KZ_DEVTYPE_UNKNOWN means derive it.
    description->typeCode = type != KZ_DEVTYPE_UNKNOWN ? type : DescriptionTypeFromPID(productId);
    description->SetName(name.c_str());
    description->SetUniqueName(uniqueName);
    description->driverVersion = GetDriverVersion(set, data, OldWindowsMode());
    // The description is returned even when its control could not be made.
    if (!CreateDeviceController(description, ClientId())) {
        KzDMTrace(KZDM_TRACE_ERROR, "Failed to create device controller\n");
    }
    return description;
}
