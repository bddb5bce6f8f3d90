// The selected device and its service slots as the whole applet sees them:
// the main dialog controller fills them when it acquires a device's services
// and empties them before it releases them, so dialogs opened from a page
// (the MIDI Control Settings dialog) reach the same device. UI thread only.
#pragma once

#include <cstdint>

class KzBaseService;
struct KzDeviceDescription;

// `services` holds `count` slots indexed by service id (null: none).
void KzSetAppletDevice(KzDeviceDescription* device, KzBaseService* const* services,
                       std::uint32_t count);
KzDeviceDescription* KzAppletDevice();
// The service of the selected device, or null.
KzBaseService* KzAppletService(std::uint32_t id);
