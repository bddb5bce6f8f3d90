// Fuzz target: the kernel-message channels of a started device opened, used and sent on through
// the filter as programs do: the meter, plain and MIDI sets (the debug set has a target of its
// own, debug_command_fuzz), from 32- and 64-bit callers, with the callers' own events in the
// open and add-event requests now and then so that channels really open, share their buffer and
// start. Request and reply buffers are exactly as long as the input says, and a reply may never
// claim more than its buffer. After the requests each caller closes what it holds on every set,
// and the pool must be as before.
//
// Input: a model byte, then requests: [flags] [set] [id] [request size] [reply size] [bytes...].
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/pool.h"
#include "platform/streamclass/ks_client.h"
#include "platform/win32/sync.h"
#include "shared/kz_kmsg_channel.h"
#include "shared/kz_property_sets.h"

namespace {

constexpr int kMaxRequests = 12;
constexpr std::uint32_t kMaxRequestBytes = 200;
constexpr std::uint32_t kMaxReplyBytes = KZ_KMSG_REPLY_BYTES64 + 64;

const GUID kSets[] = {KSPROPSETID_KzMeters, KSPROPSETID_KzPlain, KSPROPSETID_KzMidi,
                      KSPROPSETID_KzMidi2, KSPROPSETID_KzOrselMidi};

void Send(KzFuzzDriver& driver, bool caller32, std::vector<std::uint8_t>& request,
          std::uint32_t replySize) {
    KzFuzzFilterProperty(driver, caller32, request, replySize, "a channel");
}

// Stops and closes the caller's channel of a set, as a program's cleanup does.
void CloseChannel(KzFuzzDriver& driver, bool caller32, const GUID& set) {
    for (const ULONG id : {KSPROPERTY_KZMSG_STOP, KSPROPERTY_KZMSG_CLOSE}) {
        std::vector<std::uint8_t> request(sizeof(KSPROPERTY), 0);
        const KSPROPERTY property{set, id, KSPROPERTY_TYPE_GET};
        std::memcpy(request.data(), &property, sizeof(property));
        Send(driver, caller32, request, caller32 ? KZ_KMSG_REPLY_BYTES32 : KZ_KMSG_REPLY_BYTES64);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    KzFuzzDriver& driver = KzFuzzStartedDevice(input);
    const unsigned long long mark = KzPoolMark();
    // Three events of each caller: an open names data, reply and ready events.
    HANDLE events[2][3];
    for (int c = 0; c < 2; ++c) {
        for (HANDLE& event : events[c]) {
            event = KzFuzzMakeEvent(driver, c == 1);
        }
    }

    for (int i = 0; i < kMaxRequests && input.remaining_bytes() > 0; ++i) {
        const auto flags = input.ConsumeIntegral<std::uint8_t>();
        const bool caller32 = (flags & 1) != 0;
        const GUID& set = input.PickValueInArray(kSets);
        const ULONG id = input.ConsumeIntegralInRange<ULONG>(0, 12);
        const auto requestSize = input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxRequestBytes);
        const std::uint32_t exactReply = caller32 ? KZ_KMSG_REPLY_BYTES32 : KZ_KMSG_REPLY_BYTES64;
        const auto replySize = (flags & 4) != 0
                                   ? exactReply
                                   : input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxReplyBytes);

        std::vector<std::uint8_t> request(requestSize, 0);
        const KSPROPERTY property{set, id, KSPROPERTY_TYPE_GET};
        const auto* propertyBytes = reinterpret_cast<const std::uint8_t*>(&property);
        std::copy(propertyBytes,
                  propertyBytes + std::min<std::size_t>(requestSize, sizeof(property)),
                  request.begin());
        if (requestSize > sizeof(property)) {
            const std::vector<std::uint8_t> payload =
                input.ConsumeBytes<std::uint8_t>(requestSize - sizeof(property));
            std::copy(payload.begin(), payload.end(), request.begin() + sizeof(property));
        }
        // The caller's own events from offset 24, in its layout, and a buffer size a channel
        // takes: an open or an add-event that really succeeds.
        if ((flags & 2) != 0) {
            const std::uint32_t handleBytes = caller32 ? 4 : 8;
            for (int e = 0; e < 3; ++e) {
                const std::size_t at = KZ_KMSG_REQUEST_DATA_OFFSET - 4 + e * handleBytes;
                if (at + handleBytes <= requestSize) {
                    const auto handle = reinterpret_cast<std::uint64_t>(events[caller32][e]);
                    std::memcpy(request.data() + at, &handle, handleBytes);
                }
            }
            const std::size_t sizeAt = caller32 ? 36 : 48;
            if ((flags & 8) != 0 && sizeAt + 4 <= requestSize) {
                const std::uint32_t bufferSize = 64u << (flags >> 5);  // 64 bytes to 8 KiB
                std::memcpy(request.data() + sizeAt, &bufferSize, sizeof(bufferSize));
            }
        }
        Send(driver, caller32, request, replySize);
        if ((flags & 16) != 0) {
            KzRunForMs(2);  // the channel's worker and the device's messages get a turn
        }
    }

    for (const bool caller32 : {false, true}) {
        for (const GUID& set : kSets) {
            CloseChannel(driver, caller32, set);
        }
    }
    for (int c = 0; c < 2; ++c) {
        for (HANDLE event : events[c]) {
            KzFuzzCloseEvent(driver, c == 1, event);
        }
    }
    KzFuzzExpectPoolBalanced(mark, "the channel requests");
    return 0;
}
