// The audio driver package's INF, as the simulated machine installs it.
#include "sim/usb/sim_driver_package.h"

#include "platform/ks/ks.h"
#include "shared/kz_device_ids.h"

// Two product ids have fixed descriptions; any other becomes "Kezmar " followed by its product
// name.
std::string KzSimDeviceDescription(std::uint16_t productId) {
    if (productId == KZ_PID_BRENLOW) {
        return "Brenlow";
    }
    if (productId == KZ_PID_QUARROW) {
        return "Orsel USB Interface";
    }
    return "Kezmar " + std::string(KzProductName(productId));
}

KzDriverPackage KzSimAudioDriverPackage(std::u16string service) {
    KzDriverPackage package;
    package.service = std::move(service);
    package.manufacturer = "Kezmar";
    package.driverFile = "BwWADrv.sys";
    package.fileVersion = KZ_SIM_DRIVER_FILE_VERSION;
    const auto& v = KZ_SIM_DRIVER_FILE_VERSION;
    package.driverVersion = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                            std::to_string(v[2]) + "." + std::to_string(v[3]);
    package.deviceDescription = KzSimDeviceDescription;
    package.interfaces = {{KSCATEGORY_AUDIO, "wave"},
                          {KSCATEGORY_RENDER, "wave"},
                          {KSCATEGORY_CAPTURE, "wave"},
                          {KSCATEGORY_AUDIO, "global"}};
    return package;
}
