// A user program's side of the engine sessions, as a 32- or 64-bit program sends it: session
// requests (KSPROPERTY_KZMSG_SERVICE) in its word size's layout and message lists
// (KSPROPERTY_KZMSG_TRANSFER), either to a channel object or through the filter's property set.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "kernel/driver/channels/kz_kmsg_channel.h"
#include "platform/io/process.h"
#include "platform/streamclass/ks_client.h"
#include "shared/kz_kmsg_channel.h"
#include "shared/kz_property_sets.h"
#include "shared/kz_sp_session.h"

// The result of one property request: `status` and `replyBytes` come from the driver, and `bytes`
// is the whole reply buffer. `is32` picks which layout the accessors read, copied from the client
// when the request is made.
struct KzSPReply {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG replyBytes = 0;
    std::vector<std::uint8_t> bytes;
    bool is32 = false;

    std::uint32_t Value() const { return Get<std::uint32_t>(0); }
    // The session status is a signed 32-bit value at byte 32 in both layouts. Value() reads the
    // unsigned word at byte 0.
    std::int32_t Status() const { return Get<std::int32_t>(32); }
    // The data area follows the status. It starts 4 bytes later for a 64-bit caller: 36 against
    // 40.
    std::uint32_t DataOffset() const { return is32 ? 36 : 40; }
    // Word `index` of the data area in the caller's width (4 or 8 bytes).
    std::uint64_t Word(std::uint32_t index) const {
        std::uint64_t value = 0;
        // The copy goes into the low-address bytes of a zeroed 64-bit value. For example, index 2
        // reads 4 bytes at 44 for a 32-bit caller and 8 bytes at 56 for a 64-bit one. On a
        // little-endian host a 32-bit word comes back zero-extended.
        std::memcpy(&value, bytes.data() + DataOffset() + index * (is32 ? 4 : 8), is32 ? 4 : 8);
        return value;
    }
    template <typename T>
    T Get(std::size_t offset) const {
        T value;
        // memcpy reads from any byte offset, so fields that are not aligned in the reply can still
        // be read.
        std::memcpy(&value, bytes.data() + offset, sizeof(value));
        return value;
    }
};

// The fields of a request; Bytes() lays them out for the word size.
struct KzSPCall {
    std::uint32_t op = 0;
    std::uint32_t meterIndex = 0;
    std::uint32_t subCommand = 0;
    std::uint32_t sessionId = 0;
    // `message`, `frames` and `input` share one slot in the request. Bytes() writes only the one
    // that `subCommand` selects, so setting the others has no effect.
    KzEngineMessage message{};
    std::uint32_t frames = 0;
    KzSPSessionFormat input{};
    KzSPSessionFormat output{};
    std::uint32_t variantOption = 0;
    std::uint32_t bufferFrames = 0;

    std::vector<std::uint8_t> Bytes(bool is32) const {
        // The buffer is 84 bytes for a 32-bit caller and 88 for a 64-bit one, and it starts
        // zeroed. Bytes 8..11 and any field left unset therefore go out as 0. The first 20 bytes
        // are the same in both layouts; every field from the shared slot onward sits 4 bytes later
        // in the 64-bit layout (slot 20/24, output 48/52, option 76/80, buffer frames 80/84).
        std::vector<std::uint8_t> b(is32 ? 84 : 88, 0);
        Put(b, 0, op);
        Put(b, 4, meterIndex);
        Put(b, 12, subCommand);
        Put(b, 16, sessionId);
        const std::size_t u = is32 ? 20 : 24;
        if (subCommand == KZ_SPCMD_MESSAGE) {
            if (is32) {
                // A 32-bit caller sends the message in packed form. A 64-bit caller sends the
                // KzEngineMessage structure as it is.
                Put(b, u, KzPackMessage(message.word, message.value));
            } else {
                Put(b, u, message);
            }
        } else if (subCommand == KZ_SPCMD_PROCESS) {
            Put(b, u, frames);
        } else {
            // Every sub-command other than a message or a process puts the input format in the
            // slot. This includes attach, and the plain ops, whose sub-command stays 0.
            Put(b, u, input);
        }
        Put(b, is32 ? 48 : 52, output);
        Put(b, is32 ? 76 : 80, variantOption);
        Put(b, is32 ? 80 : 84, bufferFrames);
        return b;
    }
    template <typename T>
    static void Put(std::vector<std::uint8_t>& b, std::size_t offset, const T& value) {
        std::memcpy(b.data() + offset, &value, sizeof(value));
    }
};

