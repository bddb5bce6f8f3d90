// KzBwKSControl: the command client over the tunnel property set, used by
// the controls of the current driver. It starts with the filter name
// "KzCatrix" and is given the device's own description when its control
// opens it.
//
// Engine messages travel in the calling program's form: the packed 8-byte
// messages and lists from a 32-bit program, the 16-byte ones from a 64-bit
// program, since the driver reads the payload by the caller's word size.
// EngineWriteBlock sends the caller's bytes as they are, so a block is built
// in the program's own form.
#pragma once

#include "devmgr/command/kz_legacy_commands.h"
#include "devmgr/transport/kz_ks_drvio.h"

class KzBwKSControl : public KzKSDrvIO, public KzTunnelCommands {
  public:
    KzBwKSControl();

    // Takes the device's filter name; the next request looks the filter up
    // afresh. Always 0.
    std::uint32_t Open(const char* filterName);
    std::uint32_t Close();

  protected:
    bool Exchange(std::uint8_t* request, std::uint32_t* length) override;
    bool ExchangeEngine(const void* payload, std::uint32_t length, std::uint32_t* result) override;
    bool ExchangeCapture(const std::uint8_t* request, std::uint8_t* out,
                         std::uint32_t length) override;
    bool ExchangeVersion(std::uint8_t* out, std::uint32_t* returned) override;
    bool WideEngineMessages() const override;
};
