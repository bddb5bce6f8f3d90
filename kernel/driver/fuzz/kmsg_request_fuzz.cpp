// Fuzz target: a kernel-message channel request of either word size, read
// from a request buffer of exactly the input's size (so any read past it is
// caught) with the reply size and word size taken from the input's first
// bytes. Every field handed on must lie inside the request.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/driver/channels/kz_kmsg_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    const bool is32 = (data[0] & 1) != 0;
    std::uint32_t outputSize;
    std::memcpy(&outputSize, data + 1, sizeof(outputSize));
    outputSize %= 2 * KZ_KMSG_REPLY_BYTES64;
    std::vector<std::uint8_t> request(data + 5, data + size);
    KzKMsgRequest parsed;
    const KzKMsgParse result =
        KzParseKMsgRequest(request.empty() ? nullptr : request.data(),
                           static_cast<std::uint32_t>(request.size()), outputSize, is32, &parsed);
    if (result == KzKMsgParse::Ok) {
        if (outputSize < parsed.replyBytes) {
            std::abort();
        }
        if (parsed.data != nullptr) {
            const std::uint8_t* end = request.data() + request.size();
            if (parsed.data < request.data() || parsed.data + parsed.dataLength > end) {
                std::abort();
            }
            volatile std::uint8_t sum = 0;
            for (std::uint32_t i = 0; i < parsed.dataLength; ++i) {
                sum = static_cast<std::uint8_t>(sum + parsed.data[i]);
            }
        }
    }
    return 0;
}