// Sends session requests the way the program behind `process_` would, using its word size. Each
// helper builds a KzSPCall and goes through Call, Service and then Property.
class KzSPClient {
  public:
    // Requests go to `channel` (HandleProperty) or, with a null channel, through `filter`.
    KzSPClient(KzProcess* process, KzKMsgChannel* channel, PDEVICE_OBJECT filter = nullptr)
        : process_(process), channel_(channel), filter_(filter) {}

    // This is checked on every request. It chooses the request layout, the reply size and how the
    // reply is read.
    bool Is32() const { return process_->WordSize() == 32; }
    KzProcess* process() const { return process_; }

    // A KSPROPERTY_KZMSG_SERVICE request with `payload` after the length word.
    KzSPReply Service(const std::vector<std::uint8_t>& payload) {
        // The reply buffer is sized for the caller's word size: 2084 bytes for 32-bit, 4136 for
        // 64-bit.
        return Property(KSPROPERTY_KZMSG_SERVICE, payload, Is32() ? 2084 : 4136);
    }
    KzSPReply Call(const KzSPCall& call) { return Service(call.Bytes(Is32())); }

    // Creates a session: its id, 0 when refused.
    std::uint32_t Create() {
        KzSPCall call;
        call.op = KZ_SPSESSION_CREATE;
        const KzSPReply r = Call(call);
        // A status other than 0 is reported as 0, so a session id of 0 cannot be told apart from a
        // refusal. On success the id is data word 0.
        return r.Status() == 0 ? static_cast<std::uint32_t>(r.Word(0)) : 0;
    }
    // Builds a request for any op that needs only a session id. Every other field goes out as
    // zero.
    KzSPReply Op(std::uint32_t op, std::uint32_t id) {
        KzSPCall call;
        call.op = op;
        call.sessionId = id;
        return Call(call);
    }
    // `call` is taken by value so the caller's formats, frames or message are kept. Only op, id
    // and sub-command are overwritten.
    KzSPReply Command(std::uint32_t id, std::uint32_t subCommand, KzSPCall call = {}) {
        call.op = KZ_SPSESSION_COMMAND;
        call.sessionId = id;
        call.subCommand = subCommand;
        return Call(call);
    }
    KzSPReply Attach(std::uint32_t id, const KzSPSessionFormat& in, const KzSPSessionFormat& out,
                     std::uint32_t frames, std::uint32_t option = 0) {
        KzSPCall call;
        call.input = in;
        call.output = out;
        call.bufferFrames = frames;
        call.variantOption = option;
        return Command(id, KZ_SPCMD_ATTACH, call);
    }
    KzSPReply Process(std::uint32_t id, std::uint32_t frames) {
        KzSPCall call;
        call.frames = frames;
        return Command(id, KZ_SPCMD_PROCESS, call);
    }
    KzSPReply Message(std::uint32_t id, std::uint32_t word, std::uint32_t value) {
        KzSPCall call;
        // The message's second and fourth fields are always 0.
        call.message = KzEngineMessage{word, 0, value, 0};
        return Command(id, KZ_SPCMD_MESSAGE, call);
    }
    KzSPReply ReadMeter(std::uint32_t id, std::uint32_t index) {
        KzSPCall call;
        call.meterIndex = index;
        return Command(id, KZ_SPCMD_READ_METER, call);
    }
    // A kind-1 list of messages {word, value} for session `id`, in the word size's form.
    KzSPReply SendList(std::uint32_t id,
                       const std::vector<std::pair<std::uint32_t, std::uint32_t>>& messages,
                       std::uint32_t claimedCount) {
        std::vector<std::uint8_t> payload;
        // The list kind sits in the upper 16 bits of the list word. `claimedCount` is sent exactly
        // as given, independent of `messages.size()`, so a test can claim more or fewer entries
        // than it appends.
        const std::uint32_t listWord = KZ_LIST_KIND_MESSAGES << 16;
        if (Is32()) {
            Append(payload, id);
            Append(payload, KzPackedEngineMessageList{listWord, claimedCount});
            for (const auto& [word, value] : messages) {
                Append(payload, KzPackMessage(word, value));
            }
        } else {
            // The session id takes one word of the caller's size: 4 bytes for a 32-bit caller and
            // 8 for a 64-bit one.
            Append(payload, static_cast<std::uint64_t>(id));
            Append(payload, KzEngineMessageList{listWord, 0, claimedCount, 0});
            for (const auto& [word, value] : messages) {
                Append(payload, KzEngineMessage{word, 0, value, 0});
            }
        }
        return Property(KSPROPERTY_KZMSG_TRANSFER, payload,
                        Is32() ? KZ_KMSG_TRANSFER_REPLY_BYTES32 : KZ_KMSG_TRANSFER_REPLY_BYTES64);
    }

