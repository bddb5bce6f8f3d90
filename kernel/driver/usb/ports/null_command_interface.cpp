// The command interface used until the legacy command set exists: every
// request is refused with no reply.
#include "kernel/driver/usb/ports/command_port.h"

namespace {

class KzNullCommandInterface final : public KzCommandPort {
  public:
    NTSTATUS Execute(PIRP irp) override {
        irp->IoStatus.Information = 0;
        return STATUS_NOT_IMPLEMENTED;
    }
};

}  // namespace

KzCommandPort* KzCreateCommandInterface(KzUsbDevice*) {
    return new (NonPagedPool) KzNullCommandInterface();
}
