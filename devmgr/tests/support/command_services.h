// The command services of one device as a control program holds them: the
// device manager started in the program, the unit's description, and its
// services 0, 2, 3, 4 and 6 acquired (those the control offers). A raw
// reader on the tunnel reads back what the driver stored, apart from the
// services under test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "devmgr/control/kz_device_controls.h"
#include "devmgr/device/kz_device_description.h"
#include "devmgr/manager/kz_device_manager_win.h"
#include "devmgr/services/kz_command_services.h"
#include "devmgr/transport/kz_ks_drvio.h"
#include "shared/kz_client_ids.h"
#include "shared/kz_legacy_request.h"
#include "shared/kz_proxy_protocol.h"
#include "shared/kz_user_results.h"
#include "sim/usb/sim_driver_package.h"

struct HeldServices {
    KzDeviceDescription* unit = nullptr;
    KzTorvelService* torvel = nullptr;
    KzBwAudioService* audio = nullptr;
    KzSPService* sp = nullptr;
    KzStudioCatrixConfigService* config = nullptr;
    KzKEvService* kev = nullptr;

    // Starts the device manager and acquires the unit's command services;
    // false when there is no unit.
    bool Acquire() {
        KzDeviceMgrBase* manager = GetDeviceManager();
        if (manager == nullptr || manager->Start(KZ_CLIENTID_CONTROL_PANEL) != 0 ||
            manager->GetNumDevices() == 0) {
            return false;
        }
        unit = manager->GetDevice(0);
        torvel = Take<KzTorvelService>(KZ_SERVICE_TORVEL);
        audio = Take<KzBwAudioService>(KZ_SERVICE_BW_AUDIO);
        sp = Take<KzSPService>(KZ_SERVICE_SP);
        config = Take<KzStudioCatrixConfigService>(KZ_SERVICE_STUDIOCATRIX_CONFIG);
        kev = Take<KzKEvService>(KZ_SERVICE_KEV);
        return true;
    }

    // Gives back what was acquired and stops the manager.
    void Release() {
        for (std::uint32_t id : {KZ_SERVICE_TORVEL, KZ_SERVICE_BW_AUDIO, KZ_SERVICE_SP,
                                 KZ_SERVICE_STUDIOCATRIX_CONFIG, KZ_SERVICE_KEV}) {
            if (held_[id]) {
                EXPECT_EQ(unit->ReleaseService(id), 0u) << id;
                held_[id] = false;
            }
        }
        DestroyDeviceManager();
    }

    KzCommandControl* Control() { return dynamic_cast<KzCommandControl*>(unit->CurrentControl()); }

  private:
    template <typename Service>
    Service* Take(std::uint32_t id) {
        if (!unit->HasService(id)) {
            return nullptr;
        }
        std::uint32_t result = 1;
        KzBaseService* service = unit->AcquireService(id, &result);
        EXPECT_EQ(result, 0u) << id;
        held_[id] = service != nullptr;
        return static_cast<Service*>(service);
    }

    bool held_[KZ_SERVICE_COUNT] = {};
};

// A KZ_CMD_CONFIG read straight through the tunnel: the u32 the driver
// answers at +4 (0xDEADBEEF when it answered nothing).
inline std::uint32_t RawConfigValue(std::uint16_t productId, std::uint8_t sub) {
    KzKSDrvIO tunnel(KzSimDeviceDescription(productId).c_str());
    std::uint8_t request[32] = {KZ_CMD_CONFIG, sub};
    std::uint32_t length = sizeof request;
    if (!tunnel.ControlInPlaceVar(IOCTL_KZPROXY_DEVICE_COMMAND, request, &length) || length < 8) {
        return 0xDEADBEEF;
    }
    std::uint32_t value;
    std::memcpy(&value, request + 4, sizeof value);
    return value;
}
