// The driver-message service: the hub connection, packing, requests and notifications.
#include "devmgr/kmsg/kz_driver_message_service.h"

#include <cstring>

#include "shared/kz_user_results.h"

KzDrvMsgService_Win::KzDrvMsgService_Win(const char* description, const GUID& set,
                                         std::uint32_t clientId)
    : KzKMsgClient(description, set),
      description_(description == nullptr ? "" : std::string(description).substr(0, 127)),
      clientId_(clientId) {
    channel_.initialised.store(Found());
}

KzDrvMsgService_Win::~KzDrvMsgService_Win() {
    Close();
    if (IsConnected()) {
        DisconnectEx();  // the listener ends before this object's members go
    }
}

bool KzDrvMsgService_Win::Ping() {
    std::uint32_t word = 0;
    // The ping succeeds only when the answered word equals KZ_PROBE_PATTERN; a successful exchange
    // with any other word gives false.
    return KzKMsgClient::Ping(&word) && word == KZ_PROBE_PATTERN;
}

std::uint32_t KzDrvMsgService_Win::Open(KzDriverMessageCallback callback) {
    {
        KzDMLock hold(stateLock_);
        bool connected = false;
        if (!OpenChannel(channel_, KZ_DRVMSG_BUFFER_BYTES, true, &connected)) {
            return KZ_E_CHANNEL_NOT_OPEN;
        }
        // Only a connection made by this call raises the listener priority to 100.
        if (connected) {
            SetListenerPriority(100);
        }
        open_.store(channel_.connected.load() && channel_.started.load());
        if (!open_.load()) {
            return KZ_E_PORT_OPEN;
        }
    }
    // The serial request runs outside stateLock_; when it fails, serial_ keeps its last value (0
    // before any success) and later messages carry that value.
    std::uint32_t serial = 0;
    if (SendAndReceive(KZ_DRVMSG_GET_SERIAL, 0, nullptr, nullptr, &serial, sizeof serial) == 0) {
        serial_.store(serial);
    }
    // A non-null callback is registered with a null context and flag 0; its registration result
    // does not change Open's 0.
    if (callback != nullptr) {
        AddMessageHandler(callback, nullptr, 0);
    }
    return 0;
}

std::uint32_t KzDrvMsgService_Win::Close() {
    KzDMLock hold(stateLock_);
    if (!channel_.initialised.load()) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    {
        // No handler is called after this: the table goes with the connection.
        ListenerHold listener(*this);
        KzDMLock handlers(handlerLock_);
        // open_ goes false under the handler lock, the lock under which OnData reads it, so no
        // notification is matched after the table is cleared.
        open_.store(false);
        handlers_.clear();
    }
    WaitForCallbacks();
    if (channel_.started.load()) {
        // If the listener is still stopping after StopEx, the connection and its connected flag
        // stay; started is cleared in both cases.
        StopEx();
        if (!IsStopping()) {
            DisconnectEx();
            channel_.connected.store(false);
        }
    }
    channel_.started.store(false);
    return 0;
}

void KzDrvMsgService_Win::Release() {
    // Close leaves connected a channel that never started or was still stopping; this step
    // disconnects it.
    Close();
    KzDMLock hold(stateLock_);
    if (IsConnected()) {
        DisconnectEx();
    }
    channel_.connected.store(false);
}

std::uint32_t KzDrvMsgService_Win::SendMessage(std::uint32_t id, std::uint32_t count,
                                               const void* const* parameters,
                                               const std::uint32_t* sizes) {
    std::vector<std::uint8_t> packed;
    if (!KzPackDriverMessage(id, count, parameters, sizes, &packed)) {
        return KZ_E_OUTOFMEMORY;  // a list that cannot be packed is never sent
    }
    // Each message carries the current serial_; nothing is sent unless the channel's listener was
    // started.
    if (channel_.started.load() &&
        DriverMessage(packed.data(), static_cast<std::uint32_t>(packed.size()), serial_.load())) {
        return 0;
    }
    return KZ_E_CHANNEL_NOT_OPEN;
}

std::uint32_t KzDrvMsgService_Win::SendAndReceive(std::uint32_t id, std::uint32_t count,
                                                  const void* const* parameters,
                                                  const std::uint32_t* sizes, void* reply,
                                                  std::uint32_t replySize) {
    std::vector<std::uint8_t> packed;
    // A reply larger than KZ_DRVMSG_REPLY_MAX (512) is refused before packing, with the same
    // result as a failed pack.
    if (replySize > KZ_DRVMSG_REPLY_MAX ||
        !KzPackDriverMessage(id, count, parameters, sizes, &packed)) {
        return KZ_E_OUTOFMEMORY;
    }
    KzKMsgReply answer;
    if (!channel_.started.load() ||
        !DriverRequest(packed.data(), static_cast<std::uint32_t>(packed.size()), &answer,
                       serial_.load())) {
        return KZ_E_REQUEST_FAILED;
    }
    // A null reply or a replySize of 0 discards the answer and still returns 0.
    if (reply != nullptr && replySize != 0) {
        std::memcpy(reply, answer.data, replySize);  // within the data area's 2048 bytes
    }
    return 0;
}