    // Any request of the set with `payload` after the length word; the reply is pre-filled with
    // 0xEE so that what the driver did not write shows.
    KzSPReply Property(ULONG id, const std::vector<std::uint8_t>& payload,
                       std::uint32_t replySize) {
        // The request is the property header, the 32-bit payload length at byte 24, then the
        // payload at KZ_KMSG_REQUEST_DATA_OFFSET. For example, an 88-byte call makes a request of
        // KZ_KMSG_REQUEST_DATA_OFFSET + 88 bytes with 88 in the length word.
        std::vector<std::uint8_t> request(KZ_KMSG_REQUEST_DATA_OFFSET + payload.size(), 0);
        KSPROPERTY property{KSPROPSETID_KzSpFactory, id, KSPROPERTY_TYPE_GET};
        std::memcpy(request.data(), &property, sizeof(property));
        const auto length = static_cast<std::uint32_t>(payload.size());
        std::memcpy(request.data() + 24, &length, sizeof(length));
        if (!payload.empty()) {
            std::memcpy(request.data() + KZ_KMSG_REQUEST_DATA_OFFSET, payload.data(),
                        payload.size());
        }
        KzSPReply reply;
        reply.is32 = Is32();
        reply.bytes.assign(replySize, 0xEE);
        // The scope lives until the function returns, so it covers whichever of the two paths
        // sends the request.
        KzProcessScope scope(process_);
        if (channel_ != nullptr) {
            // With a channel the request bypasses the filter. The whole request record is the
            // property input and the reply buffer is the output. The byte count comes from the
            // SRB's ActualBytesTransferred.
            STREAM_PROPERTY_DESCRIPTOR info{};
            info.PropertyInputSize = static_cast<ULONG>(request.size());
            info.Property = request.data();
            info.PropertyOutputSize = replySize;
            info.PropertyInfo = reply.bytes.data();
            HW_STREAM_REQUEST_BLOCK srb{};
            srb.CommandData.PropertyInfo = &info;
            reply.status = channel_->HandleProperty(&srb);
            reply.replyBytes = srb.ActualBytesTransferred;
        } else {
            reply.status =
                KzKsFilterProperty(filter_, request.data(), static_cast<ULONG>(request.size()),
                                   reply.bytes.data(), replySize, &reply.replyBytes);
        }
        return reply;
    }

  private:
    template <typename T>
    static void Append(std::vector<std::uint8_t>& b, const T& value) {
        // The object's raw bytes are appended in host order, including any padding inside the
        // structure.
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        b.insert(b.end(), p, p + sizeof(value));
    }

    // Must be non-null: Is32() dereferences it on every request.
    KzProcess* process_;
    // When this is null, requests go through `filter_`; `filter_` is read only in that case.
    KzKMsgChannel* channel_;
    PDEVICE_OBJECT filter_;
};
