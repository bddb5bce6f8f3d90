// The kernel-message client: look-up, the filter handle, the requests and the listener.
#include "devmgr/kmsg/kz_kmsg_client.h"

#include <cstring>

#include "devmgr/manager/kz_filter_lookup.h"
#include "devmgr/support/kzdm_records.h"
#include "devmgr/support/kzdm_trace.h"
#include "platform/kernel/fiber_local.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/threads.h"
#include "shared/kz_user_results.h"

namespace {

// Yields at most kNameRoom - 1 characters (255), so a description always fits a fixed name room
// with its terminator; a null pointer gives an empty name rather than a crash.
std::string Bounded(const char* text) {
    return text == nullptr ? std::string()
                           : std::string(text, strnlen(text, KzKMsgClient::kNameRoom - 1));
}

// Writes a value of T's size at a byte offset through memcpy, so record offsets need no alignment;
// the bytes land in the platform's own (little-endian) order.
template <typename T>
void Put(std::uint8_t* record, std::uint32_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

// The data area of a reply copied out for the caller.
void TakeAnswer(const KzKMsgAnswer& answer, KzKMsgReply* reply) {
    reply->value = answer.value;
    reply->word1 = answer.word1;
    reply->status = answer.status;
    // The count is clamped to the reply's array: a driver claiming more bytes than the array holds
    // has its count cut to sizeof reply->data, so the copy below cannot overrun.
    reply->dataBytes =
        answer.dataBytes < sizeof reply->data ? answer.dataBytes : sizeof reply->data;
    // Bytes past the returned count are zeroed, so a caller reading the whole array never sees
    // data left over from an earlier reply.
    std::memset(reply->data, 0, sizeof reply->data);
    if (reply->dataBytes != 0) {
        std::memcpy(reply->data, answer.data, reply->dataBytes);
    }
}

// The link of the listener running on this thread (null on other threads).
KzFiberLocal<KzKMsgListenerLink*> g_listenerLink{"device manager: kernel-message listener link"};
// Each thread or fiber sees its own slot, which ListenerProc sets on its listener; CallOutside
// reads it to tell whether it runs on a listener.
KzKMsgListenerLink*& ListenerLink() {
    return *g_listenerLink;
}

}  // namespace

// The record layout is chosen once from the program's word size. A link exists from construction,
// so CurrentLink and ListenerHold never see a null link.
KzKMsgClient::KzKMsgClient()
    : layout_(KzKMsgLayoutFor(KzDMIs32BitProgram())),
      link_(std::make_shared<KzKMsgListenerLink>()) {}

// Delegates first so the layout and link exist before Init runs the lookup.
KzKMsgClient::KzKMsgClient(const char* description, const GUID& set) : KzKMsgClient() {
    Init(description, set);
}

// Order matters: the connection is closed while the handle may still be needed for the close
// request, then any listener is stopped, and only then is the handle closed.
KzKMsgClient::~KzKMsgClient() {
    if (IsConnected()) {
        Disconnect();
    }
    StopListener();
    // A listener that ran this destructor from its own handler cannot join itself, so it is only
    // polled with a zero wait before its thread object is released.
    if (ended_ != nullptr && ended_->GetOSThreadId() == GetCurrentThreadId()) {
        ended_->Wait(0);  // destroyed by its own listener: it ends when this returns
    }
    ended_.reset();
    CloseFile();
}

// --- set-up -------------------------------------------------------------------------------------

bool KzKMsgClient::Init(const char* description, const GUID& set) {
    {
        // Only the fields are written under the lock; FindFilter takes handleLock_ itself and does
        // the slow search without it.
        KzDMLock hold(handleLock_);
        description_ = Bounded(description);
        // Clearing the list makes FindFilter fall back to this single description.
        descriptions_.clear();
        set_ = set;
    }
    return FindFilter();
}

bool KzKMsgClient::SetDeviceNames(const char* const* descriptions, std::uint32_t count,
                                  const GUID& set) {
    {
        KzDMLock hold(handleLock_);
        descriptions_.clear();
        // At most kMaxNames entries are kept (a count of 12 keeps the first 10); a null array
        // leaves the list empty, so FindFilter then uses description_.
        for (std::uint32_t i = 0; descriptions != nullptr && i < count && i < kMaxNames; ++i) {
            descriptions_.push_back(Bounded(descriptions[i]));
        }
        set_ = set;
    }
    return FindFilter();
}

bool KzKMsgClient::FindFilter() {
    std::vector<std::string> names;
    {
        KzDMLock hold(handleLock_);
        // The names are copied under the lock so the search below can run unlocked while Init or
        // SetDeviceNames change the lists.
        names = descriptions_.empty() ? std::vector<std::string>{description_} : descriptions_;
    }
    char path[KZ_FILTER_PATH_ROOM] = "";
    bool found = false;
    for (const std::string& name : names) {
        if (FindFilterPathByDescription(name.c_str(), path)) {
            found = true;
            break;
        }
    }
    {
        KzDMLock hold(handleLock_);
        if (found) {
            // On failure the old path stays, but found_ turns false, so UseHandle looks the filter
            // up again before its next open.
            filterPath_ = path;
        }
    }
    found_.store(found);
    CloseFile();  // the handle of an earlier path is forgotten
    return found;
}

// --- the filter handle ---------------------------------------------------------------------------

HANDLE KzKMsgClient::UseHandle() {
    // A failed lookup is retried lazily at each request until the filter appears.
    if (!found_.load() && !FindFilter()) {
        return INVALID_HANDLE_VALUE;
    }
    KzDMLock hold(handleLock_);
    // The handle is opened on first use and shared by all requests after it.
    if (file_ == INVALID_HANDLE_VALUE) {
        file_ = CreateFileA(filterPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) {
            lastError_.store(GetLastError());
            return INVALID_HANDLE_VALUE;
        }
        // A fresh handle cannot carry a close asked for on the previous one.
        closePending_ = false;
    }
    // Every successful call must be paired with DoneWithHandle, or the handle is never closed
    // while a close is pending.
    ++handleUsers_;
    return file_;
}

void KzKMsgClient::DoneWithHandle() {
    KzDMLock hold(handleLock_);
    // The last request in flight performs the close that CloseFile deferred.
    if (--handleUsers_ == 0 && closePending_ && file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        closePending_ = false;
    }
}

void KzKMsgClient::CloseFile() {
    KzDMLock hold(handleLock_);
    if (file_ == INVALID_HANDLE_VALUE) {
        return;
    }
    // Closing under a running DeviceIoControl would pull the handle from under it, so the close is
    // left to DoneWithHandle.
    if (handleUsers_ != 0) {
        closePending_ = true;  // the last request in flight closes it
        return;
    }
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

bool KzKMsgClient::SendRequest(std::uint8_t* request, std::uint32_t requestBytes,
                               std::uint8_t* reply, std::uint32_t replyBytes,
                               std::uint32_t* returned) {
    // On these early failures *returned is not written.
    if (reply == nullptr || returned == nullptr) {
        return false;
    }
    *returned = 0;
    const HANDLE file = UseHandle();
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    {
        KzDMLock hold(handleLock_);
        // KSPROPERTY begins with the set GUID (bytes 0 to 15), then Id at 16 and Flags at 20; set_
        // is read under the lock because Init may replace it.
        std::memcpy(request, &set_, sizeof set_);
    }
    Put<std::uint32_t>(request, 20, KSPROPERTY_TYPE_GET);
    DWORD bytes = 0;
    // The call is synchronous (no OVERLAPPED); the caller's reply buffer receives the driver's
    // answer and bytes its length.
    const BOOL done = DeviceIoControl(file, IOCTL_KS_PROPERTY, request, requestBytes, reply,
                                      replyBytes, &bytes, nullptr);
    if (!done) {
        lastError_.store(GetLastError());
    }
    // Always reached after a successful UseHandle, on failure too, so the user count stays
    // balanced.
    DoneWithHandle();
    *returned = bytes;
    return done != FALSE;
}

// --- requests ------------------------------------------------------------------------------------

template <typename Fill>
bool KzKMsgClient::Exchange(ULONG kind, std::uint32_t parameterBytes, Fill fill, bool needStatus,
                            KzKMsgReply* answer) {
    // The record starts zeroed, so parameter bytes the fill leaves untouched go to the driver as
    // zero; parameters begin at 24, after the 24-byte KSPROPERTY.
    std::vector<std::uint8_t> request(sizeof(KSPROPERTY) + parameterBytes, 0);
    Put<std::uint32_t>(request.data(), 16, kind);
    fill(request.data());
    std::vector<std::uint8_t> reply(layout_.replyBytes, 0);
    // With needStatus the status word at 32 is preset to failure, so a reply the driver never
    // wrote is not taken as success.
    Put<std::int32_t>(reply.data(), 32, needStatus ? KZ_KMSG_STATUS_FAILED : 0);
    std::uint32_t returned = 0;
    KzKMsgAnswer read;
    if (!SendRequest(request.data(), static_cast<std::uint32_t>(request.size()), reply.data(),
                     layout_.replyBytes, &returned) ||
        !KzKMsgReadReply(reply.data(), layout_.replyBytes, returned, layout_, &read)) {
        return false;
    }
    if (answer != nullptr) {
        // The answer is copied before the status test, so a caller sees the driver's status and
        // data even when the call returns false.
        TakeAnswer(read, answer);
    }
    return !needStatus || read.status == KZ_KMSG_STATUS_SUCCESS;
}

bool KzKMsgClient::Small(ULONG kind, bool needStatus, KzKMsgReply* answer) {
    // No parameter bytes: the record is only the KSPROPERTY.
    return Exchange(
        kind, 0, [](std::uint8_t*) {}, needStatus, answer);
}

bool KzKMsgClient::Serial(ULONG kind, std::uint32_t serial, KzKMsgReply* answer) {
    // Eight parameter bytes: the serial at 24, followed by four zero bytes; status is not
    // required.
    return Exchange(
        kind, 8, [&](std::uint8_t* r) { Put(r, 24, serial); }, false, answer);
}

bool KzKMsgClient::Payload(ULONG kind, const void* data, std::uint32_t length, std::uint32_t most,
                           KzKMsgReply* answer) {
    // An empty payload counts as success and sends nothing.
    if (length == 0) {
        return true;
    }
    if (data == nullptr || length > most) {
        return false;
    }
    // The record keeps the room of the largest payload of its kind.
    const std::uint32_t room = most == KZ_KMSG_SMALL_MAX ? 516 : most + 8;
    return Exchange(
        kind, room,
        [&](std::uint8_t* r) {
            Put(r, 24, length);
            std::memcpy(r + KZ_KMSG_REQUEST_DATA_OFFSET, data, length);
        },
        true, answer);
}

bool KzKMsgClient::Open(ULONG kind, std::uint32_t size) {
    // The EX form adds the client id and serial after the size, so its parameter area is eight
    // bytes longer.
    const bool ex = kind == KSPROPERTY_KZMSG_OPEN_EX;
    const std::uint32_t handleBytes = layout_.handleBytes;
    const std::uint32_t sizeAt = 24 + 3 * handleBytes;
    // 32-bit: size at 36, client id at 44, serial at 48; 64-bit: 48, 56, 60.
    const std::uint32_t clientAt = sizeAt + 8;
    // With 4-byte handles the parameters take 44 - 24 = 20 bytes (28 for EX); with 8-byte handles
    // they take 32 (40 for EX).
    const std::uint32_t parameterBytes = (ex ? clientAt + 8 : clientAt) - 24;
    const std::uint32_t clientId = ex ? ClientId() : 0;
    const std::uint32_t serial = ex ? ConnectionSerial() : 0;
    KzKMsgReply reply;
    const std::shared_ptr<KzKMsgListenerLink> link = CurrentLink();
    // These are the current link's events; stale signals from an earlier connection are cleared so
    // the new listener does not wake at once.
    const HANDLE events[3] = {link->dataEvent, link->wakeEvent, link->readyEvent};
    for (HANDLE event : events) {
        ResetEvent(event);
    }
    const bool sent = Exchange(
        kind, parameterBytes,
        [&](std::uint8_t* r) {
            for (std::uint32_t i = 0; i < 3; ++i) {
                const auto value = reinterpret_cast<std::uint64_t>(events[i]);
                // Each handle is stored in handleBytes bytes: on this little-endian platform the
                // low four bytes on 32-bit and all eight on 64-bit.
                std::memcpy(r + 24 + i * handleBytes, &value, handleBytes);
            }
            Put(r, sizeAt, size);
            if (ex) {
                Put(r, clientAt, clientId);
                Put(r, clientAt + 4, serial);
            }
        },
        true, &reply);
    // Accepted only with status 0, the size asked for and a buffer that was mapped.
    KzKMsgAnswer answer;
    answer.data = reply.data;
    answer.dataBytes = reply.dataBytes;
    const std::uint64_t address = KzKMsgSharedAddress(answer, layout_);
    // When the driver answered but the connection is refused, a close request gives the driver's
    // side back before failing.
    if (!sent || reply.value != size || address == 0) {
        if (sent) {
            Close(ex ? KSPROPERTY_KZMSG_CLOSE_EX : KSPROPERTY_KZMSG_CLOSE);
        }
        return false;
    }
    KzDMLock hold(listenerLock_);
    // Joins a listener that stopped itself during the previous connection, before a new one is
    // made.
    ended_.reset();
    bufferSize_.store(size);
    // The buffer and flags are published before the listener starts, so its handlers see them
    // already set.
    sharedBuffer_.store(reinterpret_cast<std::uint8_t*>(address));
    stopping_.store(false);
    connectCount_.fetch_add(1);
    {
        KzDMLock links(link->lock);
        // Set under the link's lock, which the listener holds while reading owner.
        link->owner = this;
        link->stopping.store(false);
    }
    // The thread's own reference to the link, taken over by the thread.
    auto* reference = new std::shared_ptr<KzKMsgListenerLink>(link);
    listener_ = std::make_unique<KzDMThread>(&KzKMsgClient::ListenerProc, reference);
    // Reset before Start so the wait below sees only this listener's signal.
    ResetEvent(link->listenerReady);
    if (listener_->Start() != 0) {
        // No listener: the connection is given back and the connect fails.
        delete reference;
        listener_.reset();
        sharedBuffer_.store(nullptr);
        connectCount_.fetch_sub(1);
        Close(ex ? KSPROPERTY_KZMSG_CLOSE_EX : KSPROPERTY_KZMSG_CLOSE);
        return false;
    }
    // The wait is bounded and its result ignored: a slow listener start still counts as connected.
    WaitForSingleObject(link->listenerReady, KZ_KMSG_LISTENER_READY_MS);
    return true;
}

bool KzKMsgClient::Close(ULONG kind) {
    if (kind == KSPROPERTY_KZMSG_CLOSE_EX) {
        // The EX close carries the connection's serial; neither close requires a status.
        return Serial(kind, ConnectionSerial());
    }
    return Small(kind, false);
}

void KzKMsgClient::StopListener() {
    std::unique_ptr<KzDMThread> listener;
    std::shared_ptr<KzKMsgListenerLink> link;
    {
        KzDMLock hold(listenerLock_);
        // Taking the object out under the lock makes a second or concurrent call find nothing and
        // return.
        listener = std::move(listener_);
        link = link_;
    }
    if (listener == nullptr) {
        return;
    }
    // The flags are set before the wake event, so the woken listener runs OnWake once and then
    // leaves its loop.
    stopping_.store(true);
    link->stopping.store(true);
    SetEvent(link->wakeEvent);
    bool ended = true;
    if (listener->GetOSThreadId() == GetCurrentThreadId()) {
        // Called from the listener's own handler: it ends when the handler returns, and its
        // object is joined later (at the next connect or at destruction).
        ended = false;
        KzDMLock hold(listenerLock_);
        ended_ = std::move(listener);
    } else if (listener->Stop() == KZ_E_WAIT_TIMEOUT) {
        KzDMTrace(KZDM_TRACE_ERROR, "Kernel-message listener did not stop in time.\n");
        ended = false;
    }
    {
        // From here the listener never touches this client again.
        KzDMLock links(link->lock);
        // Handlers run under link->lock, so once owner is cleared here no handler can begin on
        // this client; CallOutside reports the change afterward.
        link->owner = nullptr;
    }
    if (!ended) {
        // The late listener keeps its link; the next connection gets new events.
        KzDMLock hold(listenerLock_);
        // The link's events stay with the stuck listener, so a later Open resets and hands over
        // fresh ones.
        link_ = std::make_shared<KzKMsgListenerLink>();
    }
}

std::shared_ptr<KzKMsgListenerLink> KzKMsgClient::CurrentLink() const {
    KzDMLock hold(listenerLock_);
    // The copy keeps the link alive for the caller even if StopListener replaces link_ meanwhile.
    return link_;
}

KzKMsgClient::ListenerHold::ListenerHold(const KzKMsgClient& client) : link_(client.CurrentLink()) {
    // Holding its own reference keeps the lock object alive until the destructor leaves it.
    link_->lock.Enter();
}

KzKMsgClient::ListenerHold::~ListenerHold() {
    link_->lock.Leave();
}

bool KzKMsgClient::CallOutside(const std::function<void()>& call) {
    KzKMsgListenerLink* link = ListenerLink();
    if (link == nullptr) {
        call();  // not on a listener
        return true;
    }
    // The listener holds the lock here.
    if (link->calls++ == 0) {
        ResetEvent(link->callsIdle);
    }
    // The lock is released around the callback, so a thread closing a callback under ListenerHold
    // is not blocked by a long call.
    link->lock.Leave();
    call();
    link->lock.Enter();
    if (--link->calls == 0) {
        SetEvent(link->callsIdle);
    }
    // Owner may be cleared by StopListener while the lock was released; false tells the handler to
    // return without touching the client.
    return link->owner != nullptr;
}

bool KzKMsgClient::WaitForCallbacks() {
    const std::shared_ptr<KzKMsgListenerLink> link = CurrentLink();
    // Waiting here would wait on the caller's own unfinished callback.
    if (link->listenerThread.load() == GetCurrentThreadId()) {
        return true;  // a callback closing itself
    }
    // Bounded by KZ_KMSG_CALLBACK_WAIT_MS (5000 ms); on timeout the caller learns a callback is
    // still running.
    if (WaitForSingleObject(link->callsIdle, KZ_KMSG_CALLBACK_WAIT_MS) == WAIT_OBJECT_0) {
        return true;
    }
    KzDMTrace(KZDM_TRACE_ERROR, "A kernel-message callback did not return in time.\n");
    return false;
}

bool KzKMsgClient::Connect(std::uint32_t size) {
    return Open(KSPROPERTY_KZMSG_OPEN, size);
}

bool KzKMsgClient::ConnectEx(std::uint32_t size) {
    return Open(KSPROPERTY_KZMSG_OPEN_EX, size);
}

bool KzKMsgClient::Disconnect() {
    // The listener is stopped first, so no handler reads the shared buffer while it is being given
    // back.
    StopListener();
    // The exchange clears the buffer exactly once, so repeated disconnects decrement the count
    // only once.
    if (sharedBuffer_.exchange(nullptr) != nullptr) {
        connectCount_.fetch_sub(1);
    }
    // The close request is sent whether or not a connection was open.
    const bool closed = Close(KSPROPERTY_KZMSG_CLOSE);
    CloseFile();
    return closed;
}

bool KzKMsgClient::DisconnectEx() {
    StopListener();
    if (sharedBuffer_.exchange(nullptr) != nullptr) {
        connectCount_.fetch_sub(1);
    }
    const bool closed = Close(KSPROPERTY_KZMSG_CLOSE_EX);
    CloseFile();
    return closed;
}

bool KzKMsgClient::Query(std::uint32_t* out) {
    KzKMsgReply reply;
    // The driver's answer is word 0; no status is required.
    if (out == nullptr || !Small(KSPROPERTY_KZMSG_QUERY, false, &reply)) {
        return false;
    }
    *out = reply.value;
    return true;
}

bool KzKMsgClient::Ping(std::uint32_t* out) {
    KzKMsgReply reply;
    // The ping carries the connection's serial, so the driver can match it to this connection.
    if (out == nullptr || !Serial(KSPROPERTY_KZMSG_PING, ConnectionSerial(), &reply)) {
        return false;
    }
    *out = reply.value;
    return true;
}

bool KzKMsgClient::Start() {
    return Small(KSPROPERTY_KZMSG_START, false);
}
bool KzKMsgClient::Stop() {
    return Small(KSPROPERTY_KZMSG_STOP, false);
}
bool KzKMsgClient::StartEx() {
    return Serial(KSPROPERTY_KZMSG_START_EX, ConnectionSerial());
}
bool KzKMsgClient::StopEx() {
    return Serial(KSPROPERTY_KZMSG_STOP_EX, ConnectionSerial());
}

bool KzKMsgClient::AddEvent(HANDLE event) {
    if (event == nullptr) {
        return false;
    }
    const std::uint32_t handleBytes = layout_.handleBytes;
    return Exchange(
        KSPROPERTY_KZMSG_ADD_EVENT, 8,
        [&](std::uint8_t* r) {
            const auto value = reinterpret_cast<std::uint64_t>(event);
            std::memcpy(r + 24, &value, handleBytes);
        },
        false, nullptr);
}

bool KzKMsgClient::Read(std::uint32_t* value, std::vector<std::uint8_t>* bytes) {
    KzKMsgReply reply;
    // Read requires status 0, so an unfilled reply fails.
    if (value == nullptr || bytes == nullptr || !Small(KSPROPERTY_KZMSG_READ, true, &reply)) {
        return false;
    }
    // The length is the driver's word: never more than the data that came back.
    const std::uint32_t length = reply.word1 < reply.dataBytes ? reply.word1 : reply.dataBytes;
    *value = reply.value;
    bytes->assign(reply.data, reply.data + length);
    return true;
}

bool KzKMsgClient::Send(const void* data, std::uint32_t length) {
    return Payload(KSPROPERTY_KZMSG_SEND, data, length, KZ_KMSG_SMALL_MAX, nullptr);
}

bool KzKMsgClient::Service(const void* data, std::uint32_t length, KzKMsgReply* reply) {
    if (reply == nullptr) {
        return false;
    }
    *reply = KzKMsgReply{};
    return Payload(KSPROPERTY_KZMSG_SERVICE, data, length, KZ_KMSG_SMALL_MAX, reply);
}

bool KzKMsgClient::SendLarge(const void* data, std::uint32_t length) {
    return Payload(KSPROPERTY_KZMSG_SEND_LARGE, data, length, KZ_KMSG_LARGE_MAX, nullptr);
}

bool KzKMsgClient::Transfer(const void* data, std::uint32_t length,
                            std::vector<std::uint8_t>* replyData, std::uint32_t* value) {
    if (length == 0) {
        return true;
    }
    if (data == nullptr || length > KZ_KMSG_LARGE_MAX || replyData == nullptr) {
        return false;
    }
    // The request always reserves the largest payload plus its eight-byte head, whatever length
    // is.
    std::vector<std::uint8_t> request(sizeof(KSPROPERTY) + KZ_KMSG_LARGE_MAX + 8, 0);
    Put<std::uint32_t>(request.data(), 16, KSPROPERTY_KZMSG_TRANSFER);
    Put(request.data(), 24, length);
    std::memcpy(request.data() + KZ_KMSG_REQUEST_DATA_OFFSET, data, length);
    // Transfer uses its own larger reply size, which is why it builds its record here instead of
    // going through Exchange.
    std::vector<std::uint8_t> reply(layout_.transferReplyBytes, 0);
    Put<std::int32_t>(reply.data(), 32, KZ_KMSG_STATUS_FAILED);
    std::uint32_t returned = 0;
    KzKMsgAnswer answer;
    if (!SendRequest(request.data(), static_cast<std::uint32_t>(request.size()), reply.data(),
                     layout_.transferReplyBytes, &returned) ||
        !KzKMsgReadReply(reply.data(), layout_.transferReplyBytes, returned, layout_, &answer) ||
        answer.status != KZ_KMSG_STATUS_SUCCESS) {
        return false;
    }
    // The whole data area returned is copied, not limited to KzKMsgReply's array.
    replyData->assign(answer.data, answer.data + answer.dataBytes);
    if (value != nullptr) {
        *value = answer.value;
    }
    return true;
}

bool KzKMsgClient::DriverMessage(const void* message, std::uint32_t length, std::uint32_t serial) {
    if (length == 0) {
        return true;
    }
    if (message == nullptr || length > KZ_KMSG_LARGE_MAX) {
        return false;
    }
    // Parameter bytes are the message plus eight bytes for its length and serial words; status 0
    // is required and no answer is kept.
    return Exchange(
        KSPROPERTY_KZMSG_DRIVER_MESSAGE, length + 8,
        [&](std::uint8_t* r) {
            Put(r, KZ_DRVMSG_LENGTH_OFFSET, length);
            Put(r, KZ_DRVMSG_SERIAL_OFFSET, serial);
            std::memcpy(r + KZ_DRVMSG_MESSAGE_OFFSET, message, length);
        },
        true, nullptr);
}

bool KzKMsgClient::DriverRequest(const void* message, std::uint32_t length, KzKMsgReply* reply,
                                 std::uint32_t serial) {
    if (reply == nullptr) {
        return false;
    }
    *reply = KzKMsgReply{};
    if (length == 0) {
        return true;
    }
    if (message == nullptr || length > KZ_KMSG_SMALL_MAX) {
        return false;
    }
    return Exchange(
        KSPROPERTY_KZMSG_DRIVER_REQUEST, length + 8,
        [&](std::uint8_t* r) {
            Put(r, KZ_DRVMSG_LENGTH_OFFSET, length);
            Put(r, KZ_DRVMSG_SERIAL_OFFSET, serial);
            std::memcpy(r + KZ_DRVMSG_MESSAGE_OFFSET, message, length);
        },
        true, reply);
}

bool KzKMsgClient::OpenChannel(ChannelState& state, std::uint32_t size, bool hub,
                               bool* madeConnection) {
    if (madeConnection != nullptr) {
        *madeConnection = false;
    }
    // Each flag only ever goes from false to true here, so a later call resumes at the first step
    // that failed.
    if (!state.initialised.load()) {
        state.initialised.store(FindFilter());
        if (!state.initialised.load()) {
            return false;
        }
    }
    if (!state.connected.load()) {
        // madeConnection is true only when this call made the connection, not when an earlier call
        // already had.
        state.connected.store(hub ? ConnectEx(size) : Connect(size));
        if (madeConnection != nullptr) {
            *madeConnection = state.connected.load();
        }
    }
    // Delivery is started only on a connection; the result is true whenever the filter was found,
    // even if connect or start failed.
    if (state.connected.load() && !state.started.load()) {
        state.started.store(hub ? StartEx() : Start());
    }
    return true;
}

void KzKMsgClient::SetListenerPriority(std::uint32_t priority) {
    KzDMLock hold(listenerLock_);
    if (listener_ != nullptr) {
        // Applies to the current listener object only; the thread object made at the next Open
        // does not get it from here.
        listener_->SetPriority(priority);
    }
}

// --- the listener --------------------------------------------------------------------------------

std::uint32_t KzKMsgClient::ListenerProc(void* argument) {
    auto* reference = static_cast<std::shared_ptr<KzKMsgListenerLink>*>(argument);
    // Takes the reference over and frees the heap copy, so the link lives as long as this thread.
    const std::shared_ptr<KzKMsgListenerLink> link = std::move(*reference);
    delete reference;
    // Recorded so WaitForCallbacks can tell when it is called from this listener.
    link->listenerThread.store(GetCurrentThreadId());
    ListenerLink() = link.get();
    // Unblocks Open's bounded wait.
    SetEvent(link->listenerReady);
    const HANDLE pair[2] = {link->dataEvent, link->wakeEvent};
    while (!link->stopping.load()) {
        // The driver fills the buffer only after this.
        SetEvent(link->readyEvent);
        const DWORD woke = WaitForMultipleObjects(2, pair, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0 && woke != WAIT_OBJECT_0 + 1) {
            break;  // the wait itself failed
        }
        const bool data = woke == WAIT_OBJECT_0;
        // Data arriving during a stop is dropped; the loop test then ends the thread. A wake
        // during a stop still reaches OnWake.
        if (data && link->stopping.load()) {
            continue;
        }
        // Only the event that fired is reset, so a signal on the other one stays pending for the
        // next wait.
        ResetEvent(data ? link->dataEvent : link->wakeEvent);
        // Held across the handler, which is what makes clearing owner in StopListener final;
        // CallOutside releases it only around callbacks.
        KzDMLock hold(link->lock);
        KzKMsgClient* owner = link->owner;
        if (owner == nullptr) {
            break;  // let go by its client
        }
        if (data) {
            owner->OnData();
        } else {
            owner->OnWake();
        }
    }
    // Cleared so code running later on this thread is not taken as a listener; the link is
    // released when the function returns.
    ListenerLink() = nullptr;
    return 0;
}
