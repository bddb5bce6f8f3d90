// The device-manager library as a program's module: its process-wide manager
// is the module's in each process that loads it.
#include <cstdint>

#include "devmgr/manager/kz_device_mgr_base.h"
#include "shared/kz_client_ids.h"

// Gets and starts the process's manager; its result.
extern "C" std::uint32_t DevMgrProbeStart() {
    KzDeviceMgrBase* manager = GetDeviceManager();
    return manager != nullptr ? manager->Start(KZ_CLIENTID_CONTROL_PANEL) : 0x80000000u;
}

// The descriptions the process's manager holds (0 without a manager).
extern "C" std::uint32_t DevMgrProbeDevices() {
    KzDeviceMgrBase* manager = GetDeviceManager();
    return manager != nullptr ? manager->GetNumDevices() : 0;
}

extern "C" void DevMgrProbeStop() {
    DestroyDeviceManager();
}
