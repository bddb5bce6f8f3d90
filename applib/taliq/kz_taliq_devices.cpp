// The device list as the exports show it: one record per description of the
// device manager, named by the product-id and model-name tables.
#include <cstring>

#include "applib/app/kz_app_taliq.h"
#include "applib/support/kz_utf.h"
#include "applib/taliq/kz_taliq.h"
#include "devmgr/device/kz_device_description.h"
#include "devmgr/device/kz_device_type.h"
#include "shared/kz_device_ids.h"

namespace {

void CopyField(const char* text, char (&field)[64]) {
    const std::uint32_t n = KzUtf8CutBytes(text, sizeof field - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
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
    // The serial number and firmware version come from a device's service 0,
    // which no device control offers yet: both stay 0.
    info.serialNumber = 0;
    info.firmwareVersion = 0;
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
