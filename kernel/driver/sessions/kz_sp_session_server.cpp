// KzSPSessionServer: the session list, the requests of both word sizes and the driver-wide
// server made at every load.
#include "kernel/driver/sessions/kz_sp_session_server.h"

#include <atomic>
#include <cstring>

#include "kernel/driver/driver/kz_exit_list.h"
#include "shared/kz_kmsg_channel.h"

namespace {

// The driver-wide server: made at every load, deleted at unload.
std::atomic<KzSPSessionServer*> g_sessionServer{nullptr};

// Swaps the pointer out before deleting it, so Driverwide returns null from then on, and a second
// run finds null and deletes nothing.
void DestroySessionServer() {
    delete g_sessionServer.exchange(nullptr);
}

// The server is published only once its destroy routine is on the exit list. If the push fails,
// the server is deleted and null is published instead. A server left by an earlier run is deleted
// by the exchange.
void CreateSessionServer() {
    auto* server = new (NonPagedPool) KzSPSessionServer();
    if (server != nullptr && !KzExitListPush(&DestroySessionServer)) {
        delete server;
        server = nullptr;
    }
    delete g_sessionServer.exchange(server);
}

const KzLoadTimeConstructor g_sessionServerConstructor(&CreateSessionServer);

// Copies a field of type T from a byte offset with memcpy, so the caller's bytes need no alignment
// for T.
template <typename T>
T LoadField(const std::uint8_t* data, std::size_t offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof(value));
    return value;
}

// A byte-for-byte copy of sizeof(KzEngineFormat) bytes, so it depends on the wire format and the
// engine format sharing one layout.
KzEngineFormat ToEngineFormat(const KzSPSessionFormat& format) {
    KzEngineFormat engine;
    std::memcpy(&engine, &format, sizeof(engine));
    return engine;
}

// The request in either layout, copied out of the caller's bytes.
KzSPSessionCall ParseCall(const std::uint8_t* data, bool is32) {
    KzSPSessionCall call;
    call.is32 = is32;
    // Each branch fills the message in both forms: a 32-bit caller's packed message is unpacked
    // and a 64-bit caller's message is packed. Command can then use either form without checking
    // the word size again.
    if (is32) {
        KzSPSessionRequest32 r;
        std::memcpy(&r, data, sizeof(r));
        call.op = r.op;
        call.meterIndex = r.meterIndex;
        call.subCommand = r.subCommand;
        call.sessionId = r.sessionId;
        call.packedMessage =
            LoadField<KzPackedEngineMessage>(data, offsetof(KzSPSessionRequest32, message));
        call.message = KzUnpackMessage(call.packedMessage);
        call.frames = LoadField<std::uint32_t>(data, offsetof(KzSPSessionRequest32, frames));
        call.input = ToEngineFormat(
            LoadField<KzSPSessionFormat>(data, offsetof(KzSPSessionRequest32, input)));
        call.output = ToEngineFormat(r.output);
        call.variantOption = r.variantOption;
        call.bufferFrames = r.bufferFrames;
    } else {
        KzSPSessionRequest64 r;
        std::memcpy(&r, data, sizeof(r));
        call.op = r.op;
        call.meterIndex = r.meterIndex;
        call.subCommand = r.subCommand;
        call.sessionId = r.sessionId;
        call.message = LoadField<KzEngineMessage>(data, offsetof(KzSPSessionRequest64, message));
        call.packedMessage = KzPackMessage(call.message.word, call.message.value);
        call.frames = LoadField<std::uint32_t>(data, offsetof(KzSPSessionRequest64, frames));
        call.input = ToEngineFormat(
            LoadField<KzSPSessionFormat>(data, offsetof(KzSPSessionRequest64, input)));
        call.output = ToEngineFormat(r.output);
        call.variantOption = r.variantOption;
        call.bufferFrames = r.bufferFrames;
    }
    return call;
}

}  // namespace

KzSPSessionServer* KzSPSessionServer::Driverwide() {
    return g_sessionServer.load();
}

KzSPSessionServer::KzSPSessionServer() {
    KeInitializeSpinLock(&listLock_);
}

KzSPSessionServer::~KzSPSessionServer() {
    DestroyAll();
}

bool KzSPSessionServer::CanAcceptRequest(const std::uint8_t* data, std::uint32_t length) const {
    if (data == nullptr) {
        return false;
    }
    return length == 0 || (started.load() && !closing.load());
}

// --- the list --------------------------------------------------------------------------------

