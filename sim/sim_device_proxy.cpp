/*
 * Loads the proxy driver once, then adds and starts one device node of it, returning null if any
 * step fails.
 */
#include "sim/sim_device_proxy.h"

#include "shared/kz_driver_entries.h"

KzDeviceNode* KzSimLoadDeviceProxy(KzMachine& machine, KzMachine::DriverEntryRoutine entry) {
    // Loading is skipped when the service is already loaded, so a repeated call adds another node
    // under the driver that is already loaded.
    if (machine.Driver(KZ_PROXY_SERVICE_NAME) == nullptr &&
        !NT_SUCCESS(machine.LoadDriver(KZ_PROXY_SERVICE_NAME, entry))) {
        return nullptr;
    }
    KzDeviceNode* node = machine.AddDevice(KZ_PROXY_SERVICE_NAME);
    if (node == nullptr || !NT_SUCCESS(machine.StartDevice(node))) {
        return nullptr;
    }
    return node;
}
