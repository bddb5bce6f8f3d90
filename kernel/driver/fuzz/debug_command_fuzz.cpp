// Fuzz target: the text command lines a client writes on the debug channel (KSPROPSETID_KzDebug)
// of a started device, from a 32- or a 64-bit process (every program may send every command),
// sent as the channel's send request. The request is exactly as long as the input says, and the
// length word in it may claim more or less than the text it carries. After the commands the
// channel gives back a stream it holds, the stored defaults are put back, and the pool must be as
// before.
//
// Input: a model byte, a caller byte (bit 0: 32-bit; the others are not used), then commands:
// [flags] [text length] [claimed length: 2 bytes, when flags bit 0] [text...].
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/driver/channels/kz_debug_channel.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "platform/kernel/pool.h"
#include "platform/streamclass/ks_client.h"
#include "shared/kz_kmsg_channel.h"
#include "shared/kz_property_sets.h"

namespace {

constexpr int kMaxCommands = 8;
constexpr std::uint32_t kMaxText = 300;
constexpr std::uint32_t kBufferSize = 512;
constexpr char kScan[] = "ppuscan";

std::vector<std::uint8_t> Request(ULONG id, std::size_t size) {
    std::vector<std::uint8_t> request(size, 0);
    const KSPROPERTY property{KSPROPSETID_KzDebug, id, KSPROPERTY_TYPE_GET};
    std::memcpy(request.data(), &property, sizeof(property));
    return request;
}

// Sends one request as `caller`; KzFuzzFail when the reply claims more than its buffer.
void Send(KzFuzzDriver& driver, bool caller32, std::vector<std::uint8_t>& request) {
    const std::uint32_t replySize = caller32 ? KZ_KMSG_REPLY_BYTES32 : KZ_KMSG_REPLY_BYTES64;
    std::vector<std::uint8_t> reply(replySize, 0);
    KzProcessScope scope(driver.Caller(caller32));
    ULONG returned = 0;
    KzKsFilterProperty(driver.Fdo(), request.data(), static_cast<ULONG>(request.size()),
                       reply.data(), replySize, &returned);
    if (returned > replySize) {
        KzFuzzFail("a debug channel reply of %lu bytes for a buffer of %u bytes",
                   static_cast<unsigned long>(returned), replySize);
    }
}

// Opens the channel without events (the worker then only idles): the commands need none.
void Open(KzFuzzDriver& driver, bool caller32) {
    auto request = Request(KSPROPERTY_KZMSG_OPEN, caller32 ? 40 : KZ_KMSG_OPEN_REQUEST_BYTES64);
    const std::uint32_t size = kBufferSize;
    std::memcpy(request.data() + (caller32 ? 36 : 48), &size, sizeof(size));
    Send(driver, caller32, request);
}

void Close(KzFuzzDriver& driver, bool caller32) {
    auto request = Request(KSPROPERTY_KZMSG_CLOSE, sizeof(KSPROPERTY));
    Send(driver, caller32, request);
}

void SendText(KzFuzzDriver& driver, bool caller32, const std::vector<std::uint8_t>& text,
              std::uint32_t claimed) {
    auto request = Request(KSPROPERTY_KZMSG_SEND, KZ_KMSG_REQUEST_DATA_OFFSET + text.size());
    std::memcpy(request.data() + sizeof(KSPROPERTY), &claimed, sizeof(claimed));
    if (!text.empty()) {
        std::memcpy(request.data() + KZ_KMSG_REQUEST_DATA_OFFSET, text.data(), text.size());
    }
    Send(driver, caller32, request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    KzFuzzDriver& driver = KzFuzzStartedDevice(input);
    const unsigned long long mark = KzPoolMark();
    const KzParameters stored = g_KzParameters;

    const auto who = input.ConsumeIntegral<std::uint8_t>();
    const bool caller32 = (who & 1) != 0;
    Open(driver, caller32);
    int scanned = 0;
    for (int i = 0; i < kMaxCommands && input.remaining_bytes() > 0; ++i) {
        const auto flags = input.ConsumeIntegral<std::uint8_t>();
        const auto length = input.ConsumeIntegralInRange<std::uint32_t>(0, kMaxText);
        std::uint32_t claimed = length;
        if ((flags & 1) != 0) {
            claimed = input.ConsumeIntegral<std::uint16_t>();
        }
        const std::vector<std::uint8_t> text = input.ConsumeBytes<std::uint8_t>(length);
        // "ppuscan" restarts the stream 120 times: on the direct-stream model that is 12 to 16 s
        // under the sanitizers, so a few in one input passed the run's time-out. One scan an
        // input reaches all the scan reaches.
        if (std::search(text.begin(), text.end(), kScan, kScan + 7) != text.end() && scanned++) {
            continue;
        }
        SendText(driver, caller32, text, claimed == length ? text.size() : claimed);
    }
    Close(driver, caller32);

    // A stream the commands started ends with them (a channel opened for the stop starts a
    // worker thread, so only when one is held); the defaults they changed go back.
    const KzDebugChannel* channel = KzDebugChannel::Driverwide();
    if (channel == nullptr || channel->HoldsStream()) {
        Open(driver, false);
        const char stop[] = "stop";
        SendText(driver, false, std::vector<std::uint8_t>(stop, stop + 4), 4);
        Close(driver, false);
    }
    g_KzParameters = stored;
    KzFuzzExpectPoolBalanced(mark, "the debug commands");
    return 0;
}
