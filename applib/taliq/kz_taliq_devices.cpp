// The device list as the exports show it: one record per description of the
// device manager, named by the product-id and model-name tables, with the
// serial number and firmware version read through the device's service 0 at
// each call (a device without one, or gone, reports 0 in both).
#include <cstring>

#include "applib/app/kz_app_taliq.h"
#include "applib/support/kz_utf.h"
#include "applib/taliq/kz_taliq.h"
#include "devmgr/device/kz_device_description.h"
#include "devmgr/device/kz_device_type.h"
#include "devmgr/services/kz_command_control.h"
#include "devmgr/services/kz_command_services.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_packed_version.h"

namespace {

void CopyField(const char* text, char (&field)[64]) {
    const std::uint32_t n = KzUtf8CutBytes(text, sizeof field - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// A 16-bit firmware word as a packed version: its high byte the major
// version, its low byte's two hexadecimal digits the minor version's digits
// (0x0104 is 1.04).
std::uint32_t PackedFirmwareVersion(std::uint16_t word) {
    return static_cast<std::uint32_t>(word) << KZ_VERSION_SUB_SHIFT;
}

// The serial number (the 4 bytes at the serial address, little-endian) and
// the packed firmware version through service 0; each 0 when not read.
void ReadServiceZero(KzDeviceDescription& description, std::uint32_t* serial,
                     std::uint32_t* firmware) {
    *serial = 0;
    *firmware = 0;
    if (!description.HasController() || !description.HasService(KZ_SERVICE_TORVEL)) {
        return;
    }
    std::uint32_t result = KZ_E_FAIL;
    auto* memory =
        static_cast<KzTorvelService*>(description.AcquireService(KZ_SERVICE_TORVEL, &result));
    if (memory == nullptr || KzFailed(result)) {
        return;
    }
    std::uint8_t bytes[4] = {};
    std::uint32_t length = sizeof bytes;
    if (!KzFailed(memory->ReadMemory(KZ_SERIAL_NUMBER_ADDRESS, bytes, &length)) &&
        length == sizeof bytes) {
        *serial = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                  static_cast<std::uint32_t>(bytes[3]) << 24;
    }
    std::uint16_t word = 0;
    if (!KzFailed(memory->GetFirmwareVersion(&word))) {
        *firmware = PackedFirmwareVersion(word);
    }
    description.ReleaseService(KZ_SERVICE_TORVEL);
}

}  // namespace

KzStringEx TaliqDeviceDisplayName(std::uint16_t productId, int style) {
    const char* model = DeviceTypeName(DeviceTypeFromPID(productId));
    KzStringEx name;
    if (style == 0 || style == 1) {
        if (productId != KZ_PID_BRENLOW && productId != KZ_PID_QUARROW) {
            name = "Kezmar ";
        }
    } else if (style == 2) {
        name = "ASIO ";
    }
    name.Append(model != nullptr ? model : "");
    return name;
}

std::uint32_t TaliqFillDeviceInfo(KzAppTaliq& application, std::uint32_t index,
                                  TaliqHardwareDeviceInfo* record) {
    KzDeviceDescription* description = application.Device(index);
    if (description == nullptr) {
        return 0x80000001;  // went away after it was counted
    }
    TaliqHardwareDeviceInfo info{};
    const std::uint16_t productId = description->productId;
    const KzDeviceType type = DeviceTypeFromPID(productId);
    info.productId = productId;
    info.typeCode = static_cast<std::uint32_t>(type);
    ReadServiceZero(*description, &info.serialNumber, &info.firmwareVersion);
    info.hasController = description->HasController() ? 1 : 0;
    info.driverVersion = description->driverVersion.Value();
    const char* model = DeviceTypeName(type);
    CopyField(model != nullptr ? model : "", info.modelName);
    CopyField(TaliqDeviceDisplayName(productId, 1).CStr(), info.displayName);
    CopyField(TaliqDeviceDisplayName(productId, 0).CStr(), info.shortDisplayName);
    CopyField(TaliqDeviceDisplayName(productId, 2).CStr(), info.asioName);
    *record = info;
    return 0;
}
