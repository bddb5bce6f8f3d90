// The debug service.
#include "devmgr/kmsg/kz_debug_service.h"

#include <cstring>
#include <string>

#include "shared/kz_user_results.h"

KzDebugSvcImpl::KzDebugSvcImpl(const char* description, const GUID& set)
    : KzKMsgClient(description, set) {
    // initialised records only whether the channel was found; Close tests it, so on a driver
    // without this channel Close answers KZ_E_CHANNEL_NOT_OPEN.
    channel_.initialised.store(Found());
}

KzDebugSvcImpl::~KzDebugSvcImpl() {
    Release();
}

std::uint32_t KzDebugSvcImpl::Open(KzDebugTextCallback callback) {
    KzDMLock hold(stateLock_);
    // Opening needs both the connection and a started listener; a connected but unstarted channel
    // gives KZ_E_PORT_OPEN and leaves the stored callback as it was.
    if (!OpenChannel(channel_, KZ_DEBUG_BUFFER_BYTES, false)) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    open_.store(channel_.connected.load() && channel_.started.load());
    if (!open_.load()) {
        return KZ_E_PORT_OPEN;
    }
    KzDMLock callbacks(callbackLock_);
    callback_ = callback;
    return 0;
}

std::uint32_t KzDebugSvcImpl::Close() {
    KzDMLock hold(stateLock_);
    if (!channel_.initialised.load()) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    open_.store(false);
    // Only a started channel is stopped and disconnected here; a channel that was only connected
    // stays connected until Release.
    if (channel_.started.load()) {
        Stop();
        Disconnect();
        channel_.connected.store(false);
        channel_.started.store(false);
    }
    {
        ListenerHold listener(*this);
        KzDMLock callbacks(callbackLock_);
        callback_ = nullptr;
    }
    WaitForCallbacks();  // none runs once the close returned
    return 0;
}

void KzDebugSvcImpl::Release() {
    // Close clears the callback first; the disconnect after it covers a connection that was made
    // but never started.
    Close();
    KzDMLock hold(stateLock_);
    if (IsConnected()) {
        Disconnect();
    }
    channel_.connected.store(false);
}

std::uint32_t KzDebugSvcImpl::Send(const char* text, std::uint32_t length) {
    if (channel_.started.load() && KzKMsgClient::Send(text, length)) {
        return 0;
    }
    return KZ_E_CHANNEL_NOT_OPEN;
}

void KzDebugSvcImpl::OnData() {
    std::uint8_t* buffer = SharedBuffer();
    const std::uint32_t size = BufferSize();
    const std::uint8_t* text = nullptr;
    std::uint32_t length = 0;
    KzDebugTextCallback callback = nullptr;
    {
        KzDMLock hold(callbackLock_);
        callback = callback_;
    }
    // KzCountedBytes reads the {u32 length, text} record; with no callback or no valid record
    // nothing is delivered, but the buffer is still zeroed below.
    if (callback != nullptr && KzCountedBytes(buffer, size, &text, &length)) {
        // A copy: the buffer goes with the connection, which may close while the callback runs.
        const std::string copy(reinterpret_cast<const char*>(text), length);
        if (!CallOutside([&copy, callback] {
                callback(copy.data(), static_cast<std::uint32_t>(copy.size()));
            })) {
            // A false result from CallOutside ends the handling here, leaving the buffer as it is.
            return;
        }
    }
    if (buffer != nullptr) {
        std::memset(buffer, 0, size);
    }
}
