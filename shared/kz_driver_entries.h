// The package's kernel drivers as the system that loads them sees them: the
// service name each is installed under and its driver entry point, which the
// system (the simulated machine, the runner) calls to load it.
#pragma once

#include "platform/io/device_object.h"
#include "platform/io/unicode_string.h"
#include "platform/ntstatus.h"

// BwWADrv, the audio and MIDI driver. Its entry runs the image's load-time constructors and the
// class kit's driver entry, which builds the driver object and registers it with the stream
// class.
inline constexpr char16_t KZ_DRIVER_SERVICE_NAME[] = u"BwWADrv";
NTSTATUS KzDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// kzdp, the device proxy driver. Plug and Play adds its devices (one root device on the
// machine); each is a rendezvous point that user-mode programs open as "\\.\PCI860".
inline constexpr char16_t KZ_PROXY_SERVICE_NAME[] = u"kzdp";
NTSTATUS KzProxyDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
