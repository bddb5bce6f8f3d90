// Service 0 of the CatrixQe units: device memory and the firmware's status
// and version, each a command of its own through the property-set tunnel on
// the service's own filter client, which needs no open step. The client's
// filter lookup is not for two threads at once, so the requests take the
// service's lock.
#pragma once

#include <cstdint>

#include "devmgr/services/kz_command_services.h"
#include "devmgr/support/kzdm_critical_section.h"
#include "devmgr/transport/kz_ks_drvio.h"

class KzQeTorvelSvcImpl : public KzTorvelService {
  public:
    // Looks the filter of that description up at once.
    explicit KzQeTorvelSvcImpl(const char* deviceName);

    // *length: the bytes asked for (0 to 8), the bytes read or written after.
    // A read answering fewer bytes than asked fails (KZ_E_MEMORY_READ); the
    // buffer's asked bytes are zeroed first.
    std::uint32_t ReadMemory(std::uint16_t address, std::uint8_t* buffer,
                             std::uint32_t* length) override;
    std::uint32_t WriteMemory(std::uint16_t address, const std::uint8_t* data,
                              std::uint32_t* length) override;
    std::uint32_t GetFirmwareStatus(std::uint8_t* status) override;
    // The status reply's bytes 0 and 1; a unit answering 0x1D, 0x10 keeps its
    // version in device memory at 0x8100 instead.
    std::uint32_t GetFirmwareVersion(std::uint16_t* version) override;

  private:
    // The status request; false (and the trace text) when it did not answer three bytes.
    bool ReadStatus(std::uint8_t* reply, const char* failureTrace);
    // One command in the 32-byte buffer; *length: the bytes sent, then those returned.
    bool Command(std::uint8_t* request, std::uint32_t* length);

    KzDMCriticalSection lock_;
    KzKSDrvIO drvio_;
};

// Where the units that answer the marker below keep their firmware version.
inline constexpr std::uint16_t KZ_QE_FIRMWARE_VERSION_ADDRESS = 0x8100;
inline constexpr std::uint8_t KZ_QE_VERSION_IN_MEMORY[2] = {0x1D, 0x10};
