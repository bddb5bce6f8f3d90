// What the MIDI router asks of the client hub: the connections of the
// programs that receive MIDI, and posting a message to one of them. The hub
// itself comes with the client interface; until then the router has none
// bound and MIDI for the clients goes nowhere.
#pragma once

#include <cstdint>

#include "shared/kz_client_ids.h"

// The value of a posted message that carries MIDI bytes.
inline constexpr std::uint32_t KZ_HUB_POST_MIDI = 1;

class KzMidiClientHub {
  public:
    // The connection of the client id that registered for notifications, or null.
    virtual void* FindRegisteredClient(KzClientId clientId) = 0;
    // Posts a message to a connection; false when it was not taken.
    virtual bool PostMessage(void* connection, std::uint32_t value, const std::uint8_t* data,
                             std::uint32_t length) = 0;

  protected:
    ~KzMidiClientHub() = default;
};
