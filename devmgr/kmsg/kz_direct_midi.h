// Service 1: MIDI in and out.
//
// KzQeMIDISvcImpl opens its own channel (KSPROPSETID_KzMidi or _KzMidi2) for
// the driver's bookkeeping, but its MIDI travels as driver messages through
// the linked driver-message service: output as KZ_DRVMSG_MIDI_SEND, input as
// the hub's notifications to its MIDI dispatch. The dispatch is registered
// once while input is open and removed when input closes or the link goes,
// before the objects it calls can go.
//
// KzQeOrselMIDISvcImpl (a modelling guitar's port, KSPROPSETID_KzOrselMidi)
// exchanges raw MIDI bytes on its own channel and parses them with a
// KzMidiStreamParser (split option on).
//
// Callbacks are stored and cleared under the callback lock and called outside
// it with copies of what they read; CloseIn waits a bounded time for a call
// still running, so no callback runs after CloseIn returns (unless it did not
// return in time, which is reported).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "devmgr/control/kz_service_ids.h"
#include "devmgr/kmsg/kz_driver_message_service.h"
#include "devmgr/kmsg/kz_kmsg_client.h"
#include "devmgr/kmsg/kz_midi_stream_parser.h"

using KzMidiShortCallback = void (*)(std::uint32_t packed, void* context);
using KzMidiSysExCallback = void (*)(const std::uint8_t* bytes, std::uint32_t length,
                                     void* context);

class KzDirectMidiService : public KzBaseService {
  public:
    virtual std::uint32_t OpenIn(KzMidiShortCallback shortMessage, KzMidiSysExCallback sysEx,
                                 void* context) = 0;
    virtual std::uint32_t OpenOut() = 0;
    virtual std::uint32_t CloseIn() = 0;
    virtual std::uint32_t CloseOut() = 0;
    virtual std::uint32_t Send(const std::uint8_t* bytes, std::uint32_t length) = 0;
};

inline constexpr std::uint32_t KZ_MIDI_BUFFER_BYTES = 512;
// The pause after a new connection to a modelling guitar's port.
inline constexpr DWORD KZ_ORSEL_CONNECT_SETTLE_MS = 250;

class KzQeMIDISvcImpl : public KzKMsgClient, public KzDirectMidiService {
  public:
    KzQeMIDISvcImpl(const char* description, const GUID& set);
    ~KzQeMIDISvcImpl() override;

    std::uint32_t OpenIn(KzMidiShortCallback shortMessage, KzMidiSysExCallback sysEx,
                         void* context) override;
    std::uint32_t OpenOut() override;
    std::uint32_t CloseIn() override;
    std::uint32_t CloseOut() override;
    std::uint32_t Send(const std::uint8_t* bytes, std::uint32_t length) override;

    // Links the driver-message service that carries the MIDI (null unlinks, removing the
    // dispatch first).
    void Link(KzDrvMsgService_Win* service);
    // The control's release step: both directions closed, the channel disconnected.
    void Release();
    // Input or output is open (it sends and receives through the linked service).
    bool InUse() const { return inputOpen_.load() || outputOpen_.load(); }

  protected:
    // Steps 1 and 2 of both opens: found, connected and started. *madeConnection says whether
    // this call connected.
    bool Prepare(bool* madeConnection);
    void Deliver(const std::uint8_t* bytes, std::uint32_t length, bool system);
    bool Initialised() const { return channel_.initialised.load(); }
    bool OutputOpen() const { return outputOpen_.load(); }
    void CloseChannel();
    // OpenIn and OpenOut, saying whether this call made the connection.
    std::uint32_t OpenInput(KzMidiShortCallback shortMessage, KzMidiSysExCallback sysEx,
                            void* context, bool* madeConnection);
    std::uint32_t OpenOutput(bool* madeConnection);

    ChannelState channel_;
    std::atomic<bool> inputOpen_{false};
    std::atomic<bool> outputOpen_{false};
    KzDMCriticalSection stateLock_;
    KzDMCriticalSection callbackLock_;
    KzMidiShortCallback shortCallback_ = nullptr;
    KzMidiSysExCallback sysExCallback_ = nullptr;
    void* context_ = nullptr;

  private:
    static void MidiDispatch(std::uint32_t id, void* context, std::uint32_t count,
                             const std::uint8_t* const* parameters, const std::uint32_t* sizes);
    void AddDispatch();
    void RemoveDispatch();

    KzDrvMsgService_Win* link_ = nullptr;
    bool dispatchAdded_ = false;
};

class KzQeOrselMIDISvcImpl : public KzQeMIDISvcImpl {
  public:
    KzQeOrselMIDISvcImpl(const char* description, const GUID& set);
    ~KzQeOrselMIDISvcImpl() override;

    std::uint32_t OpenIn(KzMidiShortCallback shortMessage, KzMidiSysExCallback sysEx,
                         void* context) override;
    std::uint32_t OpenOut() override;
    std::uint32_t Send(const std::uint8_t* bytes, std::uint32_t length) override;

  protected:
    void OnData() override;

  private:
    KzMidiStreamParser parser_;
    KzMidiMessageRecord record_;
};
