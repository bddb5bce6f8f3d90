// The MIDI services: the channel, the link to the driver-message service and the raw variant.
#include "devmgr/kmsg/kz_direct_midi.h"

#include <cstring>
#include <vector>

#include "platform/win32/sync.h"
#include "platform/win32/threads.h"
#include "shared/kz_user_results.h"

KzQeMIDISvcImpl::KzQeMIDISvcImpl(const char* description, const GUID& set)
    : KzKMsgClient(description, set) {
    // initialised records only whether the channel was found; the closes and Send test it before
    // anything else.
    channel_.initialised.store(Found());
}

KzQeMIDISvcImpl::~KzQeMIDISvcImpl() {
    // Closing input first removes the dispatch while the link is still set, so Link(nullptr) then
    // finds nothing to remove.
    CloseIn();
    CloseOut();
    Link(nullptr);
    if (IsConnected()) {
        Disconnect();
    }
}

void KzQeMIDISvcImpl::Link(KzDrvMsgService_Win* service) {
    KzDMLock hold(stateLock_);
    // Linking the same service again keeps its registered dispatch; any other value, null
    // included, first removes the dispatch from the old link.
    if (service == link_) {
        return;
    }
    RemoveDispatch();
    link_ = service;
}

void KzQeMIDISvcImpl::AddDispatch() {
    // Once: also after the linked service was closed and opened again, which dropped it.
    if (link_ != nullptr && !link_->HasHandler(&MidiDispatch, this, 1)) {
        // dispatchAdded_ records only a registration that returned 0, so RemoveDispatch never
        // unregisters a handler the hub refused.
        dispatchAdded_ = link_->AddMessageHandler(&MidiDispatch, this, 1) == 0;
    }
}

void KzQeMIDISvcImpl::RemoveDispatch() {
    // dispatchAdded_ is cleared even with no link, so the next link starts with no dispatch
    // recorded.
    if (link_ != nullptr && dispatchAdded_) {
        link_->RemoveMessageHandler(&MidiDispatch, this, 1);
    }
    dispatchAdded_ = false;
}

bool KzQeMIDISvcImpl::Prepare(bool* madeConnection) {
    return OpenChannel(channel_, KZ_MIDI_BUFFER_BYTES, false, madeConnection);
}

std::uint32_t KzQeMIDISvcImpl::OpenInput(KzMidiShortCallback shortMessage,
                                         KzMidiSysExCallback sysEx, void* context,
                                         bool* madeConnection) {
    KzDMLock hold(stateLock_);
    // Prepare may connect and start the channel; madeConnection lets the raw variant pause only
    // after a connection that this call made.
    if (!Prepare(madeConnection)) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    // Input needs the listener started as well as the connection, while output below needs only
    // the connection.
    inputOpen_.store(channel_.connected.load() && channel_.started.load());
    if (!inputOpen_.load()) {
        return KZ_E_PORT_OPEN;
    }
    {
        KzDMLock callbacks(callbackLock_);
        shortCallback_ = shortMessage;
        sysExCallback_ = sysEx;
        context_ = context;
    }
    if (link_ != nullptr) {
        // The linked service is opened without a callback when needed, since the MIDI arrives as
        // its notifications; AddDispatch's HasHandler test re-adds the dispatch after that service
        // was closed and reopened.
        if (!link_->IsOpen()) {
            link_->Open(nullptr);
        }
        AddDispatch();  // once, however often input is opened
    }
    return 0;
}

std::uint32_t KzQeMIDISvcImpl::OpenOutput(bool* madeConnection) {
    KzDMLock hold(stateLock_);
    if (!Prepare(madeConnection)) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    outputOpen_.store(channel_.connected.load());
    if (!outputOpen_.load()) {
        return KZ_E_PORT_OPEN;
    }
    // Here the dispatch is added only together with opening the linked service; an already open
    // link is left as it is.
    if (link_ != nullptr && !link_->IsOpen()) {
        link_->Open(nullptr);
        AddDispatch();
    }
    return 0;
}

std::uint32_t KzQeMIDISvcImpl::OpenIn(KzMidiShortCallback shortMessage, KzMidiSysExCallback sysEx,
                                      void* context) {
    // The plain service does not use whether this call connected.
    bool made = false;
    return OpenInput(shortMessage, sysEx, context, &made);
}

std::uint32_t KzQeMIDISvcImpl::OpenOut() {
    bool made = false;
    return OpenOutput(&made);
}

