// What the MIDI router asks of the client hub: the connections of the
// programs that receive MIDI, and posting a message to one of them. The hub
// itself comes with the client interface; until then the router has none
// bound and MIDI for the clients goes nowhere.
#pragma once

#include <cstdint>

// The programs that receive MIDI from the device, by client id.
inline constexpr std::uint32_t KZ_CLIENTID_ORBLY = 0x7D010005;
inline constexpr std::uint32_t KZ_CLIENTID_TRELLUP = 0x7D010006;
inline constexpr std::uint32_t KZ_CLIENTID_CONTROL_PANEL = 0x7D010008;

// The value of a posted message that carries MIDI bytes.
inline constexpr std::uint32_t KZ_HUB_POST_MIDI = 1;

class KzMidiClientHub {
  public:
    // The connection of the client id that registered for notifications, or null.
    virtual void* FindRegisteredClient(std::uint32_t clientId) = 0;
    // Posts a message to a connection; false when it was not taken.
    virtual bool PostMessage(void* connection, std::uint32_t value, const std::uint8_t* data,
                             std::uint32_t length) = 0;

  protected:
    ~KzMidiClientHub() = default;
};
