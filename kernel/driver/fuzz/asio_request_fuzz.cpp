// Fuzz target: the requests of KSPROPSETID_KzAsio on a started device, from 32- and 64-bit
// callers, through the filter as the user-mode ASIO driver sends them. Request and reply buffers
// are exactly as long as the input says, so any read or write past them is caught, and the
// reply bytes may never pass the reply buffer. The handle at offset 24 is an event of the caller
// now and then, so that buffers are really created, mapped, started and given back. After the
// requests every caller disposes of what it holds, the client's settings go back to their
// defaults, and the pool must be as before.
//
// Input: a model byte, then requests: [flags] [id] [request size] [reply size] [bytes...].
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "platform/kernel/pool.h"
#include "platform/streamclass/ks_client.h"
#include "platform/win32/sync.h"
#include "shared/kz_asio_protocol.h"
#include "shared/kz_property_sets.h"

namespace {

constexpr int kMaxRequests = 12;
constexpr std::uint32_t kMaxRequestBytes = 160;
constexpr std::uint32_t kMaxReplyBytes = KZASIO_REPLY_BYTES64 + 64;

void Send(KzFuzzDriver& driver, bool caller32, std::vector<std::uint8_t>& request,
          std::uint32_t replySize) {
    KzFuzzFilterProperty(driver, caller32, request, replySize, "an ASIO");
}

std::vector<std::uint8_t> Request(ULONG id, std::uint32_t size, std::uint32_t value) {
    std::vector<std::uint8_t> request(
        size < KZASIO_REQUEST_BYTES + 4 ? KZASIO_REQUEST_BYTES + 4 : size, 0);
    const KSPROPERTY property{KSPROPSETID_KzAsio, id, KSPROPERTY_TYPE_GET};
    std::memcpy(request.data(), &property, sizeof(property));
    std::memcpy(request.data() + KZASIO_PARAM_OFFSET, &value, sizeof(value));
    return request;
}

// What an input leaves behind goes: the buffers and stream of either caller, and the settings
// (kept in the driver's values) back to the defaults the next input starts from.
void Reset(KzFuzzDriver& driver) {
    for (const bool caller32 : {false, true}) {
        auto dispose = Request(KSPROPERTY_KZASIO_DISPOSE_BUFFERS, 0, 0);
        Send(driver, caller32, dispose, KZASIO_REPLY_BYTES64);
    }
    const struct {
        ULONG id;
        std::uint32_t value;
    } defaults[] = {{KSPROPERTY_KZASIO_SET_SAMPLE_RATE, 44100},
                    {KSPROPERTY_KZASIO_SET_WORD_SIZE, 32},
                    {KSPROPERTY_KZASIO_SET_PREFERRED_BUFFER_SIZE, 1024},
                    {KSPROPERTY_KZASIO_REAMP_OFF, 0}};
    for (const auto& d : defaults) {
        auto request = Request(d.id, 0, d.value);
        Send(driver, false, request, KZASIO_REPLY_BYTES64);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    KzFuzzDriver& driver = KzFuzzStartedDevice(input);
    const unsigned long long mark = KzPoolMark();
    const HANDLE events[2] = {KzFuzzMakeEvent(driver, false), KzFuzzMakeEvent(driver, true)};

    for (int i = 0; i < kMaxRequests && input.remaining_bytes() > 0; ++i) {
        const auto flags = input.ConsumeIntegral<std::uint8_t>();
        const bool caller32 = (flags & 1) != 0;
        const ULONG id = input.ConsumeIntegralInRange<ULONG>(0, 23);
        const auto requestSize = input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxRequestBytes);
        const auto replySize = input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxReplyBytes);

        std::vector<std::uint8_t> request(requestSize, 0);
        const KSPROPERTY property{KSPROPSETID_KzAsio, id, KSPROPERTY_TYPE_GET};
        if (requestSize != 0) {
            std::memcpy(request.data(), &property,
                        std::min<std::size_t>(requestSize, sizeof(property)));
        }
        if (requestSize > sizeof(property)) {
            const std::vector<std::uint8_t> params =
                input.ConsumeBytes<std::uint8_t>(requestSize - sizeof(property));
            if (!params.empty()) {
                std::memcpy(request.data() + sizeof(property), params.data(), params.size());
            }
        }
        // The caller's own event at 24, in its layout.
        const std::uint32_t handleBytes = caller32 ? 4 : 8;
        if ((flags & 2) != 0 && requestSize >= KZASIO_PARAM_OFFSET + handleBytes) {
            const auto handle = reinterpret_cast<std::uint64_t>(events[caller32 ? 1 : 0]);
            std::memcpy(request.data() + KZASIO_PARAM_OFFSET, &handle, handleBytes);
        }
        Send(driver, caller32, request, replySize);
    }

    Reset(driver);
    KzFuzzCloseEvent(driver, false, events[0]);
    KzFuzzCloseEvent(driver, true, events[1]);
    KzFuzzExpectPoolBalanced(mark, "the ASIO requests");
    return 0;
}
