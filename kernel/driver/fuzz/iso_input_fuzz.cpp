// Fuzz target: the isochronous packets a device sends while the driver streams: every IN packet
// takes its length (any, up to what the bus lets through), its status (success, overruns,
// not-accessed, failed requests, whole failed IRPs) and its sample bytes (raw, or the float
// patterns the 32-bit models stream: NaN, infinities, denormals, huge values) from the input's
// script; OUT packets take their statuses from it too. The stream runs through the capture pin
// (with read requests in flight) or through the command stream, for a stretch of the machine's
// clock, then stops; the pool must be as before and every read must have completed.
//
// Input: a model byte, a path byte, the stream's length, then packets:
// [kind] [status pick] [length: 2] [pattern] [bytes: 16].
#include <fuzzer/FuzzedDataProvider.h>
#include <algorithm>

#include <array>
#include <memory>
#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/fuzz/support/fuzz_packet_fill.h"
#include "kernel/driver/fuzz/support/fuzz_usb_device.h"
#include "kernel/driver/tests/support/app_streams.h"
#include "kernel/driver/tests/support/tunnel_client.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/pool.h"
#include "shared/kz_legacy_request.h"
#include "shared/kz_pin_ids.h"

namespace {

constexpr std::size_t kMaxPackets = 48;

struct Packet {
    enum Kind : std::uint8_t { Model, Answer, NotServed, FailIrp };
    Kind kind = Model;
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    ULONG length = 0;
    std::uint8_t pattern = 0;  // 0: the bytes as given; 1: special floats
    std::array<std::uint8_t, 16> bytes{};
};

std::vector<Packet> ReadScript(FuzzedDataProvider& input) {
    const USBD_STATUS statuses[] = {USBD_STATUS_SUCCESS,
                                    USBD_STATUS_DATA_OVERRUN,
                                    USBD_STATUS_DATA_UNDERRUN,
                                    USBD_STATUS_NOT_ACCESSED,
                                    USBD_STATUS_CRC,
                                    USBD_STATUS_BAD_START_FRAME,
                                    USBD_STATUS_ISOCH_REQUEST_FAILED,
                                    USBD_STATUS_ERROR_SHORT_TRANSFER};
    std::vector<Packet> packets;
    while (packets.size() < kMaxPackets && input.remaining_bytes() > 0) {
        Packet packet;
        packet.kind = static_cast<Packet::Kind>(input.ConsumeIntegralInRange<int>(0, 3));
        packet.status = input.PickValueInArray(statuses);
        packet.length = input.ConsumeIntegral<std::uint16_t>();
        packet.pattern = input.ConsumeIntegral<std::uint8_t>() & 1;
        const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(16);
        std::copy(bytes.begin(), bytes.end(), packet.bytes.data());
        packets.push_back(packet);
    }
    return packets;
}

// The device and its driver, kept between inputs of the same model.
struct Rig {
    explicit Rig(std::uint16_t productId) : device(productId) {
        if (!NT_SUCCESS(driver.Load()) || !NT_SUCCESS(driver.PlugFunction(&device))) {
            KzFuzzFail("a device of product id 0x%04X did not start", productId);
        }
        KzFuzzWarmUp(driver);
    }
    KzFuzzUsbDevice device;
    KzFuzzDriver driver;
};

std::unique_ptr<Rig> g_rig;

void FinishRig() {
    if (g_rig != nullptr) {
        g_rig->driver.Finish();
        g_rig.reset();
    }
}

Rig& RigFor(std::uint16_t productId) {
    if (g_rig != nullptr && g_rig->driver.Fdo() != nullptr &&
        g_rig->device.Inner().Model().productId == productId) {
        return *g_rig;
    }
    FinishRig();  // one machine at a time
    g_rig = std::make_unique<Rig>(productId);
    // Registered after the rig's start, once for each: exit handlers run before the destructors
    // of statics constructed before them, so the unload at exit still finds the machine's own.
    std::atexit(&FinishRig);
    return *g_rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Rig& rig = RigFor(KzFuzzModel(input.ConsumeIntegral<std::uint8_t>()));
    const auto path = input.ConsumeIntegral<std::uint8_t>();
    const auto runMs = input.ConsumeIntegralInRange<ULONG>(1, 120);
    auto script = std::make_shared<KzFuzzScript<Packet>>(ReadScript(input));
    rig.device.SetIsochHook([script](UCHAR endpoint, UCHAR* buffer,
                                     ULONG length) -> std::optional<KzUsbOutcome> {
        const Packet* packet = script->Next();
        if (packet == nullptr || packet->kind == Packet::Model) {
            return std::nullopt;
        }
        if (packet->kind == Packet::NotServed) {
            return KzUsbOutcome::Wait();
        }
        if (packet->kind == Packet::FailIrp) {
            return KzUsbOutcome::Fail(STATUS_UNSUCCESSFUL);
        }
        const bool in = (endpoint & USB_ENDPOINT_DIRECTION_MASK) != 0;
        if (in && buffer != nullptr) {
            KzFuzzFillPacket(packet->bytes, packet->pattern != 0, buffer,
                             std::min(length, packet->length));
        }
        return KzUsbOutcome{KzUsbOutcome::Done, in ? packet->length : length, packet->status, 0};
    });

    const unsigned long long mark = KzPoolMark();
    {
        KzAppStreams streams(rig.driver.Fdo());
        if ((path & 1) != 0) {
            if (NT_SUCCESS(KzFuzzRunPin(streams, KZ_STREAM_AUDIO_CAPTURE, path >> 1))) {
                for (int i = 0; i < 3; ++i) {
                    KSSTREAM_HEADER header{};
                    header.Size = sizeof(header);
                    header.FrameExtent = 1764;
                    streams.Submit(KZ_STREAM_AUDIO_CAPTURE, false, {header},
                                   {std::vector<std::uint8_t>(1764)});
                }
            }
            KzRunForMs(runMs);
        } else {
            KzTunnelCommand(rig.driver.Fdo(), KZ_CMD_START_STREAM);
            KzRunForMs(runMs);
            KzTunnelCommand(rig.driver.Fdo(), KZ_CMD_STOP_STREAM);
        }
    }
    rig.device.SetIsochHook(nullptr);
    KzFuzzExpectPoolBalanced(mark, "the stream");
    return 0;
}
