// KzSPSessionServer: the driver-wide channel behind KSPROPSETID_KzSpFactory. User programs create,
// address and destroy their engine sessions (KzSPSession) through KSPROPERTY_KZMSG_SERVICE and
// send message lists to them through KSPROPERTY_KZMSG_TRANSFER (shared/kz_sp_session.h).
//
// Sessions are kept in a list under a spin lock that guards only the list, its count and the
// sessions' reference counts. A request that finds a session holds a reference to it, so a
// concurrent destroy unlinks and closes the session (under the session's own lock, after the
// request is done with it) but the memory goes only with the last reference.
//
// A session belongs to the process that created it: requests from any other process do not
// find it, and when the owner exits its sessions are destroyed (in its context, before its
// mappings go). The number of sessions is bounded, in the driver and per process.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/channels/kz_kmsg_channel.h"
#include "kernel/driver/sessions/kz_sp_session.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/spin_lock.h"

struct KzSPSessionNode : public KzPoolObject {
    KzSPSessionNode* prev = nullptr;
    KzSPSessionNode* next = nullptr;
    KzSPSession* session = nullptr;
    std::uint32_t id = 0;
    PEPROCESS owner = nullptr;
    // The list's reference while linked, plus one per request using the session.
    std::uint32_t references = 1;
};

class KzSPSessionServer final : public KzKMsgChannel {
  public:
    KzSPSessionServer();
    ~KzSPSessionServer() override;

    // The server of the loaded driver (null before a load, after the unload, or without memory).
    static KzSPSessionServer* Driverwide();

    // --- slots ---------------------------------------------------------------------------------
    bool Start() override { return IsActive(); }
    bool Open() override { return true; }
    bool Close() override { return true; }
    bool OnBufferReady(std::uint8_t*, std::uint32_t) override { return SignalData(); }
    bool Write(const std::uint8_t* data, std::uint32_t length) override {
        return CanAcceptRequest(data, length);
    }
    bool Write32(const std::uint8_t* data, std::uint32_t length) override {
        return CanAcceptRequest(data, length);
    }
    bool Request(const std::uint8_t* data, std::uint32_t length, std::uint8_t* reply) override {
        return HandleRequest(data, length, reply, false);
    }
    bool Request32(const std::uint8_t* data, std::uint32_t length, std::uint8_t* reply) override {
        return HandleRequest(data, length, reply, true);
    }
    bool Transfer(const std::uint8_t* data, std::uint32_t length, std::uint8_t* reply) override {
        return SendMessageList(data, length, reply, false);
    }
    bool Transfer32(const std::uint8_t* data, std::uint32_t length, std::uint8_t* reply) override {
        return SendMessageList(data, length, reply, true);
    }
    void OnDeviceStop() { DestroyAll(); }
    void OnClientProcessExit(PEPROCESS process) override { DestroySessionsOf(process); }

    // False without data; true for length 0; else true while started and not closing.
    bool CanAcceptRequest(const std::uint8_t* data, std::uint32_t length) const;
    // One session request; `reply` is the reply's data area. False (status 1 written by the
    // channel) for a request of the wrong length or without a reply.
    bool HandleRequest(const std::uint8_t* data, std::uint32_t length, std::uint8_t* reply,
                       bool is32);
    // A message list for one session; false (status 1) for a short request or no such session.
    bool SendMessageList(const std::uint8_t* data, std::uint32_t length, std::uint8_t* reply,
                         bool is32);

    // A new session owned by the calling process, opened; null without memory or when its
    // engine cannot be configured.
    KzSPSessionNode* CreateSession();
    // 0 added; 1 refused (closing, or the driver or the owner has its most sessions).
    std::uint32_t AddSession(KzSPSessionNode* node);
    // 0 destroyed; 1 when the caller has no session with the id.
    std::uint32_t DestroySession(std::uint32_t id);
    // Every session, the most recent first.
    void DestroyAll();
    void DestroySessionsOf(PEPROCESS process);
    std::uint32_t SessionCount();

    // The caller's session with the id, with a reference the caller gives back by Release.
    KzSPSessionNode* FindSession(std::uint32_t id);
    void Release(KzSPSessionNode* node);

  private:
    // Unlinks the most recent node matching (any owner when `all`); null when none.
    KzSPSessionNode* UnlinkLast(bool all, PEPROCESS owner);
    void UnlinkLocked(KzSPSessionNode* node);
    // The caller's node with the id, or null (list lock held).
    KzSPSessionNode* FindLocked(std::uint32_t id, PEPROCESS caller) const;
    // Closes an unlinked node's session and drops the list's reference.
    void Destroy(KzSPSessionNode* node);

    KSPIN_LOCK listLock_ = 0;
    KzSPSessionNode* head_ = nullptr;
    KzSPSessionNode* tail_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t nextId_ = 0;
};
