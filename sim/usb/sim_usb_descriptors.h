// The descriptors a simulated device of a model answers with: its device descriptor and its whole
// configuration (every alternate setting of the stream interface and the pipes of its layout).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/usb/usb_descriptors.h"
#include "sim/usb/sim_usb_models.h"

// The device release number (bcdDevice) every simulated device reports.
inline constexpr std::uint16_t KZ_SIM_DEVICE_REVISION = 0x0100;

struct KzSimUsbDescriptors {
    std::vector<UCHAR> device;
    std::vector<UCHAR> configuration;
};

// Builds the model's descriptors.
KzSimUsbDescriptors KzSimBuildDescriptors(const KzSimUsbModel& model);
// The model's descriptors, built the first time a process asks for a model with its fields and
// kept (unchanged, never freed) for every later device of such a model.
const KzSimUsbDescriptors& KzSimDescriptorsOf(const KzSimUsbModel& model);
