/*
 * Keeps the applet's selected device and a fixed array of service slots in file-scope globals.
 * KzSetAppletDevice replaces both together, and the two readers return them as stored.
 */
#include "controlpanel/main/kz_current_device.h"

#include <algorithm>
#include <array>

#include "devmgr/control/kz_service_ids.h"

namespace {

KzDeviceDescription* g_device = nullptr;
std::array<KzBaseService*, KZ_SERVICE_COUNT> g_services{};

}  // namespace

void KzSetAppletDevice(KzDeviceDescription* device, KzBaseService* const* services,
                       std::uint32_t count) {
    g_device = device;
    // Every slot is cleared first, so no service from the previous device survives. Slots past
    // `count` stay null.
    g_services.fill(nullptr);
    if (services != nullptr) {
        // A count larger than the slot array is cut to the array's size. For example, a count of
        // KZ_SERVICE_COUNT + 3 copies only KZ_SERVICE_COUNT pointers.
        std::copy_n(services, std::min<std::uint32_t>(count, KZ_SERVICE_COUNT), g_services.begin());
    }
}

KzDeviceDescription* KzAppletDevice() {
    return g_device;
}

KzBaseService* KzAppletService(std::uint32_t id) {
    // An id past the array gives null instead of indexing out of range.
    return id < KZ_SERVICE_COUNT ? g_services[id] : nullptr;
}
