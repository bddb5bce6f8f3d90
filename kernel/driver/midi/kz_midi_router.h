// KzMidiRouter: every MIDI byte the driver moves enters here, from a source
// port, with a message type that says where it goes. The router keeps one
// parser per source port; each completed message is adjusted by the model's
// MIDI port mode, copied into the router queue and sent on by the router
// thread: to the MIDI capture pins (through the port manager's port 1), to
// the client connections and the two client MIDI ports, or to the device's
// MIDI OUT pipe. The router thread is the only writer of routed MIDI to the
// MIDI OUT pipe.
//
// Port 2 has two feeders: the port manager's poll of the device's MIDI IN
// pipe (ParseBytes) and the thread that turns controller events into MIDI
// (ParseControlEventBytes). A USB packet may end in the middle of a message,
// so a lock held per call could still let the other feeder's message land
// inside it; instead each feeder has a parser and record of its own, so
// their bytes never meet in one parser, and both route as port 2.
//
// Locks: none of its own in ParseBytes (one feeder at a time per parser);
// the queue's spin lock; the bound objects are atomics, unbound (null)
// before the objects they name go away.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "kernel/driver/midi/kz_midi_parser.h"
#include "kernel/driver/threads/message_queue.h"
#include "kernel/driver/threads/worker_thread.h"

class KzMidiDeviceLink;
class KzMidiClientHub;
class KzMidiPortManager;

// Source ports (router parsers) and port-manager queues.
inline constexpr std::uint32_t KZ_MIDI_PORT_COUNT = 12;
inline constexpr std::uint32_t KZ_MIDI_PORT_RENDER =
    1;  // source: the MIDI render pin; queue: capture
inline constexpr std::uint32_t KZ_MIDI_PORT_DEVICE_IN =
    2;  // source: device input and controller events
inline constexpr std::uint32_t KZ_MIDI_PORT_CLIENT_OTHER = 4;
inline constexpr std::uint32_t KZ_MIDI_PORT_CLIENT_ORBLY = 6;
inline constexpr std::uint32_t KZ_MIDI_PORT_CLIENT_PANEL = 7;
inline constexpr std::uint32_t KZ_MIDI_PORT_CLIENT_TRELLUP = 8;
inline constexpr std::uint32_t KZ_MIDI_PORT_CHANNEL_A = 9;   // KSPROPSETID_KzMidi
inline constexpr std::uint32_t KZ_MIDI_PORT_CHANNEL_B = 10;  // KSPROPSETID_KzMidi2

// Message types of the router queue's entries.
inline constexpr std::uint32_t KZ_MIDI_TO_CAPTURE = 1;
inline constexpr std::uint32_t KZ_MIDI_TO_DEVICE = 2;
inline constexpr std::uint32_t KZ_MIDI_TO_CAPTURE_AND_CLIENTS = 3;
inline constexpr std::uint32_t KZ_MIDI_TO_CLIENTS = 4;
inline constexpr std::uint32_t KZ_MIDI_TO_CLIENTS_NOT_ORBLY_A = 5;  // skips KZ_CLIENTID_ORBLY
inline constexpr std::uint32_t KZ_MIDI_TO_CLIENTS_NOT_ORBLY_B = 6;  // skips KZ_CLIENTID_ORBLY
inline constexpr std::uint32_t KZ_MIDI_TO_CLIENTS_NOT_PANEL = 7;  // skips KZ_CLIENTID_CONTROL_PANEL
inline constexpr std::uint32_t KZ_MIDI_TO_CLIENTS_NOT_TRELLUP = 8;  // skips KZ_CLIENTID_TRELLUP

// One entry of the router queue (16 bytes).
struct KzMidiRouteEntry {
    std::uint32_t port;
    std::uint32_t type;
    KzMidiMessage* message;
};
static_assert(sizeof(KzMidiRouteEntry) == 16);

inline constexpr ULONG KZ_MIDI_ROUTER_QUEUE_BYTES = 16000;  // 999 entries

// The Universal SysEx identity request the router answers itself, and the
// length of its reply.
inline constexpr std::uint8_t KZ_MIDI_IDENTITY_REQUEST[6] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
inline constexpr std::uint32_t KZ_MIDI_IDENTITY_REPLY_BYTES = 17;

class KzMidiRouter : public KzPoolObject {
  public:
    KzMidiRouter();
    virtual ~KzMidiRouter();
    KzMidiRouter(const KzMidiRouter&) = delete;
    KzMidiRouter& operator=(const KzMidiRouter&) = delete;

    // Keeps the capability record, sizes the queue, starts the router thread
    // and resets every parser. False when the queue or the thread cannot be made.
    virtual bool Init(const KzDeviceCaps& caps);
    virtual void BindDevice(KzMidiDeviceLink* device) { device_.store(device); }
    virtual void BindPortManager(KzMidiPortManager* manager) { portManager_.store(manager); }
    virtual void BindHub(KzMidiClientHub* hub) { hub_.store(hub); }
    // Ends routing: later bytes are refused, the thread stops and every
    // queued message is freed. Runs once the objects are unbound.
    void Stop();

    // Feeds bytes to `port`'s parser and queues each message it completes
    // as `type`, after the port mode's rules. False without bytes, for a
    // port above 11, before Init or once stopped.
    bool ParseBytes(std::uint32_t port, std::uint32_t type, const std::uint8_t* bytes,
                    std::uint32_t length);
    // The same for the controller-event feeder of port 2, through its own parser.
    bool ParseControlEventBytes(std::uint32_t type, const std::uint8_t* bytes,
                                std::uint32_t length);
    // Queues a copy of the record; a full queue drops it. False only
    // without memory for the copy.
    bool QueueMessage(std::uint32_t port, std::uint32_t type, const KzMidiMessage& record);

    // Where the router thread sends messages.
    virtual bool ToCapturePort(const KzMidiMessage& record);
    virtual bool ToClients(std::uint32_t type, const KzMidiMessage& record);
    virtual bool ToDevice(const KzMidiMessage& record);

    // Fills `reply` with the identity reply of the model.
    static void BuildIdentityReply(const KzDeviceCaps& caps, KzMidiMessage* reply);

  private:
    static VOID RouterThread(PVOID router);
    void RouteOne();
    bool Feed(KzMidiParser& parser, std::uint32_t port, std::uint32_t type,
              const std::uint8_t* bytes, std::uint32_t length);
    // The port mode's rules for one completed message; empties the record.
    void Route(std::uint32_t port, std::uint32_t type, KzMidiMessage& record);
    void DrainQueue();

    // One parser and record per source port, and the controller-event
    // feeder's own pair for port 2.
    KzMidiMessage records_[KZ_MIDI_PORT_COUNT];
    KzMidiParser parsers_[KZ_MIDI_PORT_COUNT];
    KzMidiMessage controlEventRecord_;
    KzMidiParser controlEventParser_;
    KzDeviceCaps caps_;
    std::atomic<bool> hasCaps_{false};
    KzCallbackThread thread_;
    KzMessageQueue queue_;
    std::atomic<bool> closing_{false};
    std::atomic<KzMidiDeviceLink*> device_{nullptr};
    std::atomic<KzMidiPortManager*> portManager_{nullptr};
    std::atomic<KzMidiClientHub*> hub_{nullptr};
};
