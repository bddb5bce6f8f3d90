// Fuzz target: a request of the client hub's set of either word size, read from a request
// buffer of exactly the input's size, with the reply size and word size taken from the input's
// first bytes. Every field handed on must lie inside the request; requests that do not open a
// connection (close, ping, start, stop, driver messages and requests) then run on a hub whose
// model control answers every operation, so each driver message's parameter checks run too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/driver/hub/kz_client_hub.h"
#include "kernel/driver/hub/kz_hub_request.h"
#include "kernel/driver/model/kz_model_control.h"
#include "platform/io/process.h"

namespace {

struct Rig {
    Rig() : process(u"fuzz.exe", 64), process32(u"fuzz32.exe", 32), control(0) {
        hub = new (NonPagedPool) KzClientHub();
        hub->AttachModelControl(&control);
    }
    KzProcess process;
    KzProcess process32;
    KzModelControl control;
    KzClientHub* hub = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    static Rig rig;
    const bool is32 = (data[0] & 1) != 0;
    std::uint32_t outputSize;
    std::memcpy(&outputSize, data + 1, sizeof(outputSize));
    outputSize %= 2 * KZ_KMSG_REPLY_BYTES64;
    std::vector<std::uint8_t> request(data + 5, data + size);
    KzHubRequest parsed;
    const KzHubParse result =
        KzParseHubRequest(request.empty() ? nullptr : request.data(),
                          static_cast<std::uint32_t>(request.size()), outputSize, is32, &parsed);
    if (result != KzHubParse::Ok) {
        return 0;
    }
    if (outputSize < parsed.replyBytes) {
        std::abort();
    }
    if (parsed.message != nullptr) {
        const std::uint8_t* end = request.data() + request.size();
        if (parsed.message < request.data() || parsed.message + parsed.messageLength > end) {
            std::abort();
        }
        KzPackedList list;
        if (KzParsePackedList(parsed.message, parsed.messageLength, &list)) {
            for (std::uint32_t i = 0; i < list.count; ++i) {
                if (list.params[i] < parsed.message ||
                    list.params[i] + list.sizes[i] > parsed.message + parsed.messageLength) {
                    std::abort();
                }
            }
        }
    }
    if (parsed.id == KSPROPERTY_KZMSG_OPEN_EX) {
        return 0;  // connections would pile up across inputs
    }
    std::vector<std::uint8_t> reply(outputSize, 0);
    STREAM_PROPERTY_DESCRIPTOR info{};
    info.PropertyInputSize = static_cast<ULONG>(request.size());
    info.Property = request.data();
    info.PropertyOutputSize = outputSize;
    info.PropertyInfo = reply.data();
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.CommandData.PropertyInfo = &info;
    KzProcessScope scope(is32 ? &rig.process32 : &rig.process);
    rig.hub->HandleProperty(&srb);
    if (srb.ActualBytesTransferred > outputSize) {
        std::abort();
    }
    return 0;
}
