// Service 7: sessions of the tone engine from user mode, on the driver's
// session server (KSPROPSETID_KzSpFactory). The factory creates a session and
// hands it out as a sub-service; each sub-service sends its session's
// requests (kz_sp_session.h, in the record of the program's word size) as
// KSPROPERTY_KZMSG_SERVICE and message lists as KSPROPERTY_KZMSG_TRANSFER.
// Neither keeps a channel connected: the requests need no listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "devmgr/control/kz_service_ids.h"
#include "devmgr/device/kz_version.h"
#include "devmgr/kmsg/kz_kmsg_client.h"
#include "shared/kz_sp_session.h"

// What an open session answered: the user addresses of its thirteen buffers
// (the first non-zero while the session is open). Addresses take the
// program's width.
class KzSP_DMZ {
  public:
    virtual ~KzSP_DMZ() = default;
    std::uint64_t values[KZ_SPSESSION_BUFFERS] = {};
    bool IsOpen() const { return values[0] != 0; }
};

// The sixteen words of an open: the input and output formats, the variant option and the
// buffer frames.
inline constexpr std::uint32_t KZ_SP_OPEN_ARGUMENTS = 16;
// The most data bytes a transfer carries behind the session id.
inline constexpr std::uint32_t KZ_SP_TRANSFER_MAX = 131068;

class KzSPFactorySubService {
  public:
    virtual ~KzSPFactorySubService() = default;
    virtual std::uint32_t Open(const std::uint32_t* arguments) = 0;
    virtual std::uint32_t Close() = 0;
    virtual std::uint32_t GetVersion(KzVersion* version) = 0;
    virtual std::uint32_t Command(std::uint32_t a, std::uint32_t b) = 0;
    virtual std::uint32_t Transfer(const void* data, std::uint32_t length) = 0;
    virtual std::uint32_t SetValue(std::uint32_t a) = 0;
    virtual std::uint32_t GetValues(KzSP_DMZ** out) = 0;
    virtual std::uint32_t ReadEntry(std::uint32_t index, void* out) = 0;
    virtual std::uint32_t Reset() = 0;
};

class KzSPFactoryService : public KzBaseService {
  public:
    virtual std::uint32_t CreateSubService(KzSPFactorySubService** out) = 0;
};

class KzSPFactorySubServiceImpl : public KzKMsgClient, public KzSPFactorySubService {
  public:
    KzSPFactorySubServiceImpl(std::uint32_t sessionId, const char* description, const GUID& set);
    // Destroys the session (its answer is not needed).
    ~KzSPFactorySubServiceImpl() override;

    std::uint32_t Open(const std::uint32_t* arguments) override;
    std::uint32_t Close() override;
    std::uint32_t GetVersion(KzVersion* version) override;
    std::uint32_t Command(std::uint32_t a, std::uint32_t b) override;
    std::uint32_t Transfer(const void* data, std::uint32_t length) override;
    std::uint32_t SetValue(std::uint32_t a) override;
    std::uint32_t GetValues(KzSP_DMZ** out) override;
    std::uint32_t ReadEntry(std::uint32_t index, void* out) override;
    std::uint32_t Reset() override;

    std::uint32_t SessionId() const { return sessionId_; }

  private:
    // One request of `op` (and `command` for op 3); `fill` writes the rest of the record.
    template <typename Fill>
    bool Request(std::uint32_t op, std::uint32_t command, Fill fill, KzKMsgReply* reply);
    bool Sent(std::uint32_t command, KzKMsgReply* reply);

    std::uint32_t sessionId_;
    std::atomic<bool> initialised_{false};
    KzDMCriticalSection lock_;
    KzSP_DMZ values_;
};

class KzSPFactoryServiceImpl : public KzKMsgClient, public KzSPFactoryService {
  public:
    KzSPFactoryServiceImpl(const char* description, const GUID& set);

    std::uint32_t CreateSubService(KzSPFactorySubService** out) override;
    // The control's release step: the handle closed, the look-up forgotten.
    void Release();

  private:
    std::string description_;
    GUID set_;
    std::atomic<bool> initialised_{false};
};

// The session record of the program's word size: its bytes and where its fields sit.
struct KzSPRecordLayout {
    std::uint32_t bytes;
    std::uint32_t argumentsAt;  // the union and what follows it
};
KzSPRecordLayout KzSPRecordLayoutFor(bool is32);
