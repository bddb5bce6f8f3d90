/*
 * Lists the machine's devices as a control program of the given word size sees them. The program
 * process is scoped to the call. The device manager is started as the control-panel client, each
 * description becomes one line, and the manager is destroyed before the lines return.
 */
#include "tools/kzrun/device_list.h"

#include <cstdio>

#include "devmgr/control/kz_service_ids.h"
#include "devmgr/manager/kz_device_manager_win.h"
#include "shared/kz_client_ids.h"

namespace {

std::string DescribeDescription(KzDeviceDescription& d) {
    // The name plus 96 bytes covers the fixed text and numbers; snprintf truncates anything
    // longer.
    char head[KZ_DESCRIPTION_TEXT + 96];
    char version[24] = "none";
    if (!d.driverVersion.IsNone()) {
        std::snprintf(version, sizeof version, "0x%08X", d.driverVersion.Value());
    }
    std::snprintf(head, sizeof head, "%s: product id 0x%04X, type 0x%08X, driver version %s",
                  d.name, d.productId, d.typeCode, version);
    std::string line = head;
    std::string services;
    std::string acquired;
    for (std::uint32_t id = 0; id < KZ_SERVICE_COUNT; ++id) {
        if (!d.HasService(id)) {
            continue;
        }
        services += " " + std::to_string(id);
        // Taken and given back at once, as a control program would take it.
        std::uint32_t result = 1;
        // Only a non-null acquire counts as acquirable. The result word is not consulted.
        if (d.AcquireService(id, &result) != nullptr) {
            acquired += " " + std::to_string(id);
            d.ReleaseService(id);
        }
    }
    return line + ", services" + (services.empty() ? " none" : services) + ", acquirable" +
           (acquired.empty() ? " none" : acquired);
}

}  // namespace

std::vector<std::string> KzListDevicesAsControlProgram(KzMachine& machine, unsigned wordSize) {
    KzProcessScope program(
        machine.CreateProcess(wordSize == 32 ? u"control32.exe" : u"control64.exe", wordSize));
    std::vector<std::string> lines;
    KzDeviceMgrBase* manager = GetDeviceManager();
    // Without a manager the list is empty and neither Start nor DestroyDeviceManager runs.
    if (manager == nullptr) {
        return lines;
    }
    manager->Start(KZ_CLIENTID_CONTROL_PANEL);
    for (std::uint32_t i = 0; i < manager->GetNumDevices(); ++i) {
        lines.push_back(DescribeDescription(*manager->GetDevice(i)));
    }
    DestroyDeviceManager();
    return lines;
}
