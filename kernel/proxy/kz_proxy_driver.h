// KzProxyDriver: the device proxy driver kzdp on the class kit. A Plug and
// Play function driver whose devices are rendezvous points with a fixed
// name: "\Device\BwComDriverDevice<unit>" with the link "\DosDevices\PCI86<unit>"
// (programs open unit 0 as "\\.\PCI860"). The audio driver registers
// endpoints on it; programs send requests that it relays to them.
#pragma once

#include <cstdint>

#include "platform/io/device_object.h"
#include "platform/kit/driver_base.h"
#include "platform/ntstatus.h"

inline constexpr const char16_t* KZPROXY_DEVICE_NAME_BASE = u"\\Device\\BwComDriverDevice";
inline constexpr const char16_t* KZPROXY_LINK_NAME_BASE = u"\\DosDevices\\PCI86";
// Flags of the proxy's device objects (direct I/O, power pageable).
inline constexpr ULONG KZPROXY_DEVICE_FLAGS = 0x2010;

class KzProxyDriver : public DriverBase {
  public:
    NTSTATUS DriverEntry(PUNICODE_STRING registryPath) override;
    void Unload() override;

    // Creates, names and attaches the device of a physical device object.
    NTSTATUS AddDevice(PDEVICE_OBJECT physicalDevice);
    // Reads BwComPram0 from the service's Parameters key (0 when missing).
    void ReadParameters(PUNICODE_STRING registryPath);

    ULONG UnitCount() const { return unitCount_; }
    ULONG Parameter0() const { return parameter0_; }

  private:
    ULONG unitCount_ = 0;
    ULONG parameter0_ = 0;
};
