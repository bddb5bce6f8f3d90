// The driver's entry point: what the system (the simulated machine, the
// runner) calls to load the driver. It runs the driver image's load-time
// constructors and the class kit's driver entry, which builds the KzDriver and
// registers it with the stream class.
#pragma once

#include "platform/io/device_object.h"
#include "platform/io/unicode_string.h"
#include "platform/ntstatus.h"

// The service name the driver is installed under.
inline constexpr char16_t KZ_DRIVER_SERVICE_NAME[] = u"BwWADrv";

NTSTATUS KzDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
