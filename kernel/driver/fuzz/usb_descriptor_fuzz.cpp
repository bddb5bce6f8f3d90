// Fuzz target: the device and configuration descriptors a device reports. A fresh driver meets a
// device whose descriptors are a real model's with fields changed (lengths, types, counts,
// product id, interface numbers and settings, endpoint addresses, kinds and packet sizes, the
// total length) or raw bytes, reads them at construction and in its start (the class kit
// parses the configuration), and when the start succeeds streams briefly through the capture
// pin. The device is then pulled or removed and the unload must leave nothing behind.
//
// Input: a model byte, a flags byte, raw bytes or a cut length as the flags say, then edits:
// [descriptor] [offset] [value] [second value?].
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/fuzz/support/fuzz_usb_device.h"
#include "kernel/driver/tests/support/app_streams.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_pin_ids.h"

namespace {

constexpr int kMaxEdits = 16;

std::vector<UCHAR> Copy(std::span<const UCHAR> bytes) {
    return std::vector<UCHAR>(bytes.begin(), bytes.end());
}

// Changes one byte, or a 16-bit field, at a fuzzed offset.
void Edit(FuzzedDataProvider& input, std::vector<UCHAR>& bytes) {
    if (bytes.empty()) {
        return;
    }
    const auto at = input.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1);
    bytes[at] = input.ConsumeIntegral<UCHAR>();
    if (input.ConsumeBool() && at + 1 < bytes.size()) {
        bytes[at + 1] = input.ConsumeIntegral<UCHAR>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::uint16_t model = KzFuzzModel(input.ConsumeIntegral<std::uint8_t>());
    const auto flags = input.ConsumeIntegral<std::uint8_t>();

    KzFuzzUsbDevice device(model);
    device.deviceDescriptor = Copy(device.Inner().DeviceDescriptor());
    device.configurationDescriptor = Copy(device.Inner().ConfigurationDescriptor());
    if ((flags & 1) != 0) {
        // Raw bytes of any length for one of the two.
        std::vector<UCHAR> raw =
            input.ConsumeBytes<UCHAR>(input.ConsumeIntegralInRange<std::size_t>(1, 300));
        if (raw.empty()) {
            raw.push_back(0);
        }
        ((flags & 2) != 0 ? device.deviceDescriptor : device.configurationDescriptor) = raw;
    }
    // Cut short: the configuration claims more than the device sends.
    const std::size_t cut =
        (flags & 4) != 0 ? input.ConsumeIntegralInRange<std::size_t>(1, 300) : 0;
    for (int i = 0; i < kMaxEdits && input.remaining_bytes() > 0; ++i) {
        Edit(input, input.ConsumeBool() ? device.deviceDescriptor : device.configurationDescriptor);
    }
    if (cut != 0 && cut < device.configurationDescriptor.size()) {
        device.configurationDescriptor.resize(cut);
    }

    KzFuzzDriver driver(KzFuzzDriverLife::OneInput);
    if (!NT_SUCCESS(driver.Load())) {
        KzFuzzFail("the driver did not load");
    }
    if (NT_SUCCESS(driver.PlugFunction(&device)) && (flags & 8) != 0) {
        KzAppStreams streams(driver.Fdo());
        if (NT_SUCCESS(KzFuzzRunPin(streams, KZ_STREAM_AUDIO_CAPTURE, flags >> 4))) {
            KzRunForMs(20);
        }
    }
    driver.Unplug((flags & 0x80) != 0);
    driver.Finish();
    return 0;
}