void KzQeMIDISvcImpl::CloseChannel() {
    // A listener that is already stopping is not disconnected here; the connected and started
    // flags are cleared either way.
    if (IsConnected() && !IsStopping()) {
        Disconnect();
    }
    channel_.connected.store(false);
    channel_.started.store(false);
}

std::uint32_t KzQeMIDISvcImpl::CloseIn() {
    KzDMLock hold(stateLock_);
    if (!channel_.initialised.load()) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    inputOpen_.store(false);
    RemoveDispatch();  // before anything it calls can go
    std::uint32_t result = 0;
    // The channel stays up while output is open, so only the last direction to close stops it.
    // Example: with both open, CloseIn leaves it started and CloseOut then stops it.
    if (!outputOpen_.load() && channel_.started.load()) {
        if (!Stop()) {
            result = KZ_E_PORT_CLOSE;
        }
        CloseChannel();
    }
    {
        ListenerHold listener(*this);
        KzDMLock callbacks(callbackLock_);
        shortCallback_ = nullptr;
        sysExCallback_ = nullptr;
        context_ = nullptr;
    }
    WaitForCallbacks();  // on the raw port's own listener
    return result;
}

std::uint32_t KzQeMIDISvcImpl::CloseOut() {
    KzDMLock hold(stateLock_);
    if (!channel_.initialised.load()) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    outputOpen_.store(false);
    // With input still open the channel keeps running for it; a channel that never started needs
    // no stop.
    if (inputOpen_.load() || !channel_.started.load()) {
        return 0;
    }
    const bool stopped = Stop();
    CloseChannel();
    // The channel is closed even when Stop failed; that failure is reported as KZ_E_PORT_CLOSE.
    return stopped ? 0 : KZ_E_PORT_CLOSE;
}

void KzQeMIDISvcImpl::Release() {
    // CloseIn and CloseOut take stateLock_ themselves, so it is taken only afterwards, for a final
    // CloseChannel that also covers a connection neither close stopped.
    CloseIn();
    CloseOut();
    KzDMLock hold(stateLock_);
    CloseChannel();
}

std::uint32_t KzQeMIDISvcImpl::Send(const std::uint8_t* bytes, std::uint32_t length) {
    // The link is read under stateLock_ but used after it is released, so the lock is not held
    // across the driver call.
    KzDrvMsgService_Win* link = nullptr;
    {
        KzDMLock hold(stateLock_);
        link = link_;
    }
    if (!channel_.initialised.load() || link == nullptr) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    if (!outputOpen_.load()) {
        return KZ_E_PORT_NOT_OPEN;
    }
    if (bytes == nullptr || length == 0) {
        return KZ_E_INVALIDARG;
    }
    // The bytes go as the single parameter of a KZ_DRVMSG_MIDI_SEND message on the linked service,
    // not on this service's own channel.
    const void* parameters[1] = {bytes};
    const std::uint32_t sizes[1] = {length};
    return link->SendMessage(KZ_DRVMSG_MIDI_SEND, 1, parameters, sizes);
}

void KzQeMIDISvcImpl::MidiDispatch(std::uint32_t /*id*/, void* context, std::uint32_t count,
                                   const std::uint8_t* const* parameters,
                                   const std::uint32_t* sizes) {
    auto* self = static_cast<KzQeMIDISvcImpl*>(context);
    // Only a message with exactly one parameter is taken; a count of 0, or 2 and more, is ignored.
    if (self == nullptr || count < 1 || count >= 2) {
        return;
    }
    const std::uint8_t* bytes = parameters[0];
    const std::uint32_t length = sizes[0];
    // At least a status and one data byte are needed; a first byte of 0xF0 marks system exclusive.
    if (bytes == nullptr || length < 2) {
        return;
    }
    self->Deliver(bytes, length, bytes[0] == 0xF0);
}

// Runs on the driver-message service's listener, outside its lock, with bytes
// that are its copies; nothing of this object is touched after the callback
// (the removal of the dispatch waits for it only a bounded time).
void KzQeMIDISvcImpl::Deliver(const std::uint8_t* bytes, std::uint32_t length, bool system) {
    KzMidiShortCallback shortCallback = nullptr;
    KzMidiSysExCallback sysExCallback = nullptr;
    void* context = nullptr;
    {
        KzDMLock hold(callbackLock_);
        shortCallback = shortCallback_;
        sysExCallback = sysExCallback_;
        context = context_;
    }
    if (!system) {
        // Only 2- or 3-byte messages are packed; a longer non-SysEx message gets 0 and is dropped,
        // as is any that KzPackShortMidi packs to 0.
        const std::uint32_t packed =
            (length == 2 || length == 3) ? KzPackShortMidi(bytes, length) : 0;
        if (packed != 0 && shortCallback != nullptr) {
            shortCallback(packed, context);
        }
    } else if (sysExCallback != nullptr) {
        sysExCallback(bytes, length, context);
    }
}

