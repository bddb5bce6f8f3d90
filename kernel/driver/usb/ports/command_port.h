// The legacy command interface as the proxy service reaches it: Execute runs
// the legacy request held in an IRP's system buffer, writes the reply over it
// and stores the reply length in IoStatus.Information. KzCreateCommandInterface
// makes the driver's KzCommandInterface (kernel/driver/adapter/
// kz_command_interface.cpp).
#pragma once

#include "platform/io/irp.h"
#include "platform/kernel/pool.h"
#include "platform/ntstatus.h"

class KzUsbDevice;

class KzCommandPort : public KzPoolObject {
  public:
    virtual ~KzCommandPort() = default;
    virtual NTSTATUS Execute(PIRP irp) = 0;
};

// Null without memory.
KzCommandPort* KzCreateCommandInterface(KzUsbDevice* device);
