// Service 9: debug text to and from the driver's debug channel
// (KSPROPSETID_KzDebug). Text sent is handed to the driver as bytes, as the
// caller gave them, for the channel's own command lines; nothing on this side
// interprets it. Text delivered ({u32 length, text} in the 512-byte shared
// buffer) goes to the callback on the listener, as a copy.
#pragma once

#include <atomic>
#include <cstdint>

#include "devmgr/control/kz_service_ids.h"
#include "devmgr/kmsg/kz_kmsg_client.h"

using KzDebugTextCallback = void (*)(const char* text, std::uint32_t length);

inline constexpr std::uint32_t KZ_DEBUG_BUFFER_BYTES = 512;

class KzDebugService : public KzBaseService {
  public:
    virtual std::uint32_t Open(KzDebugTextCallback callback) = 0;
    virtual std::uint32_t Close() = 0;
    virtual std::uint32_t Send(const char* text, std::uint32_t length) = 0;
};

class KzDebugSvcImpl : public KzKMsgClient, public KzDebugService {
  public:
    KzDebugSvcImpl(const char* description, const GUID& set);
    ~KzDebugSvcImpl() override;

    std::uint32_t Open(KzDebugTextCallback callback) override;
    std::uint32_t Close() override;
    std::uint32_t Send(const char* text, std::uint32_t length) override;
    // The control's release step: closed and disconnected.
    void Release();

  protected:
    void OnData() override;

  private:
    ChannelState channel_;
    std::atomic<bool> open_{false};
    KzDMCriticalSection stateLock_;
    KzDMCriticalSection callbackLock_;
    KzDebugTextCallback callback_ = nullptr;
};
