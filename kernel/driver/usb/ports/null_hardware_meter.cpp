// The do-nothing hardware meter used until the meter thread exists.
#include "kernel/driver/usb/ports/hardware_meter_port.h"

namespace {

class KzNullHardwareMeter final : public KzHardwareMeterPort {
  public:
    NTSTATUS Start(const KzDeviceCaps&, KzVendorChannel*, UsbLowerDevice*, KzUsbDevice*) override {
        return STATUS_SUCCESS;
    }
    void RequestStop() override {}
    void Stop() override {}
};

}  // namespace

KzHardwareMeterPort* KzCreateHardwareMeter() {
    return new (NonPagedPool) KzNullHardwareMeter();
}
