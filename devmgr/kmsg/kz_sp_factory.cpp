// The signal-processor factory and its sessions.
#include "devmgr/kmsg/kz_sp_factory.h"

#include <cstring>
#include <new>
#include <vector>

#include "shared/kz_user_results.h"

namespace {

// A packed version word is one at or above 2.5.0; a smaller word carries its parts a byte each.
constexpr std::uint32_t kPackedVersionFloor = 0x02500000u;
// The session server's answer when it refuses a new session.
constexpr std::int32_t kSessionRefused = 4;

// PutSp writes `value` in host byte order at `offset`, with no alignment need.
template <typename T>
void PutSp(std::uint8_t* record, std::uint32_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

std::uint32_t SpU32At(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

// The second figure is where a request's arguments start: 20 for a 32-bit program, 24 for a 64-bit
// one.
KzSPRecordLayout KzSPRecordLayoutFor(bool is32) {
    return is32 ? KzSPRecordLayout{KZ_SPSESSION_REQUEST_BYTES32, 20}
                : KzSPRecordLayout{KZ_SPSESSION_REQUEST_BYTES64, 24};
}

// --- the factory ---------------------------------------------------------------------------------

KzSPFactoryServiceImpl::KzSPFactoryServiceImpl(const char* description, const GUID& set)
    : KzKMsgClient(description, set),
      description_(description == nullptr ? "" : std::string(description).substr(0, 127)),
      set_(set) {
    // initialised_ records whether the filter was found at construction. CreateSubService tries
    // FindFilter again when it was not.
    initialised_.store(Found());
}

std::uint32_t KzSPFactoryServiceImpl::CreateSubService(KzSPFactorySubService** out) {
    if (out == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *out = nullptr;
    if (!initialised_.load()) {
        initialised_.store(FindFilter());
        if (!initialised_.load()) {
            return KZ_E_CHANNEL_NOT_OPEN;
        }
    }
    const KzSPRecordLayout layout = KzSPRecordLayoutFor(Layout().is32);
    // The create request is all zeros apart from the op word.
    std::vector<std::uint8_t> request(layout.bytes, 0);
    PutSp(request.data(), 0, KZ_SPSESSION_CREATE);
    KzKMsgReply reply;
    Service(request.data(), layout.bytes, &reply);  // a failed request keeps status 1
    // Status 4 is checked before success, so a refusal gets its own error rather than KZ_E_FAIL.
    if (reply.status == kSessionRefused) {
        return KZ_E_SP_REFUSED;
    }
    // The first four data bytes are the new session's id, so a shorter data area fails.
    if (reply.status != KZ_KMSG_STATUS_SUCCESS || reply.dataBytes < 4) {
        return KZ_E_FAIL;
    }
    // Each session is its own client on the same description and set. On success the caller
    // receives it through `out`.
    auto* session = new (std::nothrow)
        KzSPFactorySubServiceImpl(SpU32At(reply.data), description_.c_str(), set_);
    if (session == nullptr) {
        return KZ_E_FAIL;
    }
    *out = session;
    return 0;
}

void KzSPFactoryServiceImpl::Release() {
    CloseFile();
    initialised_.store(false);
}

// --- a session -----------------------------------------------------------------------------------

KzSPFactorySubServiceImpl::KzSPFactorySubServiceImpl(std::uint32_t sessionId,
                                                     const char* description, const GUID& set)
    : KzKMsgClient(description, set), sessionId_(sessionId) {
    initialised_.store(Found());
}

KzSPFactorySubServiceImpl::~KzSPFactorySubServiceImpl() {
    KzKMsgReply reply;
    // The destroy request carries no arguments, and its reply is not looked at.
    Request(
        KZ_SPSESSION_DESTROY, 0, [](std::uint8_t*, std::uint32_t) {}, &reply);
}

template <typename Fill>
bool KzSPFactorySubServiceImpl::Request(std::uint32_t op, std::uint32_t command, Fill fill,
                                        KzKMsgReply* reply) {
    const KzSPRecordLayout layout = KzSPRecordLayoutFor(Layout().is32);
    // The buffer is sized for the larger 64-bit request, but only `layout.bytes` of it are sent.
    std::uint8_t request[KZ_SPSESSION_REQUEST_BYTES64] = {};
    PutSp(request, 0, op);
    // The command goes at 12 and the session id at 16. `fill` writes arguments from `argumentsAt`
    // onward.
    PutSp(request, 12, command);
    PutSp(request, 16, sessionId_);
    fill(request, layout.argumentsAt);
    // The result is true only when the request went through and the driver answered success.
    return Service(request, layout.bytes, reply) && reply->status == KZ_KMSG_STATUS_SUCCESS;
}

bool KzSPFactorySubServiceImpl::Sent(std::uint32_t command, KzKMsgReply* reply) {
    return Request(
        KZ_SPSESSION_COMMAND, command, [](std::uint8_t*, std::uint32_t) {}, reply);
}

std::uint32_t KzSPFactorySubServiceImpl::Open(const std::uint32_t* arguments) {
    if (!initialised_.load()) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    KzDMLock hold(lock_);
    // An open session returns 0 without sending another attach.
    if (values_.IsOpen()) {
        return 0;
    }
    // The values are zeroed before the attach, so a failed attach leaves them zero.
    std::memset(values_.values, 0, sizeof values_.values);
    KzKMsgReply reply;
    const bool sent = Request(
        KZ_SPSESSION_COMMAND, KZ_SPCMD_ATTACH,
        [&](std::uint8_t* r, std::uint32_t at) {
            if (arguments != nullptr) {
                // Null `arguments` leaves the argument area zero.
                std::memcpy(r + at, arguments, KZ_SP_OPEN_ARGUMENTS * 4);
            }
        },
        &reply);
    if (!sent) {
        return KZ_E_FAIL;
    }
    // The addresses the reply holds, each of the program's width.
    const std::uint32_t width = Layout().handleBytes;
    // Only addresses that fully fit in the data area are copied, at most KZ_SPSESSION_BUFFERS of
    // them. Example: a 64-bit reply with 20 data bytes yields two addresses.
    for (std::uint32_t i = 0; i < KZ_SPSESSION_BUFFERS && (i + 1) * width <= reply.dataBytes; ++i) {
        std::memcpy(&values_.values[i], reply.data + i * width, width);
    }
    return 0;
}

std::uint32_t KzSPFactorySubServiceImpl::Close() {
    if (!initialised_.load()) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    KzDMLock hold(lock_);
    // The values are cleared whether or not the detach succeeds.
    std::memset(values_.values, 0, sizeof values_.values);
    KzKMsgReply reply;
    return Sent(KZ_SPCMD_DETACH, &reply) ? 0 : KZ_E_DEVICE_COMMAND;
}

std::uint32_t KzSPFactorySubServiceImpl::GetVersion(KzVersion* version) {
    if (version == nullptr) {
        return KZ_E_INVALIDARG;
    }
    if (!initialised_.load()) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    KzKMsgReply reply;
    // The session server answers the engine's version word in the reply's word 0.
    const std::uint32_t v = Sent(KZ_SPCMD_VERSION, &reply) ? reply.value : 0;
    // Below the floor, each byte is one part. Example: 0x02040100 becomes parts 2, 4, 1, 0, 0.
    if (v < kPackedVersionFloor) {
        version->SetFromParts(static_cast<std::uint8_t>(v >> 24),
                              static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                              static_cast<std::uint8_t>(v), 0);
    } else {
        version->Assign(v);
    }
    return 0;
}

std::uint32_t KzSPFactorySubServiceImpl::Command(std::uint32_t a, std::uint32_t b) {
    if (!initialised_.load() || !values_.IsOpen()) {
        // Command reports 1 for a closed or uninitialised session, not a KZ_E code.
        return 1;
    }
    // The engine message's word and value: packed from a 32-bit program, the 16-byte form else.
    const std::uint32_t valueAt = Layout().is32 ? 4 : 8;
    KzKMsgReply reply;
    const bool sent = Request(
        KZ_SPSESSION_COMMAND, KZ_SPCMD_MESSAGE,
        [&](std::uint8_t* r, std::uint32_t at) {
            PutSp(r, at, a);
            PutSp(r, at + valueAt, b);
        },
        &reply);
    // The engine's answer is the reply's word 0.
    return sent ? reply.value : 1;
}

std::uint32_t KzSPFactorySubServiceImpl::Transfer(const void* data, std::uint32_t length) {
    if (!initialised_.load()) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    const std::uint32_t offset =
        Layout().is32 ? KZ_SPSESSION_LIST_OFFSET32 : KZ_SPSESSION_LIST_OFFSET64;
    // The bound keeps `offset + length` at most KZ_KMSG_LARGE_MAX, written as a subtraction so the
    // sum cannot wrap.
    if ((data == nullptr && length != 0) || length > KZ_KMSG_LARGE_MAX - offset) {
        return KZ_E_DEVICE_COMMAND;
    }
    std::vector<std::uint8_t> message(offset + length, 0);
    // The session id goes in word 0 and the payload at `offset`; the bytes between stay zero.
    PutSp(message.data(), 0, sessionId_);
    if (length != 0) {
        std::memcpy(message.data() + offset, data, length);
    }
    std::vector<std::uint8_t> reply;
    std::uint32_t value = 0;
    // The transfer's reply bytes and value word are discarded; only success counts.
    return KzKMsgClient::Transfer(message.data(), static_cast<std::uint32_t>(message.size()),
                                  &reply, &value)
               ? 0
               : KZ_E_DEVICE_COMMAND;
}

// The single argument is written at the layout's arguments offset.
std::uint32_t KzSPFactorySubServiceImpl::SetValue(std::uint32_t a) {
    KzKMsgReply reply;
    return Request(
               KZ_SPSESSION_COMMAND, KZ_SPCMD_PROCESS,
               [&](std::uint8_t* r, std::uint32_t at) { PutSp(r, at, a); }, &reply)
               ? 0
               : KZ_E_DEVICE_COMMAND;
}

std::uint32_t KzSPFactorySubServiceImpl::GetValues(KzSP_DMZ** out) {
    if (out == nullptr) {
        return KZ_E_INVALIDARG;
    }
    if (!initialised_.load()) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    *out = &values_;
    return 0;
}

std::uint32_t KzSPFactorySubServiceImpl::ReadEntry(std::uint32_t index, void* out) {
    if (!initialised_.load() || out == nullptr) {
        return KZ_E_DEVICE_COMMAND;
    }
    KzKMsgReply reply;
    const bool sent = Request(
        KZ_SPSESSION_COMMAND, KZ_SPCMD_READ_METER,
        [&](std::uint8_t* r, std::uint32_t) { PutSp(r, 4, index); }, &reply);
    if (!sent || reply.dataBytes < 8) {
        return KZ_E_DEVICE_COMMAND;
    }
    // Only the first 8 data bytes are copied, which is why a shorter data area fails above.
    std::memcpy(out, reply.data, 8);
    return 0;
}

std::uint32_t KzSPFactorySubServiceImpl::Reset() {
    KzKMsgReply reply;
    // The clear request carries no arguments beyond the command.
    return Sent(KZ_SPCMD_CLEAR_METERS, &reply) ? 0 : KZ_E_DEVICE_COMMAND;
}
