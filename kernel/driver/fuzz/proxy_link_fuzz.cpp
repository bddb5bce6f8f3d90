// Fuzz target: what the device proxy hands the driver. The proxy answers the driver's endpoint
// registrations with any pointer width, a refusal, or records lacking their transfer record or
// events, may refuse the unregistrations, and then relays requests to whatever endpoints the
// driver holds: engine messages and message lists of any length (the input buffer exactly that
// long) with output buffers of any size, and legacy device commands whose IRP carries any
// buffer lengths and bytes. A fresh driver on a model with or without the command endpoint
// serves them; after the device is removed the unload must leave nothing behind, and only then
// does the proxy go.
//
// Input: a model pick, a proxy behaviour byte, then relays:
// [endpoint] [input length: 2] [output length] [irp lengths: 2 + 2] [bytes...].
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/tests/support/fake_device_proxy.h"
#include "platform/io/irp.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_proxy_protocol.h"

namespace {

constexpr int kMaxRelays = 6;

// The models with the command endpoint, and one without it.
constexpr std::uint16_t kModels[] = {KZ_PID_BRENLOW, KZ_PID_VELLOQ_ROAN, KZ_PID_VELLOQ_SORREL,
                                     KZ_PID_CATRIXQE};

void RelayEngineRequest(FuzzedDataProvider& input, std::uint32_t id) {
    const auto inputLength = input.ConsumeIntegralInRange<std::uint32_t>(0, 600);
    const auto outputLength = input.ConsumeIntegralInRange<std::uint32_t>(0, 8);
    std::vector<std::uint8_t> in = input.ConsumeBytes<std::uint8_t>(inputLength);
    in.resize(inputLength, 0);
    std::vector<std::uint8_t> out(outputLength, 0);
    FakeDeviceProxy::Relay(id, in.empty() ? nullptr : in.data(), inputLength,
                           out.empty() ? nullptr : out.data(), outputLength);
}

// A device command: the proxy's own IRP, its system buffer as long as the longer of its two
// lengths, holding a legacy request.
void RelayDeviceCommand(FuzzedDataProvider& input, std::uint32_t id) {
    const auto inLength = input.ConsumeIntegralInRange<ULONG>(0, 300);
    const auto outLength = input.ConsumeIntegralInRange<ULONG>(0, 300);
    std::vector<std::uint8_t> buffer =
        input.ConsumeBytes<std::uint8_t>(std::max(inLength, outLength));
    buffer.resize(std::max(inLength, outLength), 0);
    PIRP irp = IoAllocateIrp(1, FALSE);
    if (irp == nullptr) {
        return;
    }
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_KZPROXY_DEVICE_COMMAND;
    stack->Parameters.DeviceIoControl.InputBufferLength = inLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outLength;
    irp->AssociatedIrp.SystemBuffer = buffer.empty() ? nullptr : buffer.data();
    irp->RequestorMode = UserMode;
    FakeDeviceProxy::RelayDeviceCommand(id, irp);
    if (irp->IoStatus.Information > buffer.size()) {
        KzFuzzFail("a device command replied %zu bytes into %zu",
                   static_cast<std::size_t>(irp->IoStatus.Information), buffer.size());
    }
    irp->CompletionState = KZ_IRP_COMPLETED;  // the proxy completes its own request
    IoFreeIrp(irp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::uint16_t model = input.PickValueInArray(kModels);
    const auto behaviour = input.ConsumeIntegral<std::uint8_t>();

    KzFuzzDriver driver(KzFuzzDriverLife::OneInput);
    FakeDeviceProxy::Reset();
    FakeDeviceProxy::answerWidth = (behaviour & 1) != 0 ? 4 : 8;
    FakeDeviceProxy::failRegister = (behaviour & 2) != 0;
    FakeDeviceProxy::failUnregister = (behaviour & 4) != 0;
    FakeDeviceProxy::omitReplyEvent = (behaviour & 8) != 0;
    FakeDeviceProxy::omitRequestEvent = (behaviour & 16) != 0;
    FakeDeviceProxy::omitTransfer = (behaviour & 32) != 0;
    if (!NT_SUCCESS(
            driver.Machine().LoadDriver(FakeDeviceProxy::kService, &FakeDeviceProxy::Entry)) ||
        !NT_SUCCESS(driver.Load())) {
        KzFuzzFail("the drivers did not load");
    }
    if (NT_SUCCESS(driver.PlugModel(model))) {
        const std::uint32_t endpointClass = KzProxyEndpointClass(model);
        for (int i = 0; i < kMaxRelays && input.remaining_bytes() > 0; ++i) {
            if (input.ConsumeBool()) {
                RelayEngineRequest(input, endpointClass | KZPROXY_ENDPOINT_ENGINE);
            } else {
                RelayDeviceCommand(input, endpointClass | KZPROXY_ENDPOINT_COMMAND);
            }
        }
    }
    driver.Unplug((behaviour & 64) != 0);
    driver.Finish();
    // The proxy goes last: it frees every endpoint record, which the driver may not touch then.
    const KzUnloadReport proxy = driver.Machine().UnloadDriver(FakeDeviceProxy::kService);
    if (proxy.status != STATUS_SUCCESS) {
        KzFuzzFail("the proxy did not unload");
    }
    return 0;
}