KzSPSessionNode* KzSPSessionServer::CreateSession() {
    // The id is taken under the list lock, so concurrent creates never share one; ids start at 1
    // because nextId_ starts at 0 and is pre-incremented. The node is not linked yet, so on
    // failure it is simply freed.
    auto* node = new (NonPagedPool) KzSPSessionNode();
    if (node == nullptr) {
        return nullptr;
    }
    node->owner = PsGetCurrentProcess();
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&listLock_);
    node->id = ++nextId_;
    KeReleaseSpinLock(&listLock_, irql);
    node->session = new (NonPagedPool) KzSPSession(node->owner);
    if (node->session == nullptr || !node->session->Open()) {
        delete node->session;  // closes what Open made
        delete node;
        return nullptr;
    }
    return node;
}

// The owner's sessions are counted and the limits checked in the same locked region that links the
// node, so two concurrent adds cannot both slip under a limit. The node's initial reference
// becomes the list's reference.
std::uint32_t KzSPSessionServer::AddSession(KzSPSessionNode* node) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&listLock_);
    std::uint32_t owned = 0;
    for (KzSPSessionNode* n = head_; n != nullptr; n = n->next) {
        owned += n->owner == node->owner ? 1 : 0;
    }
    const bool refused = closing.load() || count_ >= KZ_SPSESSION_MAX_SESSIONS ||
                         owned >= KZ_SPSESSION_MAX_PER_PROCESS;
    if (!refused) {
        node->prev = tail_;
        node->next = nullptr;
        (tail_ != nullptr ? tail_->next : head_) = node;
        tail_ = node;
        ++count_;
    }
    KeReleaseSpinLock(&listLock_, irql);
    return refused ? 1 : 0;
}

// The reference is taken while the lock is held, so a destroy that unlinks the node afterwards
// cannot free it before Release.
KzSPSessionNode* KzSPSessionServer::FindSession(std::uint32_t id) {
    const PEPROCESS caller = PsGetCurrentProcess();
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&listLock_);
    KzSPSessionNode* node = FindLocked(id, caller);
    if (node != nullptr) {
        ++node->references;
    }
    KeReleaseSpinLock(&listLock_, irql);
    return node;
}

// Only the count changes under the lock; the session and the node are deleted after it is
// released, at the caller's IRQL.
void KzSPSessionServer::Release(KzSPSessionNode* node) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&listLock_);
    const bool last = --node->references == 0;
    KeReleaseSpinLock(&listLock_, irql);
    if (last) {
        delete node->session;
        delete node;
    }
}

// The node must already be unlinked, so no new FindSession can take a reference during the close.
void KzSPSessionServer::Destroy(KzSPSessionNode* node) {
    // Waits for a request still working on the session, then frees its engine and unmaps its
    // buffers in the owner's process; the record goes with the last reference.
    node->session->Close();
    Release(node);
}

// Walks back from the tail, so repeated calls take the most recent matching session first; with
// `all` set the tail is taken at once. Searching and unlinking under one lock hold means two
// callers never take the same node.
KzSPSessionNode* KzSPSessionServer::UnlinkLast(bool all, PEPROCESS owner) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&listLock_);
    KzSPSessionNode* node = tail_;
    while (node != nullptr && !all && node->owner != owner) {
        node = node->prev;
    }
    if (node != nullptr) {
        UnlinkLocked(node);
    }
    KeReleaseSpinLock(&listLock_, irql);
    return node;
}

// Handles any position: no prev means the node is head_, no next means it is tail_. Unlinking the
// only node sets both to null. The caller holds the list lock.
void KzSPSessionServer::UnlinkLocked(KzSPSessionNode* node) {
    (node->prev != nullptr ? node->prev->next : head_) = node->next;
    (node->next != nullptr ? node->next->prev : tail_) = node->prev;
    node->prev = node->next = nullptr;
    --count_;
}

// Matching on owner as well as id means another process's id gives null, exactly like an unknown
// id.
KzSPSessionNode* KzSPSessionServer::FindLocked(std::uint32_t id, PEPROCESS caller) const {
    KzSPSessionNode* node = head_;
    while (node != nullptr && !(node->id == id && node->owner == caller)) {
        node = node->next;
    }
    return node;
}

// Finding and unlinking in one locked region means that of two concurrent destroys of one id, only
// one finds it; the other gets 1.
std::uint32_t KzSPSessionServer::DestroySession(std::uint32_t id) {
    const PEPROCESS caller = PsGetCurrentProcess();
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&listLock_);
    KzSPSessionNode* node = FindLocked(id, caller);
    if (node != nullptr) {
        UnlinkLocked(node);
    }
    KeReleaseSpinLock(&listLock_, irql);
    if (node == nullptr) {
        return 1;
    }
    Destroy(node);
    return 0;
}

