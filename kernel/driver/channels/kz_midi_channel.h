// KzMidiChannel: a client's MIDI connection through a private property set. The adapter makes
// two: KSPROPSETID_KzMidi on port 9 of the MIDI port manager and KSPROPSETID_KzMidi2 on port 10
// (the MIDI router queues the device's MIDI for both). Open and close open and close the port;
// every buffer hand-over delivers one queued message; a send parses the client's bytes into
// messages and writes each to the device under the device MIDI mutex.
#pragma once

#include <cstdint>

#include "kernel/driver/channels/kz_kmsg_channel.h"
#include "kernel/driver/midi/kz_midi_message.h"
#include "kernel/driver/midi/kz_midi_parser.h"

class KzUsbDevice;
class KzMidiPortManager;

inline constexpr std::uint32_t KZ_MIDI_CHANNEL_PORT = 9;
inline constexpr std::uint32_t KZ_MIDI2_CHANNEL_PORT = 10;

class KzMidiChannel final : public KzKMsgChannel {
  public:
    KzMidiChannel(KzUsbDevice* device, std::uint32_t port);
    ~KzMidiChannel() override;

    std::uint32_t Port() const { return port_; }
    std::uint32_t Reads() const { return reads_; }

    // Clears the parser; false while closing, without a port manager or once the device is gone.
    bool Start() override;
    // Opens the port; false when the port manager is missing or the port could not be opened.
    bool Open() override;
    bool Close() override;
    bool OnBufferReady(std::uint8_t* buffer, std::uint32_t size) override;
    bool Write(const std::uint8_t* data, std::uint32_t length) override;
    bool Write32(const std::uint8_t* data, std::uint32_t length) override {
        return Write(data, length);
    }
    void OnDeviceStop() {}

  private:
    static KzMidiPortManager* Ports();
    bool DeviceGone() const;
    // Sends the parsed message under the device MIDI mutex.
    bool SendRecord(KzMidiPortManager* ports);

    KzUsbDevice* const device_;
    const std::uint32_t port_;
    bool portOpen_ = false;
    KzMidiMessage record_{};
    KzMidiParser parser_;
    std::uint32_t reads_ = 0;
};
