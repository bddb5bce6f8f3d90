// The audio driver package as its INF installs it on the simulated machine:
// the driver file with its version, the class key's values, a device
// description per model, and the Kernel Streaming interfaces of a started
// device (audio, render and capture with the reference string "wave", and the
// audio interface "global" through which programs reach the driver's own
// property sets).
#pragma once

#include <cstdint>
#include <string>

#include "sim/machine.h"

// The package's driver file version, which its "DriverVersion" value repeats.
inline constexpr std::array<WORD, 4> KZ_SIM_DRIVER_FILE_VERSION = {4, 1, 1, 8};

// The installed description of a model: "Brenlow" for the Brenlow, "Orsel USB
// Interface" for the modelling-guitar interface, else "Kezmar " and the model's
// name.
std::string KzSimDeviceDescription(std::uint16_t productId);

KzDriverPackage KzSimAudioDriverPackage(std::u16string service);
