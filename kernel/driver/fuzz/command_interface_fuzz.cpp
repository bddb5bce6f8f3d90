// Fuzz target: the legacy requests on the device proxy's road, KzCommandInterface::Execute, as the
// proxy service thread hands them over for a started device: an IRP whose system buffer is
// exactly as long as the input says and whose output buffer length may claim more or less than
// that. Any read or write past the system buffer is caught, and the reply length in
// IoStatus.Information may never pass the buffer. After the requests a stream the input started
// is stopped and the pool must be as before.
//
// Input: a model byte, then requests: [system buffer size: 3 bytes]
// [output length: 3 bytes] [request bytes...].
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/driver/kz_driver.h"
#include "kernel/driver/fuzz/support/fuzz_buffer.h"
#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/tests/support/command_irp.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/kernel/pool.h"
#include "shared/kz_legacy_request.h"

namespace {

constexpr int kMaxRequests = 8;
// Room for the engine capture, and some more.
constexpr std::uint32_t kMaxBuffer = KZ_CAPTURE_BYTES + 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    KzFuzzStartedDevice(input);
    KzUsbDevice* device = KzDriver::Instance()->Adapter()->UsbDevice();
    const unsigned long long mark = KzPoolMark();
    KzCommandPort* port = KzCreateCommandInterface(device);
    if (port == nullptr) {
        KzFuzzFail("no command interface");
    }

    // Every request's system buffer comes from one kept block (see fuzz_buffer.h): a fresh block of
    // up to 260 KB for each request, mapped, zeroed and unmapped again, took a quarter of the
    // target's processor time.
    static KzFuzzBuffer systemBuffer(kMaxBuffer);
    for (int i = 0; i < kMaxRequests && input.remaining_bytes() > 0; ++i) {
        const auto bufferSize = input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxBuffer);
        const auto outputLength = input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxBuffer);
        std::uint8_t* buffer = systemBuffer.Take(bufferSize);
        const std::vector<std::uint8_t> bytes =
            input.ConsumeBytes<std::uint8_t>(std::min<std::uint32_t>(bufferSize, 512));
        if (!bytes.empty()) {
            std::copy(bytes.begin(), bytes.end(), buffer);
        }
        ULONG information = 0;
        KzExecuteCommandIrp(*port, buffer, bufferSize, outputLength, &information);
        systemBuffer.Release();
        if (information > std::min(bufferSize, outputLength) && bufferSize != 0) {
            KzFuzzFail("a reply of %lu bytes for a buffer of %u bytes (output length %u)",
                       static_cast<unsigned long>(information), bufferSize, outputLength);
        }
    }

    // A stream the input started ends with it, so the next input starts from an idle device.
    std::vector<std::uint8_t> stop(8, 0);
    stop[0] = KZ_CMD_STOP_STREAM;
    ULONG information = 0;
    KzExecuteCommandIrp(*port, stop.data(), 8, 8, &information);
    delete port;
    KzFuzzExpectPoolBalanced(mark, "the command interface's requests");
    return 0;
}
