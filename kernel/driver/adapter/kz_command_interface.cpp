// KzCommandInterface: the legacy requests on the device proxy's road. The
// proxy service thread hands over the IRP of the proxy's device-command
// request; the request is its system buffer, the buffer length its output
// buffer length (bounded by the system buffer), and the reply length goes to
// IoStatus.Information, never beyond that buffer. Each request is recorded
// in the command trace ring.
#include <algorithm>
#include <cstring>

#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/driver/usb/ports/command_port.h"

namespace {

constexpr std::uint32_t kTraceEntries = 4096;
constexpr std::uint32_t kTraceEnd = 0xDEADBEEF;

class KzCommandInterface final : public KzCommandPort {
  public:
    explicit KzCommandInterface(KzUsbDevice* device) : device_(device) {}

    NTSTATUS Execute(PIRP irp) override {
        if (device_ == nullptr || device_->IsDeviceGone()) {
            irp->IoStatus.Information = 0;
            return STATUS_UNSUCCESSFUL;
        }
        auto* request = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
        if (request == nullptr) {
            KzStatisticsCount(KzStatBadRequest);
            irp->IoStatus.Information = 8;
            return STATUS_INVALID_PARAMETER;
        }
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        const ULONG length = std::min<ULONG>(stack->Parameters.DeviceIoControl.OutputBufferLength,
                                             irp->SystemBufferLength);
        Trace(request, length);
        ULONG replyLength = 0;
        const NTSTATUS status =
            KzRunLegacyCommand(device_, request, length, &replyLength, KzLegacyRoad::Proxy);
        irp->IoStatus.Information = std::min(replyLength, length);
        return status;
    }

  private:
    void Put(std::uint32_t value) {
        trace_[traceIndex_] = value;
        traceIndex_ = (traceIndex_ + 1) % kTraceEntries;
    }
    // The buffer length, then 1 to 3 request bytes in one entry or the words at +0 and +4, then
    // an end marker that the next request overwrites.
    void Trace(const std::uint8_t* request, ULONG length) {
        Put(length);
        if (length >= 1 && length <= 3) {
            std::uint32_t packed = 0;
            std::memcpy(&packed, request, length);
            Put(packed);
        } else if (length >= 4) {
            std::uint32_t word;
            std::memcpy(&word, request, 4);
            Put(word);
            if (length >= 8) {
                std::memcpy(&word, request + 4, 4);
                Put(word);
            }
        }
        trace_[traceIndex_] = kTraceEnd;
        ++requests_;
    }

    KzUsbDevice* device_;
    std::uint32_t trace_[kTraceEntries] = {};
    std::uint32_t traceIndex_ = 0;
    std::uint64_t requests_ = 0;
};

}  // namespace

KzCommandPort* KzCreateCommandInterface(KzUsbDevice* device) {
    return new (NonPagedPool) KzCommandInterface(device);
}