// Each pass unlinks one node under the lock and destroys it outside the lock; the loop ends when
// UnlinkLast finds nothing.
void KzSPSessionServer::DestroyAll() {
    while (KzSPSessionNode* node = UnlinkLast(true, nullptr)) {
        Destroy(node);
    }
}

void KzSPSessionServer::DestroySessionsOf(PEPROCESS process) {
    while (KzSPSessionNode* node = UnlinkLast(false, process)) {
        Destroy(node);
    }
}

std::uint32_t KzSPSessionServer::SessionCount() {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&listLock_);
    const std::uint32_t count = count_;
    KeReleaseSpinLock(&listLock_, irql);
    return count;
}

// --- requests --------------------------------------------------------------------------------

bool KzSPSessionServer::HandleRequest(const std::uint8_t* data, std::uint32_t length,
                                      std::uint8_t* reply, bool is32) {
    // Claims no reply bytes first, so every early false return leaves the data area empty.
    ClaimReplyBytes(0);
    // The exact length must match the word size's layout, so a request in the other layout fails
    // here rather than being misread.
    if (data == nullptr || reply == nullptr ||
        length != (is32 ? KZ_SPSESSION_REQUEST_BYTES32 : KZ_SPSESSION_REQUEST_BYTES64)) {
        return false;
    }
    const KzSPSessionCall call = ParseCall(data, is32);
    // The status starts at 1, so an unknown op, a failed create or a session not found all reply
    // 1.
    KzSPSessionReply answer;
    answer.data = reply;
    switch (call.op) {
        case KZ_SPSESSION_CREATE:
            // A created node is linked only if AddSession accepts it; on refusal Destroy closes it
            // and drops its single reference, which frees it. The id goes out as 4 bytes to 32-bit
            // callers and 8 to 64-bit ones; on a little-endian machine the first 4 bytes hold the
            // id.
            if (KzSPSessionNode* node = CreateSession()) {
                if (AddSession(node) == 0) {
                    const std::uint64_t id = node->id;
                    std::memcpy(reply, &id, is32 ? 4 : 8);
                    answer.dataBytes = is32 ? 4 : 8;
                    answer.status = 0;
                } else {
                    Destroy(node);
                }
            }
            break;
        case KZ_SPSESSION_DESTROY:
            answer.status = static_cast<std::int32_t>(DestroySession(call.sessionId));
            break;
        case KZ_SPSESSION_QUERY_READY:
            // The reference taken by FindSession keeps the session's memory alive across the call
            // even if another thread destroys it meanwhile.
            if (KzSPSessionNode* node = FindSession(call.sessionId)) {
                answer.status = node->session->Ready() ? 0 : 1;
                Release(node);
            }
            break;
        case KZ_SPSESSION_COMMAND:
            if (KzSPSessionNode* node = FindSession(call.sessionId)) {
                node->session->Command(call, &answer);
                Release(node);
            }
            break;
        case KZ_SPSESSION_DESTROY_ALL:
            // A program ends only its own sessions; the driver's own callers end every one.
            if (PEPROCESS caller = PsGetCurrentProcess()) {
                DestroySessionsOf(caller);
            } else {
                DestroyAll();
            }
            answer.status = 0;
            break;
        default:
            break;
    }
    // A value is written only when the command set one; the status is always written, and only
    // dataBytes of the data area are claimed.
    if (answer.valueWritten) {
        WriteReplyValue(answer.value);
    }
    WriteReplyStatus(answer.status);
    ClaimReplyBytes(answer.dataBytes);
    return true;
}

// The first 4 bytes name the session and the list starts at the word size's offset; a length equal
// to the offset passes an empty list. `is32` selects the packed form. Once the session is found
// the status is success, and the session's answer goes into the reply value.
bool KzSPSessionServer::SendMessageList(const std::uint8_t* data, std::uint32_t length,
                                        std::uint8_t* reply, bool is32) {
    const std::uint32_t offset = is32 ? KZ_SPSESSION_LIST_OFFSET32 : KZ_SPSESSION_LIST_OFFSET64;
    ClaimReplyBytes(0);
    if (data == nullptr || reply == nullptr || length < offset) {
        return false;
    }
    KzSPSessionNode* node = FindSession(LoadField<std::uint32_t>(data, 0));
    if (node == nullptr) {
        return false;
    }
    const std::uint32_t answer =
        node->session->SendMessageList(data + offset, length - offset, is32);
    Release(node);
    WriteReplyValue(answer);
    WriteReplyStatus(KZ_KMSG_STATUS_SUCCESS);
    return true;
}
