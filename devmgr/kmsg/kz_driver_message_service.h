// Service 11: typed driver messages between a program and the audio driver's
// client hub (KSPROPSETID_KzDriverMessage), over one numbered hub connection
// opened with the client id its control gives it. A message is an id with a
// list of byte-string parameters (kz_kmsg_records.h packs and reads it).
//
// Notifications: the hub writes the registered function and context words in
// front of each message. Those words are only tokens that this service handed
// out at registration: a notification is delivered only when both name a
// handler registered here, and then to that handler's own function and
// context; an unknown pair is dropped. Handlers are called on the listener
// with copies of the message; a removal (or the close) waits a bounded time
// for a call of it still running, so a handler is not called after its
// removal returned (unless it did not return in time, which is reported).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "devmgr/control/kz_service_ids.h"
#include "devmgr/kmsg/kz_kmsg_client.h"

using KzDriverMessageCallback = void (*)(std::uint32_t id, void* context, std::uint32_t count,
                                         const std::uint8_t* const* parameters,
                                         const std::uint32_t* sizes);

class KzDriverMessageService : public KzBaseService {
  public:
    // The hub answers the probe pattern for this connection.
    virtual bool Ping() = 0;
    virtual std::uint32_t Open(KzDriverMessageCallback callback) = 0;
    virtual std::uint32_t Close() = 0;
    virtual std::uint32_t SendMessage(std::uint32_t id, std::uint32_t count,
                                      const void* const* parameters,
                                      const std::uint32_t* sizes) = 0;
    virtual std::uint32_t SendAndReceive(std::uint32_t id, std::uint32_t count,
                                         const void* const* parameters, const std::uint32_t* sizes,
                                         void* reply, std::uint32_t replySize) = 0;
    virtual std::uint32_t AddMessageHandler(KzDriverMessageCallback function, void* context,
                                            std::uint8_t flag) = 0;
    virtual std::uint32_t RemoveMessageHandler(KzDriverMessageCallback function, void* context,
                                               std::uint8_t flag) = 0;
    virtual std::uint32_t Reserved() = 0;
};

// The buffer a hub connection shares, and what a notification may fill of it.
inline constexpr std::uint32_t KZ_DRVMSG_BUFFER_BYTES = 0x20008;
inline constexpr std::uint32_t KZ_DRVMSG_CLEARED_BYTES = 0x20004;
// The largest reply SendAndReceive copies out.
inline constexpr std::uint32_t KZ_DRVMSG_REPLY_MAX = 512;

class KzDrvMsgService_Win : public KzKMsgClient, public KzDriverMessageService {
  public:
    KzDrvMsgService_Win(const char* description, const GUID& set, std::uint32_t clientId);
    ~KzDrvMsgService_Win() override;

    bool Ping() override;
    std::uint32_t Open(KzDriverMessageCallback callback) override;
    std::uint32_t Close() override;
    std::uint32_t SendMessage(std::uint32_t id, std::uint32_t count, const void* const* parameters,
                              const std::uint32_t* sizes) override;
    std::uint32_t SendAndReceive(std::uint32_t id, std::uint32_t count,
                                 const void* const* parameters, const std::uint32_t* sizes,
                                 void* reply, std::uint32_t replySize) override;
    std::uint32_t AddMessageHandler(KzDriverMessageCallback function, void* context,
                                    std::uint8_t flag) override;
    std::uint32_t RemoveMessageHandler(KzDriverMessageCallback function, void* context,
                                       std::uint8_t flag) override;
    std::uint32_t Reserved() override;

    bool IsOpen() const { return open_.load(); }
    // The handler is registered (a close drops every registration with the connection).
    bool HasHandler(KzDriverMessageCallback function, void* context, std::uint8_t flag);
    std::uint32_t Serial() const { return serial_.load(); }
    // The control's release step: stops delivery and closes the connection.
    void Release();

  protected:
    void OnData() override;
    std::uint32_t ConnectionSerial() override { return serial_.load(); }
    std::uint32_t ClientId() override { return clientId_; }

  private:
    struct Handler {
        KzDriverMessageCallback function;
        void* context;
        std::uint8_t flag;
        std::uint32_t token;  // sent as both the function and the context word
    };
    // REGISTER or UNREGISTER of one handler's tokens.
    std::uint32_t SendRegistration(std::uint32_t id, std::uint32_t token, std::uint8_t flag);

    std::string description_;
    std::uint32_t clientId_;
    ChannelState channel_;
    std::atomic<bool> open_{false};
    std::atomic<std::uint32_t> serial_{0};
    KzDMCriticalSection stateLock_;    // Open and Close
    KzDMCriticalSection handlerLock_;  // the handler table, and every handler call
    std::vector<Handler> handlers_;
    std::uint32_t nextToken_ = 1;
};
