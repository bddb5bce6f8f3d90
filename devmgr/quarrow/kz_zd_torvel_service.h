// Service 0 of the Quarrow interface: device memory (up to 8 bytes a request)
// and the firmware version, through the interface's own driver. Each call
// opens the one handle, sends one memory request and closes it again, under
// the service's lock: two callers never share the handle, and no handle is
// held between calls (a device that went and came back is found again).
#pragma once

#include <cstdint>
#include <memory>

#include "devmgr/services/kz_command_services.h"
#include "devmgr/support/kzdm_critical_section.h"
#include "devmgr/transport/kz_device_control.h"

class KzZdTorvelSvcImpl : public KzTorvelService {
  public:
    KzZdTorvelSvcImpl();
    ~KzZdTorvelSvcImpl() override;

    // *length: the bytes asked for (0 to 8); on success the bytes read.
    // Fewer bytes back than asked for is a failure (KZ_E_MEMORY_READ); the
    // buffer's asked bytes are zeroed before the request.
    std::uint32_t ReadMemory(std::uint16_t address, std::uint8_t* buffer,
                             std::uint32_t* length) override;
    // A failed write answers KZ_E_MEMORY_READ, as the library always has.
    std::uint32_t WriteMemory(std::uint16_t address, const std::uint8_t* data,
                              std::uint32_t* length) override;
    // The two bytes at 0xFF00, little-endian; 0 on failure.
    std::uint32_t GetFirmwareVersion(std::uint16_t* version) override;

  private:
    std::uint32_t Exchange(std::uint32_t code, std::uint16_t address, std::uint8_t* bytes,
                           std::uint32_t* length);

    KzDMCriticalSection lock_;
    std::unique_ptr<KzDeviceControl> device_;
};
