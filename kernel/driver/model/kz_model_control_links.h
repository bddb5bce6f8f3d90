// What the model controls hand on to objects of the driver's client side: the
// client hub's connections (device messages for the maker's applications), the
// raw pipe channel's reader (a Z5's pipe bytes), the controller map (the
// eight-input models' control events) and the level meters (the engine meters
// the eight-input models display). Each is bound by its owner and may be
// absent (null): what would go to it is then dropped.
#pragma once

#include <cstdint>

class KzMidiClientHub;

// The value a device message is posted to a hub connection with.
inline constexpr std::uint32_t KZ_HUB_POST_DEVICE_MESSAGE = 3;

class KzPipeByteSink {
  public:
    // Appends to the reader's ring (dropping the oldest bytes when full) and
    // sets its data event when a byte was added.
    virtual void DeliverPipeBytes(const std::uint8_t* bytes, std::uint32_t length) = 0;

  protected:
    ~KzPipeByteSink() = default;
};

class KzControlMapLink {
  public:
    virtual void ButtonEvent(std::uint32_t button, std::uint32_t state) = 0;
    virtual void AnalogEvent(std::uint32_t control, std::uint32_t value) = 0;
    // Sends the map's pending outputs through the controller-event reader.
    virtual void FlushControls() = 0;

  protected:
    ~KzControlMapLink() = default;
};

class KzEngineMeterLink {
  public:
    // Selects the tone engine's two displayed meter sources.
    virtual void SelectEngineMeters(std::uint32_t a, std::uint32_t b) = 0;

  protected:
    ~KzEngineMeterLink() = default;
};

struct KzModelControlLinks {
    KzMidiClientHub* hub = nullptr;
    KzPipeByteSink* pipe = nullptr;
    KzControlMapLink* controlMap = nullptr;
    KzEngineMeterLink* meters = nullptr;
};
