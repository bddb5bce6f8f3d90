// Fuzz target: requests of the engine-session set (KSPROPSETID_KzSpFactory) from a 32- or 64-bit
// program, as the filter hands them to the session server. The input's first byte picks the
// word size (bit 0) and the request (bit 1: a message-list transfer, else a session request);
// the rest is the payload after the length word, in a request buffer of exactly its size. Each
// program keeps an attached session (id 1 for the 64-bit one, 2 for the 32-bit one, re-made
// when an input destroyed it), so commands, messages, lists and processing reach a live engine
// with mapped buffers. A reply must never claim more bytes than the caller's buffer holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/driver/sessions/kz_sp_session_server.h"
#include "platform/io/process.h"
#include "shared/kz_kmsg_channel.h"
#include "shared/kz_property_sets.h"
#include "shared/kz_sp_session.h"

namespace {

struct Reply {
    NTSTATUS status;
    ULONG bytes;
    std::vector<std::uint8_t> data;
};

Reply Send(KzSPSessionServer& server, ULONG id, bool is32, const std::uint8_t* payload,
           std::size_t length) {
    std::vector<std::uint8_t> request(KZ_KMSG_REQUEST_DATA_OFFSET + length, 0);
    KSPROPERTY property{KSPROPSETID_KzSpFactory, id, KSPROPERTY_TYPE_GET};
    std::memcpy(request.data(), &property, sizeof(property));
    const auto count = static_cast<std::uint32_t>(length);
    std::memcpy(request.data() + 24, &count, sizeof(count));
    if (length != 0) {
        std::memcpy(request.data() + KZ_KMSG_REQUEST_DATA_OFFSET, payload, length);
    }
    const std::uint32_t replySize =
        id == KSPROPERTY_KZMSG_TRANSFER
            ? (is32 ? KZ_KMSG_TRANSFER_REPLY_BYTES32 : KZ_KMSG_TRANSFER_REPLY_BYTES64)
            : (is32 ? KZ_KMSG_REPLY_BYTES32 : KZ_KMSG_REPLY_BYTES64);
    Reply reply{STATUS_SUCCESS, 0, std::vector<std::uint8_t>(replySize, 0)};
    STREAM_PROPERTY_DESCRIPTOR info{};
    info.PropertyInputSize = static_cast<ULONG>(request.size());
    info.Property = request.data();
    info.PropertyOutputSize = replySize;
    info.PropertyInfo = reply.data.data();
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.CommandData.PropertyInfo = &info;
    reply.status = server.HandleProperty(&srb);
    reply.bytes = srb.ActualBytesTransferred;
    if (reply.bytes > replySize) {
        std::abort();
    }
    return reply;
}

struct Program {
    Program(const char16_t* name, unsigned wordSize) : process(name, wordSize) {}
    KzProcess process;
    std::uint32_t session = 0;
};

// A live, attached session of the program (made again when an input destroyed it).
void KeepSession(KzSPSessionServer& server, Program& program) {
    KzProcessScope scope(&program.process);
    if (program.session != 0) {
        if (KzSPSessionNode* node = server.FindSession(program.session)) {
            server.Release(node);
            return;
        }
    }
    const bool is32 = program.process.WordSize() == 32;
    std::uint8_t create[KZ_SPSESSION_REQUEST_BYTES64] = {};
    const Reply made = Send(server, KSPROPERTY_KZMSG_SERVICE, is32, create,
                            is32 ? KZ_SPSESSION_REQUEST_BYTES32 : KZ_SPSESSION_REQUEST_BYTES64);
    std::int32_t status;
    std::memcpy(&status, made.data.data() + 32, sizeof(status));
    if (status != 0) {
        program.session = 0;
        return;
    }
    std::memcpy(&program.session, made.data.data() + (is32 ? 36 : 40), sizeof(program.session));
    const KzSPSessionFormat in{48000.0f, 2, 24, 8, 1, 1, 0};
    const KzSPSessionFormat out{48000.0f, 2, 32, 8, 1, 3, 0};
    std::uint8_t attach[KZ_SPSESSION_REQUEST_BYTES64] = {};
    const std::uint32_t op = KZ_SPSESSION_COMMAND;
    const std::uint32_t frames = 256;
    std::memcpy(attach, &op, 4);
    std::memcpy(attach + 16, &program.session, 4);
    const std::size_t u = is32 ? 20 : 24;
    std::memcpy(attach + u, &in, sizeof(in));
    std::memcpy(attach + u + 28, &out, sizeof(out));
    std::memcpy(attach + u + 60, &frames, sizeof(frames));
    Send(server, KSPROPERTY_KZMSG_SERVICE, is32, attach,
         is32 ? KZ_SPSESSION_REQUEST_BYTES32 : KZ_SPSESSION_REQUEST_BYTES64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static KzSPSessionServer* server = new (NonPagedPool) KzSPSessionServer();
    static Program program64(u"fuzz64.exe", 64);
    static Program program32(u"fuzz32.exe", 32);
    const bool is32 = (data[0] & 1) != 0;
    const ULONG id = (data[0] & 2) != 0 ? KSPROPERTY_KZMSG_TRANSFER : KSPROPERTY_KZMSG_SERVICE;
    Program& program = is32 ? program32 : program64;
    KeepSession(*server, program);
    std::vector<std::uint8_t> payload(data + 1, data + size);  // exactly the input's bytes
    KzProcessScope scope(&program.process);
    Send(*server, id, is32, payload.empty() ? nullptr : payload.data(), payload.size());
    return 0;
}
