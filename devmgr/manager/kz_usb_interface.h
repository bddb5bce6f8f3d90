// The device-interface classes the device manager looks devices up by.
#pragma once

#include "platform/ks/ks.h"

// Every USB device (the manager's enumeration and its device notifications).
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