std::uint32_t KzDrvMsgService_Win::SendRegistration(std::uint32_t id, std::uint32_t token,
                                                    std::uint8_t flag) {
    // The token widened to 64 bits is sent in both the function and the context slot, with the
    // handle width Layout gives for this connection.
    const std::uint64_t word = token;
    const std::uint32_t width = Layout().handleBytes;
    const void* parameters[3] = {&word, &word, &flag};
    const std::uint32_t sizes[3] = {width, width, 1};
    return SendMessage(id, 3, parameters, sizes);
}

std::uint32_t KzDrvMsgService_Win::AddMessageHandler(KzDriverMessageCallback function,
                                                     void* context, std::uint8_t flag) {
    if (function == nullptr) {
        return KZ_E_INVALIDARG;
    }
    std::uint32_t token = 0;
    bool added = false;
    {
        KzDMLock hold(handlerLock_);
        // A handler matching on function, context and flag reuses its token, so adding it twice
        // sends REGISTER again with the same token and adds no row.
        for (const Handler& h : handlers_) {
            if (h.function == function && h.context == context && h.flag == flag) {
                token = h.token;  // registered again with the same tokens
            }
        }
        if (token == 0) {
            // Tokens start at 1, so 0 can mean none found; each new handler takes the next one.
            token = nextToken_++;
            handlers_.push_back(Handler{function, context, flag, token});
            added = true;
        }
    }
    const std::uint32_t result = SendRegistration(KZ_DRVMSG_REGISTER, token, flag);
    // Only a row this call added is taken back after a failed registration; when an existing row
    // was registered again, that row stays.
    if (result != 0 && added) {
        KzDMLock hold(handlerLock_);
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
            if (it->token == token) {
                handlers_.erase(it);
                break;
            }
        }
    }
    return result;
}

std::uint32_t KzDrvMsgService_Win::RemoveMessageHandler(KzDriverMessageCallback function,
                                                        void* context, std::uint8_t flag) {
    std::uint32_t token = 0;
    {
        // Removed here first: from this point the listener no longer calls it.
        ListenerHold listener(*this);
        KzDMLock hold(handlerLock_);
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
            if (it->function == function && it->context == context && it->flag == flag) {
                token = it->token;
                handlers_.erase(it);
                break;
            }
        }
    }
    // An unknown handler gives KZ_E_INVALIDARG and nothing is sent to the hub.
    if (token == 0) {
        return KZ_E_INVALIDARG;
    }
    WaitForCallbacks();  // a call of it still running returns first
    // UNREGISTER goes to the hub only after the local row is gone and a running call has ended.
    return SendRegistration(KZ_DRVMSG_UNREGISTER, token, flag);
}

std::uint32_t KzDrvMsgService_Win::Reserved() {
    return KZ_E_NOTIMPL;
}

bool KzDrvMsgService_Win::HasHandler(KzDriverMessageCallback function, void* context,
                                     std::uint8_t flag) {
    KzDMLock hold(handlerLock_);
    for (const Handler& h : handlers_) {
        if (h.function == function && h.context == context && h.flag == flag) {
            return true;
        }
    }
    return false;
}

void KzDrvMsgService_Win::OnData() {
    std::uint8_t* buffer = SharedBuffer();
    if (buffer == nullptr) {
        return;
    }
    const std::uint32_t size = BufferSize();
    KzDriverMessageCallback function = nullptr;
    void* context = nullptr;
    KzHubNotification note;
    {
        KzDMLock hold(handlerLock_);
        // A notification counts only while open, when it parses and its function and context words
        // are the same nonzero token; that token picks the handler. Example: words 3 and 3 pick
        // token 3's handler, while 3 and 4, or 0 and 0, are dropped.
        if (open_.load() && KzParseHubNotification(buffer, size, Layout().is32, &note) &&
            note.function != 0 && note.function == note.context) {
            for (const Handler& h : handlers_) {
                if (h.token == note.function) {
                    function = h.function;
                    context = h.context;
                    break;
                }
            }
        }
    }
    if (function != nullptr) {
        // The handler gets copies: the buffer goes with the connection, which may close while
        // the handler runs. The parameters lie inside the buffer, so their sum is bounded.
        const KzDriverMessageView& message = note.message;
        // Each parameter is copied into one block at running offsets; a null or empty parameter
        // keeps a null pointer, but its size still moves the offset.
        std::size_t total = 0;
        for (std::uint32_t i = 0; i < message.count; ++i) {
            total += message.sizes[i];
        }
        std::vector<std::uint8_t> copies(total);
        const std::uint8_t* parameters[KZ_DRVMSG_PARAMS_MAX] = {};
        std::uint32_t sizes[KZ_DRVMSG_PARAMS_MAX] = {};
        std::size_t offset = 0;
        for (std::uint32_t i = 0; i < message.count; ++i) {
            sizes[i] = message.sizes[i];
            if (message.parameters[i] != nullptr && sizes[i] != 0) {
                std::memcpy(copies.data() + offset, message.parameters[i], sizes[i]);
                parameters[i] = copies.data() + offset;
            }
            offset += sizes[i];
        }
        const std::uint32_t id = message.id;
        const std::uint32_t count = message.count;
        // A false CallOutside returns before the buffer is cleared.
        if (!CallOutside([&] { function(id, context, count, parameters, sizes); })) {
            return;
        }
    }
    // At most KZ_DRVMSG_CLEARED_BYTES is zeroed, so a smaller buffer is zeroed whole; unmatched
    // notifications are cleared the same way.
    std::memset(buffer, 0, size < KZ_DRVMSG_CLEARED_BYTES ? size : KZ_DRVMSG_CLEARED_BYTES);
}
