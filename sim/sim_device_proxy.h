// The device proxy driver on the simulated machine, as Windows has it: a
// driver of its own under its service, with one root-enumerated device node
// of its own that Plug and Play adds and starts at load. The audio driver
// finds it by name; programs open its first unit as "\\.\PCI860".
#pragma once

#include "sim/machine.h"

// Loads the proxy (its entry, KzProxyDriverEntry, given by the caller that
// links it) and adds and starts its device. Null when the load, the device or
// its start failed (a driver that loaded stays loaded).
KzDeviceNode* KzSimLoadDeviceProxy(KzMachine& machine, KzMachine::DriverEntryRoutine entry);
