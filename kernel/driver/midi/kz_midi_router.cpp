// The MIDI router: parsers per source port, the port modes' rules, the
// router queue and its thread.
#include "kernel/driver/midi/kz_midi_router.h"

#include <cstring>

#include "kernel/driver/midi/kz_midi_client_hub.h"
#include "kernel/driver/midi/kz_midi_device_link.h"
#include "kernel/driver/midi/kz_midi_port_manager.h"
#include "shared/kz_maker_id.h"

namespace {

// Under midiPortModeA, device input is taken from this channel only (MIDI
// channel 3) and reported on channel 1.
constexpr std::uint8_t kModeADeviceChannel = 2;
constexpr std::uint8_t kSystemExclusive = 0xF0;
// Under midiPortModeA, channel messages to the device keep only bit 2 of
// their channel.
constexpr std::uint8_t kModeADeviceMask = 0xF4;
// A closing router thread waits at most this long for its stop.
constexpr ULONG kClosingWaitMs = 100;

// True only for the exact six-byte request: any difference in length or in any byte, such as
// another device ID byte, fails the match.
bool IsIdentityRequest(const KzMidiMessage& record) {
    return record.length == sizeof(KZ_MIDI_IDENTITY_REQUEST) &&
           std::memcmp(record.data, KZ_MIDI_IDENTITY_REQUEST, sizeof(KZ_MIDI_IDENTITY_REQUEST)) ==
               0;
}

}  // namespace

// Parsers are tied to their records here as well as in Init, so an object never initialised still
// has consistent parser state; Feed refuses bytes until Init succeeds anyway.
KzMidiRouter::KzMidiRouter() {
    for (std::uint32_t port = 0; port < KZ_MIDI_PORT_COUNT; ++port) {
        parsers_[port].Init(&records_[port]);
    }
    controlEventParser_.Init(&controlEventRecord_);
}

KzMidiRouter::~KzMidiRouter() {
    Stop();
}

// Re-binding every parser drops any half-parsed message left from an earlier run. hasCaps_ is set
// only after the thread runs, so Feed accepts bytes only once they can be routed.
bool KzMidiRouter::Init(const KzDeviceCaps& caps) {
    caps_ = caps;
    for (std::uint32_t port = 0; port < KZ_MIDI_PORT_COUNT; ++port) {
        parsers_[port].Init(&records_[port]);
    }
    controlEventParser_.Init(&controlEventRecord_);
    if (!queue_.Allocate(KZ_MIDI_ROUTER_QUEUE_BYTES)) {
        return false;
    }
    // Cleared so that a router stopped earlier takes bytes again after a new Init.
    closing_.store(false);
    thread_.callback = &KzMidiRouter::RouterThread;
    thread_.userData = this;
    thread_.abort = false;
    // The thread is made paused and then resumed; if either step fails, Init returns false with
    // the queue already allocated.
    thread_.paused = true;
    if (!thread_.Start() || !NT_SUCCESS(thread_.Resume())) {
        return false;
    }
    hasCaps_.store(true);
    return true;
}

void KzMidiRouter::Stop() {
    // Order matters: closing_ first makes Feed refuse bytes and RouteOne stop taking entries, the
    // wake releases a thread waiting in Get, and the queue is drained only after the thread has
    // stopped, so no entry is freed while the thread still uses it.
    closing_.store(true);
    queue_.Wake();  // a router thread waiting for an entry returns
    thread_.Stop();
    DrainQueue();
}

void KzMidiRouter::DrainQueue() {
    KzMidiRouteEntry entry;
    // A wait of 0 takes only entries already queued; each holds a message copy that is freed here.
    while (queue_.GetWait(sizeof(entry), &entry, 0) == sizeof(entry)) {
        KzMidiMessageDelete(entry.message);
    }
}

// --- parsing ---------------------------------------------------------------------------

bool KzMidiRouter::ParseBytes(std::uint32_t port, std::uint32_t type, const std::uint8_t* bytes,
                              std::uint32_t length) {
    // Ports 0..11 each have a parser; any higher port is refused before indexing.
    if (port >= KZ_MIDI_PORT_COUNT) {
        return false;
    }
    return Feed(parsers_[port], port, type, bytes, length);
}

bool KzMidiRouter::ParseControlEventBytes(std::uint32_t type, const std::uint8_t* bytes,
                                          std::uint32_t length) {
    return Feed(controlEventParser_, KZ_MIDI_PORT_DEVICE_IN, type, bytes, length);
}

bool KzMidiRouter::Feed(KzMidiParser& parser, std::uint32_t port, std::uint32_t type,
                        const std::uint8_t* bytes, std::uint32_t length) {
    // A refused call consumes no bytes, so a parser keeps any partial message across it.
    if (bytes == nullptr || length == 0 || !hasCaps_.load() || closing_.load()) {
        return false;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        // The parser reports a completed message after its last byte; one call may complete
        // several, each routed before the next byte is fed, and an unfinished message waits for
        // the next call on the same parser.
        if (parser.Feed(bytes[i])) {
            Route(port, type, *parser.Record());
        }
    }
    return true;
}

