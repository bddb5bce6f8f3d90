// KzMidiChannel: the port, the parser and the device MIDI mutex.
#include "kernel/driver/channels/kz_midi_channel.h"

#include <cstring>

#include "kernel/driver/midi/kz_midi_port_manager.h"
#include "kernel/driver/usb/kz_usb_device.h"

KzMidiChannel::KzMidiChannel(KzUsbDevice* device, std::uint32_t port)
    : device_(device), port_(port) {
    // The parser builds each complete message into record_, which Write then sends.
    parser_.Init(&record_);
}

KzMidiChannel::~KzMidiChannel() {
    Shutdown();
}

KzMidiPortManager* KzMidiChannel::Ports() {
    return KzMidiPortManager::Instance();
}

bool KzMidiChannel::DeviceGone() const {
    return device_ == nullptr || device_->IsDeviceGone();
}

bool KzMidiChannel::Start() {
    if (closing.load() || Ports() == nullptr || DeviceGone()) {
        return false;
    }
    // Restarting the parser means a message left half-parsed by an earlier session is not
    // completed by the new bytes; the reads_ count also starts over.
    parser_.Init(&record_);
    parser_.channelFilter = -1;
    reads_ = 0;
    return true;
}

bool KzMidiChannel::Open() {
    KzMidiPortManager* ports = Ports();
    if (ports == nullptr) {
        return false;
    }
    // A repeated open keeps the single port, so the one ClosePort in Close balances it.
    if (portOpen_) {
        return true;
    }
    // The client learns that its MIDI has no way in or out: the open fails.
    portOpen_ = ports->OpenPort(port_);
    return portOpen_;
}

bool KzMidiChannel::Close() {
    KzMidiPortManager* ports = Ports();
    if (ports != nullptr && portOpen_) {
        ports->ClosePort(port_);
    }
    // The flag is cleared even when no port manager exists, so a later Open calls OpenPort again.
    portOpen_ = false;
    return true;
}

bool KzMidiChannel::SendRecord(KzMidiPortManager* ports) {
    // The gone and closing checks and the send all happen under the device lock; if the lock
    // cannot be taken, nothing is sent.
    if (!ports->LockDevice()) {
        return false;
    }
    bool sent = false;
    if (!DeviceGone() && !closing.load()) {
        sent = ports->SendToDevice(&record_, port_);
    }
    ports->UnlockDevice();
    return sent;
}

bool KzMidiChannel::Write(const std::uint8_t* data, std::uint32_t length) {
    KzMidiPortManager* ports = Ports();
    if (data == nullptr || ports == nullptr || !started.load() || closing.load()) {
        return false;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        // Feed returns true only when record_ holds a complete message; that message is sent and
        // cleared before the next byte is parsed.
        if (!parser_.Feed(data[i])) {
            continue;
        }
        const bool sent = SendRecord(ports);
        record_.Clear();
        if (!sent) {
            return false;  // the rest of the client's bytes are dropped
        }
    }
    return true;
}

bool KzMidiChannel::OnBufferReady(std::uint8_t* buffer, std::uint32_t size) {
    KzMidiPortManager* ports = Ports();
    // The count word must fit before any message does.
    if (ports != nullptr && size > sizeof(std::uint32_t)) {
        // length goes in as the space after the count word and comes back as the bytes read; for
        // example, a 4096-byte buffer offers 4092.
        ULONG length = size - sizeof(std::uint32_t);
        if (ports->ReadPort(port_, buffer + sizeof(std::uint32_t), &length) && !closing.load()) {
            const std::uint32_t count = length;
            std::memcpy(buffer, &count, sizeof(count));
            ++reads_;
            return SignalData();
        }
        // A failed read sets abort only while the port manager is stopping; any other failure
        // leaves the worker running.
        if (ports->IsStopping()) {
            abort.store(true);
        }
    }
    // Every failure path still sets the reply event, but without signalling data.
    if (ReplyEvent() != nullptr) {
        KeSetEvent(ReplyEvent(), IO_NO_INCREMENT, FALSE);
    }
    return false;
}
