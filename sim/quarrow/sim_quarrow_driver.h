// A stand-in of the Quarrow interface's own driver, which is not part of the
// package: a Plug and Play function driver over the interface's USB device
// that keeps one simulated device (KzSimQuarrowDevice) per device object and
// answers the six IOCTLs of shared/kz_quarrow_interface.h on handles opened
// through its device interface (GUID_DEVINTERFACE_KZ_QUARROW, enabled when
// the device starts).
//
//   machine.InstallDriverPackage(KzSimQuarrowDriverPackage());
//   machine.LoadDriver(KZ_SIM_QUARROW_SERVICE_NAME, &KzSimQuarrowDriverEntry);
//   KzSimUsbPlugged p = KzSimPlugIntoMachine(machine, bus, KZ_SIM_QUARROW_SERVICE_NAME,
//                                            KZ_PID_QUARROW);
//   machine.StartDevice(p.node);
//   KzSimQuarrowDevice* device = KzSimQuarrowDeviceOf(p.node);
//
// Surprise removal and removal end the device: waiting MIDI reads return
// STATUS_NO_SUCH_DEVICE, and so does every later request on a handle still
// open. The simulated devices live until the driver unloads, so a handle a
// program still holds never reaches freed memory.
#pragma once

#include "sim/machine.h"
#include "sim/quarrow/sim_quarrow_device.h"

inline constexpr char16_t KZ_SIM_QUARROW_SERVICE_NAME[] = u"KzQuarrow";

NTSTATUS KzSimQuarrowDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// The driver's INF: the device description "Orsel USB Interface" and the
// private device interface.
KzDriverPackage KzSimQuarrowDriverPackage();

// The simulated device behind a node the driver serves, or null.
KzSimQuarrowDevice* KzSimQuarrowDeviceOf(const KzDeviceNode* node);