void KzMidiRouter::Route(std::uint32_t port, std::uint32_t type, KzMidiMessage& record) {
    // Only channel messages carry a channel that a port mode may change or
    // select by; system messages keep their status byte as it is.
    const bool channelMessage = record.length != 0 && KzMidiIsChannelStatus(record.data[0]);
    // midiPortModeB passes only capture and device types, and both capture types go to capture
    // alone; every client type is dropped.
    if (caps_.midiPortModeB) {
        if (type == KZ_MIDI_TO_CAPTURE || type == KZ_MIDI_TO_CAPTURE_AND_CLIENTS) {
            QueueMessage(port, KZ_MIDI_TO_CAPTURE, record);
        } else if (type == KZ_MIDI_TO_DEVICE) {
            QueueMessage(port, KZ_MIDI_TO_DEVICE, record);
        }
    } else if (caps_.midiPortModeA) {
        // Device input under midiPortModeA is filtered by content whatever its type: a channel
        // message on the mode's channel goes to capture and clients, a system-exclusive message to
        // clients, and anything else is dropped.
        if (port == KZ_MIDI_PORT_DEVICE_IN) {
            if (channelMessage && (record.data[0] & 0x0F) == kModeADeviceChannel) {
                record.data[0] &= 0xF0;
                QueueMessage(port, KZ_MIDI_TO_CAPTURE_AND_CLIENTS, record);
            } else if (record.length != 0 && record.data[0] == kSystemExclusive) {
                // These units answer the control programs' system-exclusive
                // queries (and send their notices) on their MIDI IN: those
                // go to the client connections alone, never to the capture
                // pins, or no program could read the unit's settings.
                QueueMessage(port, KZ_MIDI_TO_CLIENTS, record);
            }
        } else if (type == KZ_MIDI_TO_DEVICE) {
            if (channelMessage) {
                // For example status 0x97 becomes 0x94 and 0x93 becomes 0x90: the high nibble
                // stays and the channel nibble keeps only bit 2, so the message lands on channel 1
                // or 5.
                record.data[0] &= kModeADeviceMask;
            }
            QueueMessage(port, KZ_MIDI_TO_DEVICE, record);
        } else if (type == KZ_MIDI_TO_CAPTURE) {
            // Capture messages from ports 7, 8, 10 and 11 are dropped under this mode; other ports
            // reach capture.
            const bool quietPort = port == KZ_MIDI_PORT_CLIENT_PANEL ||
                                   port == KZ_MIDI_PORT_CLIENT_TRELLUP ||
                                   port == KZ_MIDI_PORT_CHANNEL_B || port == 11;
            if (!quietPort) {
                QueueMessage(port, KZ_MIDI_TO_CAPTURE, record);
            }
        } else {
            QueueMessage(port, type, record);
        }
    } else if (port == KZ_MIDI_PORT_RENDER && IsIdentityRequest(record)) {
        BuildIdentityReply(caps_, &record);
        QueueMessage(KZ_MIDI_PORT_RENDER, KZ_MIDI_TO_CAPTURE, record);
    } else {
        QueueMessage(port, type, record);
    }
    // The record belongs to the source's parser; emptying it, even when nothing was queued,
    // readies that parser for its next message.
    record.Clear();
}

void KzMidiRouter::BuildIdentityReply(const KzDeviceCaps& caps, KzMidiMessage* reply) {
    reply->Clear();
    // Universal SysEx identity reply header, followed by the maker ID, the model code, four zero
    // revision bytes and the end byte.
    for (std::uint8_t byte : {0xF0, 0x7E, 0x7F, 0x06, 0x02}) {
        reply->Append(byte);
    }
    for (std::uint8_t byte : KZ_MAKER_MIDI_ID) {
        reply->Append(byte);
    }
    // Low byte first: a modelCode of 0x00001234 appends 0x34, 0x12, 0x00, 0x00.
    for (int shift = 0; shift < 32; shift += 8) {
        reply->Append(static_cast<std::uint8_t>(caps.modelCode >> shift));
    }
    for (int i = 0; i < 4; ++i) {
        reply->Append(0x00);  // software revision
    }
    reply->Append(KZ_MIDI_END_OF_EXCLUSIVE);
    reply->isSystem = 1;
}

bool KzMidiRouter::QueueMessage(std::uint32_t port, std::uint32_t type,
                                const KzMidiMessage& record) {
    // The entry holds only a pointer, so this heap copy is owned by the queue until RouteOne or
    // DrainQueue deletes it.
    KzMidiMessage* copy = KzMidiMessageNew(record);
    if (copy == nullptr) {
        return false;
    }
    const KzMidiRouteEntry entry{port, type, copy};
    // No entry will free the copy after a failed Put, so it is deleted here; the call still
    // returns true.
    if (queue_.Put(sizeof(entry), &entry) < sizeof(entry)) {
        KzMidiMessageDelete(copy);  // full: the message is dropped
    }
    return true;
}

