// Fuzz target: the requests the device proxy takes. Programs (32- or 64-bit) and kernel clients
// send any control code with any buffer lengths and bytes, select any class, register and
// unregister endpoints (kernel clients may, programs must be refused), while endpoint owners of
// class 1 and 2 answer what is relayed to them: engine owners with a result or a refusal,
// command owners with reply bytes and a reply length that may claim more than the request holds.
// No request may return more bytes than its buffer holds; after the owners let go and the
// device is removed, the unload must leave nothing behind.
//
// Input: an owners byte, then requests: [code pick] [flags] [input length: 2]
// [output length: 2] [bytes...].
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/proxy/kz_proxy_endpoint_list.h"
#include "kernel/proxy/tests/support/proxy_clients.h"
#include "platform/io/irp.h"
#include "shared/kz_driver_entries.h"
#include "sim/machine.h"
#include "sim/sim_device_proxy.h"

namespace {

constexpr int kMaxRequests = 8;

constexpr ULONG kCodes[] = {
    IOCTL_KZPROXY_POKE_ENGINE,
    IOCTL_KZPROXY_NOP,
    IOCTL_KZPROXY_ENGINE_REQUEST,
    IOCTL_KZPROXY_DEVICE_COMMAND,
    IOCTL_KZPROXY_GET_VERSION,
    IOCTL_KZPROXY_REGISTER_ENDPOINT,
    IOCTL_KZPROXY_NOP2,
    IOCTL_KZPROXY_SET_NOTIFY_EVENTS,
    IOCTL_KZPROXY_CLEAR_NOTIFY_EVENTS,
    IOCTL_KZPROXY_UNREGISTER_ENDPOINT,
    IOCTL_KZPROXY_SELECT_CLASS,
    0x222008,
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "proxy_request_fuzz: %s\n", what);
    std::abort();
}

// How the owners answer, chosen once per input.
struct Answers {
    bool refuse = false;        // engine owners refuse every request
    std::uint32_t claimed = 0;  // the reply length command owners claim
    std::uint8_t fill = 0;      // the reply byte they write
};
Answers g_answers;

void EngineOwner(KzProxyTransfer& transfer) {
    if (g_answers.refuse || transfer.output == nullptr || transfer.outputLength < 4) {
        transfer.status = static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER);
        return;
    }
    const std::uint32_t result = transfer.inputLength;
    std::memcpy(transfer.output, &result, sizeof(result));
    transfer.status = STATUS_SUCCESS;
}

void CommandOwner(KzProxyTransfer& transfer) {
    PIRP irp = nullptr;
    if (transfer.input == nullptr || transfer.inputLength < sizeof(irp)) {
        transfer.status = static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER);
        return;
    }
    std::memcpy(&irp, transfer.input, sizeof(irp));
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG room = std::max(stack->Parameters.DeviceIoControl.InputBufferLength,
                                stack->Parameters.DeviceIoControl.OutputBufferLength);
    if (irp->AssociatedIrp.SystemBuffer != nullptr) {
        std::memset(irp->AssociatedIrp.SystemBuffer, g_answers.fill, room);
    }
    irp->IoStatus.Information = g_answers.claimed;
    transfer.status = STATUS_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto owners = input.ConsumeIntegral<std::uint8_t>();
    g_answers.refuse = (owners & 0x10) != 0;
    g_answers.claimed = input.ConsumeIntegralInRange<std::uint32_t>(0, 5000);
    g_answers.fill = input.ConsumeIntegral<std::uint8_t>();

    auto machine = std::make_unique<KzMachine>();
    KzProcess* processes[2] = {machine->CreateProcess(u"control32.exe", 32),
                               machine->CreateProcess(u"control64.exe", 64)};
    KzDeviceNode* node = KzSimLoadDeviceProxy(*machine, &KzProxyDriverEntry);
    if (node == nullptr) {
        Fail("the proxy did not load");
    }
    {
        std::vector<std::unique_ptr<TestEndpointOwner>> endpointOwners;
        const std::uint32_t ids[] = {
            KZPROXY_CLASS_1 | KZPROXY_ENDPOINT_ENGINE, KZPROXY_CLASS_1 | KZPROXY_ENDPOINT_COMMAND,
            KZPROXY_CLASS_2 | KZPROXY_ENDPOINT_ENGINE, KZPROXY_CLASS_2 | KZPROXY_ENDPOINT_COMMAND};
        for (int i = 0; i < 4; ++i) {
            if ((owners >> i & 1) != 0) {
                const bool engine = (ids[i] & KZPROXY_ENDPOINT_ENGINE) != 0;
                endpointOwners.push_back(std::make_unique<TestEndpointOwner>(
                    ids[i], engine ? &EngineOwner : &CommandOwner));
            }
        }
        ProxyCaller callers[3] = {ProxyCaller(processes[0]), ProxyCaller(processes[1]),
                                  ProxyCaller(nullptr)};
        for (int i = 0; i < kMaxRequests && input.remaining_bytes() > 0; ++i) {
            const ULONG code = input.PickValueInArray(kCodes);
            const auto flags = input.ConsumeIntegral<std::uint8_t>();
            const auto inputLength = input.ConsumeIntegralInRange<ULONG>(0, 300);
            const auto outputLength = input.ConsumeIntegralInRange<ULONG>(0, 300);
            std::vector<std::uint8_t> buffer =
                input.ConsumeBytes<std::uint8_t>(std::max(inputLength, outputLength));
            buffer.resize(std::max<std::size_t>({inputLength, outputLength, 1}), 0);
            ProxyCaller& caller = callers[flags % 3];
            const ProxyAnswer answer = caller.Send(code, buffer.data(), inputLength, outputLength);
            if (NT_SUCCESS(answer.status) &&
                answer.information > std::max(inputLength, outputLength)) {
                Fail("a request returned more than its buffer holds");
            }
        }
        // A kernel client's endpoints that the requests registered go with the device.
    }
    if (!NT_SUCCESS(machine->RemoveDevice(node))) {
        Fail("the proxy's device did not go");
    }
    const KzUnloadReport report = machine->UnloadDriver(KZ_PROXY_SERVICE_NAME);
    if (!report.Clean()) {
        std::fprintf(stderr, "%s\n", report.Describe().c_str());
        Fail("the proxy left something behind");
    }
    if (KzProxyEndpointList::LiveBlocks() != 0) {
        Fail("an endpoint outlived the proxy");
    }
    return 0;
}
