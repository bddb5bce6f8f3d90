// Fuzz target: the legacy-request tunnel (KSPROPSETID_KzDrvIO) as user-mode programs send it to
// a started device: the command property with any legacy request, payload length and reply room,
// and the engine-message property with single messages and lists in both word sizes, each from a
// 32- or a 64-bit caller. Request and reply buffers are exactly as long as the input says, so any
// read or write past them is caught. After the requests a stream the input started is stopped and
// the pool must be as before.
//
// Input: a model byte, then requests: [flags] [property id] [request size: 2 bytes]
// [reply size: 3 bytes] [payload length: 2 bytes] [payload bytes...].
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "kernel/driver/fuzz/support/fuzz_buffer.h"
#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "kernel/driver/tests/support/tunnel_client.h"
#include "platform/kernel/pool.h"
#include "platform/streamclass/ks_client.h"
#include "shared/kz_drvio_tunnel.h"
#include "shared/kz_legacy_request.h"
#include "shared/kz_property_sets.h"

namespace {

constexpr int kMaxRequests = 8;
// Room for the engine capture's reply behind the reply head, and some more.
constexpr std::uint32_t kMaxReply = KZ_DRVIO_REPLY_BYTES + KZ_CAPTURE_BYTES + 64;
constexpr std::uint32_t kMaxRequest = KZ_DRVIO_REQUEST_BYTES + 2048;

NTSTATUS SendTunnel(KzFuzzDriver& driver, bool caller32, std::vector<std::uint8_t>& request,
                    std::uint8_t* reply, std::uint32_t replySize) {
    KzProcessScope scope(driver.Caller(caller32));
    ULONG returned = 0;
    return KzKsFilterProperty(driver.Fdo(), request.data(), static_cast<ULONG>(request.size()),
                              reply, replySize, &returned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    KzFuzzDriver& driver = KzFuzzStartedDevice(input);
    const unsigned long long mark = KzPoolMark();
    // The reply room comes from one kept block (see fuzz_buffer.h): room for the engine capture is
    // a quarter of a megabyte, which a fresh heap block maps, faults in and unmaps each time.
    static KzFuzzBuffer replyBuffer(kMaxReply);

    for (int i = 0; i < kMaxRequests && input.remaining_bytes() > 0; ++i) {
        const auto flags = input.ConsumeIntegral<std::uint8_t>();
        const bool caller32 = (flags & 1) != 0;
        const bool setFlag = (flags & 2) != 0;
        const std::uint8_t pick = input.ConsumeIntegral<std::uint8_t>();
        // Mostly the two served ids; now and then any other.
        const ULONG id = pick < 112   ? KSPROPERTY_KZDRVIO_COMMAND
                         : pick < 224 ? KSPROPERTY_KZDRVIO_ENGINE_MESSAGE
                                      : pick;
        // Sizes near the records' own more often than not.
        const bool exactSizes = (flags & 4) == 0;
        const std::uint32_t requestSize =
            exactSizes
                ? KZ_DRVIO_REQUEST_BYTES +
                      (flags & 8 ? input.ConsumeIntegralInRange<std::uint32_t>(0, 2048) : 0)
                : input.ConsumeIntegralInRange<std::uint32_t>(sizeof(KSPROPERTY), kMaxRequest);
        const std::uint32_t replySize =
            exactSizes
                ? KZ_DRVIO_REPLY_BYTES + (flags & 16 ? input.ConsumeIntegralInRange<std::uint32_t>(
                                                           0, KZ_CAPTURE_BYTES + 64)
                                                     : 0)
                : input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxReply);
        const std::uint32_t payloadLength =
            (flags & 32) != 0 ? input.ConsumeIntegral<std::uint32_t>()
                              : input.ConsumeIntegralInRange<std::uint32_t>(0, 600);

        std::vector<std::uint8_t> request(requestSize, 0);
        std::uint8_t* reply = replyBuffer.Take(replySize);
        KSPROPERTY property{KSPROPSETID_KzDrvIO, id,
                            setFlag ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET};
        std::memcpy(request.data(), &property, sizeof(property));
        if (requestSize >= KZ_DRVIO_REQUEST_BYTES) {
            std::memcpy(request.data() + offsetof(KzDrvIoRequest, payloadLength), &payloadLength,
                        sizeof(payloadLength));
        }
        // The payload bytes fill the payload area and the large payload behind the head.
        const std::vector<std::uint8_t> payload =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 2560));
        std::size_t at = sizeof(KSPROPERTY);
        for (std::uint8_t byte : payload) {
            if (at == offsetof(KzDrvIoRequest, replyLength)) {
                at = KZ_DRVIO_REQUEST_BYTES;  // keep the length words as chosen
            }
            if (at >= request.size()) {
                break;
            }
            request[at++] = byte;
        }
        if (replySize >= KZ_DRVIO_REPLY_BYTES) {
            const std::uint32_t capacity = KZ_DRVIO_PAYLOAD_BYTES;
            std::memcpy(reply + offsetof(KzDrvIoReply, capacity), &capacity, sizeof(capacity));
        }
        const NTSTATUS status = SendTunnel(driver, caller32, request, reply, replySize);
        if (NT_SUCCESS(status) && id == KSPROPERTY_KZDRVIO_COMMAND &&
            replySize >= KZ_DRVIO_REPLY_BYTES) {
            const auto* answer = reinterpret_cast<const KzDrvIoReply*>(reply);
            const std::uint32_t room = replySize <= KZ_DRVIO_REPLY_BYTES
                                           ? KZ_DRVIO_PAYLOAD_BYTES
                                           : replySize - KZ_DRVIO_REPLY_BYTES;
            if (answer->capacity != room) {
                KzFuzzFail("the reply's capacity is %u for %u bytes of room", answer->capacity,
                           room);
            }
        }
        replyBuffer.Release();
    }

    // A stream the input started ends with it, so the next input starts from an idle device.
    KzTunnelCommand(driver.Fdo(), KZ_CMD_STOP_STREAM);
    KzFuzzExpectPoolBalanced(mark, "the tunnel's requests");
    return 0;
}
