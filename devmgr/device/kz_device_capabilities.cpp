/*
 * Resets the record for a product id; supported is 0 only for an unknown or unassigned type.
 */
#include "devmgr/device/kz_device_capabilities.h"

#include "devmgr/device/kz_device_type.h"

void KzDeviceCapabilities::SetProductId(std::uint16_t id) {
    *this = KzDeviceCapabilities{};
    productId = id;
    const KzDeviceType type = DeviceTypeFromPID(id);
    supported = (type == KZ_DEVTYPE_UNKNOWN || type == KZ_DEVTYPE_UNASSIGNED) ? 0 : 1;
}