// --- the router thread -----------------------------------------------------------------

VOID KzMidiRouter::RouterThread(PVOID router) {
    static_cast<KzMidiRouter*>(router)->RouteOne();
}

void KzMidiRouter::RouteOne() {
    if (closing_.load()) {
        // The stop that set it is about to end the thread: wait for it
        // rather than spin.
        if (thread_.wakeEvent != nullptr) {
            thread_.wakeEvent->WaitMs(kClosingWaitMs);
        }
        return;
    }
    KzMidiRouteEntry entry;
    // Fewer bytes than one entry, as when a wake ends the wait with the queue empty, mean nothing
    // to route this pass.
    if (queue_.Get(sizeof(entry), &entry) != sizeof(entry)) {
        return;
    }
    const KzMidiMessage& message = *entry.message;
    switch (entry.type) {
        case KZ_MIDI_TO_CAPTURE:
            ToCapturePort(message);
            break;
        case KZ_MIDI_TO_DEVICE:
            // Device-bound messages are written only with the isochronous-MIDI pipe layout; with
            // any other layout they are discarded.
            if (caps_.pipeLayout == KZ_PIPE_LAYOUT_ISOCH_MIDI) {
                ToDevice(message);
            }
            break;
        case KZ_MIDI_TO_CAPTURE_AND_CLIENTS:
            ToCapturePort(message);
            ToClients(KZ_MIDI_TO_CAPTURE_AND_CLIENTS, message);
            break;
        case KZ_MIDI_TO_CLIENTS:
        case KZ_MIDI_TO_CLIENTS_NOT_ORBLY_A:
        case KZ_MIDI_TO_CLIENTS_NOT_ORBLY_B:
        case KZ_MIDI_TO_CLIENTS_NOT_PANEL:
        case KZ_MIDI_TO_CLIENTS_NOT_TRELLUP:
            ToClients(entry.type, message);
            break;
        default:
            break;
    }
    // Every entry taken is freed here, whatever its type and whether sending succeeded.
    KzMidiMessageDelete(entry.message);
}

bool KzMidiRouter::ToCapturePort(const KzMidiMessage& record) {
    KzMidiPortManager* manager = portManager_.load();
    // Capture traffic goes to the port manager's port 1, whose distribution thread copies it to
    // each registered capture pin.
    return manager != nullptr && manager->QueueMessage(&record, KZ_MIDI_PORT_RENDER);
}

bool KzMidiRouter::ToClients(std::uint32_t type, const KzMidiMessage& record) {
    // The MIDI channels' ports take the device's MIDI whether or not a client hub is there.
    if (KzMidiPortManager* manager = portManager_.load()) {
        // Both client MIDI ports get every client-bound message, whichever client the type
        // excludes.
        manager->QueueMessage(&record, KZ_MIDI_PORT_CHANNEL_A);
        manager->QueueMessage(&record, KZ_MIDI_PORT_CHANNEL_B);
    }
    KzMidiClientHub* hub = hub_.load();
    if (hub == nullptr) {
        return false;
    }
    // Each client is looked up once per message and an unregistered one gets nothing; without a
    // hub the call returns false after the ports were fed.
    void* trellup = hub->FindRegisteredClient(KZ_CLIENTID_TRELLUP);
    void* orbly = hub->FindRegisteredClient(KZ_CLIENTID_ORBLY);
    void* panel = hub->FindRegisteredClient(KZ_CLIENTID_CONTROL_PANEL);
    auto post = [&](void* connection) {
        if (connection != nullptr) {
            hub->PostMessage(connection, KZ_HUB_POST_MIDI, record.data, record.length);
        }
    };
    // Both NOT_ORBLY types skip the same client; each other exclusion type skips one client.
    if (type != KZ_MIDI_TO_CLIENTS_NOT_ORBLY_A && type != KZ_MIDI_TO_CLIENTS_NOT_ORBLY_B) {
        post(orbly);
    }
    if (type != KZ_MIDI_TO_CLIENTS_NOT_TRELLUP) {
        post(trellup);
    }
    if (type != KZ_MIDI_TO_CLIENTS_NOT_PANEL) {
        post(panel);
    }
    return true;
}

bool KzMidiRouter::ToDevice(const KzMidiMessage& record) {
    KzMidiDeviceLink* device = device_.load();
    if (device == nullptr) {
        return false;
    }
    const ULONG packet = device->MidiPacketSize();
    // With a packet size of 0 the loop below would never advance, so the write is refused.
    if (packet == 0) {
        return false;
    }
    // Written in packet-sized pieces: 10 bytes with a packet of 4 go as 4, 4 and 2. A gone device
    // or failed write stops at that piece, after earlier pieces were sent, and returns false.
    for (std::uint32_t offset = 0; offset < record.length; offset += packet) {
        const ULONG piece = record.length - offset < packet ? record.length - offset : packet;
        if (device->IsDeviceGone() ||
            !NT_SUCCESS(device->WriteMidiPipe(record.data + offset, piece))) {
            return false;
        }
    }
    return true;
}
