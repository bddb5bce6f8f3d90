// The do-nothing model control used until the per-model controls exist: every
// operation succeeds without touching the device.
#include "kernel/driver/usb/ports/model_control_port.h"

namespace {

class KzNullModelControl final : public KzModelControlPort {
  public:
    KzNullModelControl(std::uint32_t modelClass, std::uint16_t productId)
        : modelClass_(modelClass), productId_(productId) {}
    NTSTATUS SetSwitch(bool) override { return STATUS_SUCCESS; }
    std::uint32_t SendRawMessage(std::uint32_t*, std::uint32_t) override { return 0; }
    std::uint32_t ModelClass() const override { return modelClass_; }

  private:
    std::uint32_t modelClass_;
    [[maybe_unused]] std::uint16_t productId_;
};

}  // namespace

KzModelControlPort* KzCreateModelControl(std::uint32_t modelClass, std::uint16_t productId) {
    return new (NonPagedPool) KzNullModelControl(modelClass, productId);
}
