// USB requests that the simulated device saw, by name: the standard requests
// by their standard USB names (GET_DESCRIPTOR(configuration),
// SET_FEATURE(remote wake-up), ...) and the vendor requests by their
// operation (KZ_VREQ_CONTROL(0x02 LEDs, 2), KZ_VREQ_MEMORY_READ(...)).
#pragma once

#include <string>

#include "sim/usb/sim_usb_device.h"

std::string KzNameUsbRequest(const KzSimUsbRecord& record);
