// Plugging simulated USB devices into the simulated machine, and text for
// the runner: the model list and a readable line per logged request.
//
// Order that keeps a driver's unload report clean: load the driver, plug
// (the PDO is the bus's), start; at the end remove the device from the
// machine, then from the bus (KzSimUnplugFromMachine does both), then unload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/machine.h"
#include "sim/usb/sim_usb_bus.h"

struct KzSimUsbPlugged {
    KzSimUsbDevice* device = nullptr;  // null for an unknown product id
    KzDeviceNode* node = nullptr;      // null when the driver refused the device
    std::string instanceId{};          // the device's Plug and Play record (SetupAPI's view)
};

// Makes a device of the model on the bus and reports it to the machine's
// Plug and Play for `service`: the device's record and USB device interface
// (KzMachine::ReportBusDevice), then AddDevice with the device's PDO. Not
// started. The record stays while the device is on the bus, whether or not
// its driver accepts or starts it.
KzSimUsbPlugged KzSimPlugIntoMachine(KzMachine& machine, KzSimUsbBus& bus,
                                     std::u16string_view service, std::uint16_t productId);
// Pulls the plug: the device leaves the bus (pending URBs cancelled), the
// machine sends surprise removal when the device was started, then removal;
// its Plug and Play record goes (the removal is announced) and the device is
// destroyed. Answers the removal's status. When the removal request cannot be
// allocated the device is kept (the driver still holds it), the answer is
// STATUS_INSUFFICIENT_RESOURCES, and a later call finishes the unplug (without
// a second surprise removal).
NTSTATUS KzSimUnplugFromMachine(KzMachine& machine, KzSimUsbBus& bus, KzSimUsbPlugged plugged,
                                bool surprise);

// "  Brenlow (0x4001)\n  CatrixQe (0x4002)\n..." for every model.
std::string KzSimModelList();
// One request as text, e.g. "vendor out 0x67 value=0x0201 index=0x0002 length=0".
std::string KzSimDescribeRecord(const KzSimUsbRecord& record);
