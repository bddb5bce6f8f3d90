// The debug service.
#include "devmgr/kmsg/kz_debug_service.h"

#include <cstring>

#include "shared/kz_user_results.h"

KzDebugSvcImpl::KzDebugSvcImpl(const char* description, const GUID& set)
    : KzKMsgClient(description, set) {
    initialised_.store(Found());
}

KzDebugSvcImpl::~KzDebugSvcImpl() {
    Release();
}

std::uint32_t KzDebugSvcImpl::Open(KzDebugTextCallback callback) {
    KzDMLock hold(stateLock_);
    if (!initialised_.load()) {
        initialised_.store(FindFilter());
        if (!initialised_.load()) {
            return KZ_E_CHANNEL_NOT_OPEN;
        }
    }
    if (!connected_.load()) {
        connected_.store(Connect(KZ_DEBUG_BUFFER_BYTES));
    }
    if (connected_.load() && !started_.load()) {
        started_.store(Start());
    }
    open_.store(connected_.load() && started_.load());
    if (!open_.load()) {
        return KZ_E_PORT_OPEN;
    }
    KzDMLock callbacks(callbackLock_);
    callback_ = callback;
    return 0;
}

std::uint32_t KzDebugSvcImpl::Close() {
    KzDMLock hold(stateLock_);
    if (!initialised_.load()) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    open_.store(false);
    if (started_.load()) {
        Stop();
        Disconnect();
        connected_.store(false);
        started_.store(false);
    }
    KzDMLock callbacks(callbackLock_);
    callback_ = nullptr;
    return 0;
}

void KzDebugSvcImpl::Release() {
    Close();
    KzDMLock hold(stateLock_);
    if (IsConnected()) {
        Disconnect();
    }
    connected_.store(false);
}

std::uint32_t KzDebugSvcImpl::Send(const char* text, std::uint32_t length) {
    if (started_.load() && KzKMsgClient::Send(text, length)) {
        return 0;
    }
    return KZ_E_CHANNEL_NOT_OPEN;
}

void KzDebugSvcImpl::OnData() {
    std::uint8_t* buffer = SharedBuffer();
    const std::uint32_t size = BufferSize();
    const std::uint8_t* text = nullptr;
    std::uint32_t length = 0;
    {
        KzDMLock hold(callbackLock_);
        if (KzCountedBytes(buffer, size, &text, &length) && callback_ != nullptr) {
            callback_(reinterpret_cast<const char*>(text), length);
        }
    }
    if (buffer != nullptr) {
        std::memset(buffer, 0, size);
    }
}
