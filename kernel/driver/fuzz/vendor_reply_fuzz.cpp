// Fuzz target: what the device answers to the driver's vendor requests and to its standard
// requests at start: stalls, failed requests, short and long replies, any status and busy bytes.
// A fresh driver starts on a device that answers from the input's script, then runs the vendor
// channel's operations (firmware and busy status, timed memory reads and writes of any address
// and length, controls, the switch) while the device keeps answering from the script; the
// memory-read answers land in a buffer of exactly the length asked for. The device is then
// pulled and the unload must leave nothing behind.
//
// Input: a model byte, a removal byte (bit 0: surprise), a script of replies [kind] [status pick]
// [length] [bytes: 8], then operations: [operation] [address: 2] [length] [data...].
#include <fuzzer/FuzzedDataProvider.h>
#include <algorithm>

#include <array>
#include <cstring>
#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/fuzz/support/fuzz_usb_device.h"
#include "kernel/driver/usb/kz_vendor_channel.h"

namespace {

constexpr int kMaxReplies = 12;
constexpr int kMaxOperations = 10;

struct Reply {
    enum Kind : std::uint8_t { Model, Answer, Stall, FailIrp };
    Kind kind = Model;
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    ULONG length = 0;  // the bytes the device claims to have moved
    std::array<UCHAR, 8> bytes{};
};

std::vector<Reply> ReadScript(FuzzedDataProvider& input) {
    const USBD_STATUS statuses[] = {USBD_STATUS_SUCCESS, USBD_STATUS_STALL_PID,
                                    USBD_STATUS_DATA_OVERRUN, USBD_STATUS_DEV_NOT_RESPONDING,
                                    USBD_STATUS_ERROR_SHORT_TRANSFER};
    std::vector<Reply> replies(input.ConsumeIntegralInRange<std::size_t>(0, kMaxReplies));
    for (Reply& reply : replies) {
        reply.kind = static_cast<Reply::Kind>(input.ConsumeIntegralInRange<int>(0, 3));
        reply.status = input.PickValueInArray(statuses);
        reply.length = input.ConsumeIntegralInRange<ULONG>(0, 300);
        const std::vector<UCHAR> bytes = input.ConsumeBytes<UCHAR>(reply.bytes.size());
        std::copy(bytes.begin(), bytes.end(), reply.bytes.data());
    }
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::uint16_t model = KzFuzzModel(input.ConsumeIntegral<std::uint8_t>());
    const bool surprise = input.ConsumeBool();
    KzFuzzScript<Reply> script(ReadScript(input));

    KzFuzzUsbDevice device(model);
    device.SetControlHook(
        [&script](const USB_SETUP_PACKET& setup, UCHAR* buffer) -> std::optional<KzUsbOutcome> {
            const bool vendor = (setup.bmRequestType & 0x60) == USB_REQUEST_TYPE_VENDOR;
            const bool feature = setup.bRequest == USB_REQUEST_SET_FEATURE;
            const Reply* reply = vendor || feature ? script.Next() : nullptr;
            if (reply == nullptr) {
                return std::nullopt;
            }
            switch (reply->kind) {
                case Reply::Model:
                    return std::nullopt;
                case Reply::Stall:
                    return KzUsbOutcome::Stall();
                case Reply::FailIrp:
                    return KzUsbOutcome::Fail(STATUS_UNSUCCESSFUL);
                case Reply::Answer:
                default:
                    break;
            }
            // The device fills what the request has room for and claims any length.
            if ((setup.bmRequestType & USB_REQUEST_DEVICE_TO_HOST) != 0 && buffer != nullptr) {
                for (USHORT i = 0; i < setup.wLength; ++i) {
                    buffer[i] = reply->bytes[i % reply->bytes.size()];
                }
            }
            return KzUsbOutcome{KzUsbOutcome::Done, reply->length, reply->status, 0};
        });

    KzFuzzDriver driver(KzFuzzDriverLife::OneInput);
    if (!NT_SUCCESS(driver.Load())) {
        KzFuzzFail("the driver did not load");
    }
    if (NT_SUCCESS(driver.PlugFunction(&device))) {
        KzVendorChannel* channel = KzVendorChannel::Published();
        for (int i = 0; channel != nullptr && i < kMaxOperations && input.remaining_bytes() > 0;
             ++i) {
            const auto operation = input.ConsumeIntegralInRange<int>(0, 5);
            const auto address = input.ConsumeIntegral<USHORT>();
            const auto length = input.ConsumeIntegralInRange<ULONG>(0, 300);
            switch (operation) {
                case 0: {
                    KzFirmwareStatus status{};
                    channel->ReadFirmwareStatus(&status);
                    break;
                }
                case 1: {
                    UCHAR busy = 0;
                    channel->ReadBusyStatus(&busy);
                    break;
                }
                case 2: {
                    std::vector<UCHAR> out(length);
                    channel->ReadMemory(address, length, out.empty() ? nullptr : out.data());
                    break;
                }
                case 3: {
                    std::vector<UCHAR> bytes = input.ConsumeBytes<UCHAR>(length);
                    bytes.resize(length, 0);
                    channel->WriteMemory(address, length, bytes.empty() ? nullptr : bytes.data());
                    break;
                }
                case 4:
                    channel->SendControl(static_cast<UCHAR>(address));
                    break;
                default:
                    channel->SetSwitchA((address & 1) != 0);
                    break;
            }
        }
    }
    driver.Unplug(surprise);
    driver.Finish();
    return 0;
}