// --- the modelling guitar's port -----------------------------------------------------------------

KzQeOrselMIDISvcImpl::KzQeOrselMIDISvcImpl(const char* description, const GUID& set)
    : KzQeMIDISvcImpl(description, set) {
    // Split mode and the binding to record_ are set before any input arrives; OpenIn binds again
    // after clearing the record.
    parser_.SetSplit(true);
    parser_.Bind(&record_);
}

KzQeOrselMIDISvcImpl::~KzQeOrselMIDISvcImpl() {
    // The listener ends before the parser and record go.
    CloseIn();
    CloseOut();
    if (IsConnected()) {
        Disconnect();
    }
}

std::uint32_t KzQeOrselMIDISvcImpl::OpenIn(KzMidiShortCallback shortMessage,
                                           KzMidiSysExCallback sysEx, void* context) {
    {
        KzDMLock hold(callbackLock_);
        // Done under the callback lock, so OnData cannot feed the parser while the record from an
        // earlier session is reset.
        record_.Clear();
        parser_.Bind(&record_);
    }
    bool made = false;
    const std::uint32_t result = OpenInput(shortMessage, sysEx, context, &made);
    // Only a connection this call made waits KZ_ORSEL_CONNECT_SETTLE_MS (250 ms); opening again on
    // an existing connection returns at once.
    if (result == 0 && made) {
        Sleep(KZ_ORSEL_CONNECT_SETTLE_MS);
    }
    return result;
}

std::uint32_t KzQeOrselMIDISvcImpl::OpenOut() {
    bool made = false;
    const std::uint32_t result = OpenOutput(&made);
    if (result == 0 && made) {
        Sleep(KZ_ORSEL_CONNECT_SETTLE_MS);
    }
    return result;
}

std::uint32_t KzQeOrselMIDISvcImpl::Send(const std::uint8_t* bytes, std::uint32_t length) {
    // Unlike the base class, the raw bytes go on this port's own channel and need no link; a
    // failed send gives KZ_E_MIDI_SEND.
    if (!Initialised()) {
        return KZ_E_CHANNEL_NOT_OPEN;
    }
    if (!OutputOpen()) {
        return KZ_E_PORT_NOT_OPEN;
    }
    if (bytes == nullptr || length == 0) {
        return KZ_E_INVALIDARG;
    }
    return KzKMsgClient::Send(bytes, length) ? 0 : KZ_E_MIDI_SEND;
}

void KzQeOrselMIDISvcImpl::OnData() {
    std::uint8_t* buffer = SharedBuffer();
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    if (!KzCountedBytes(buffer, BufferSize(), &bytes, &length)) {
        return;
    }
    // Copies throughout: the buffer goes with the connection and the parser with this object,
    // either of which may go while a callback runs.
    const std::vector<std::uint8_t> input(bytes, bytes + length);
    // Each byte is fed to the parser under the callback lock; only a byte for which Feed returns
    // true yields a copy of record_, whose flags are then cleared for the next message.
    for (const std::uint8_t byte : input) {
        KzMidiShortCallback shortCallback = nullptr;
        KzMidiSysExCallback sysExCallback = nullptr;
        void* context = nullptr;
        KzMidiMessageRecord message;
        {
            KzDMLock hold(callbackLock_);
            if (!parser_.Feed(byte)) {
                continue;
            }
            message = record_;
            record_.ClearFlags();
            shortCallback = shortCallback_;
            sysExCallback = sysExCallback_;
            context = context_;
        }
        bool attached = true;
        if (shortCallback != nullptr && !message.system) {
            const std::uint32_t packed = KzPackShortMidi(message.data, message.length);
            attached = CallOutside([&] { shortCallback(packed, context); });
        } else if (sysExCallback != nullptr) {
            attached = CallOutside([&] { sysExCallback(message.data, message.length, context); });
        }
        // A false CallOutside ends the loop, so the remaining copied bytes are not parsed.
        if (!attached) {
            return;
        }
    }
}
