// The adapter's MIDI objects in one place: the MIDI router, the port
// manager (the driver's one), and the link through which both reach the USB
// device. The adapter calls these at its construction, start, surprise
// removal and teardown, in the order the objects depend on each other.
#pragma once

#include "kernel/driver/midi/kz_midi_device_link.h"
#include "kernel/driver/midi/kz_midi_router.h"

class KzMidiClientHub;
class KzMidiPortManager;
class KzUsbDevice;

class KzMidiStack {
  public:
    KzMidiStack() = default;
    ~KzMidiStack() { Teardown(); }
    KzMidiStack(const KzMidiStack&) = delete;
    KzMidiStack& operator=(const KzMidiStack&) = delete;

    // With the USB device object: makes the port manager. False without memory.
    bool Create(KzUsbDevice* device);
    // After the device's own start: starts the port manager with the device.
    bool StartPortManager();
    // Initialises the router with the device's capability record and binds
    // it to the device, the hub (may be null) and the port manager.
    bool StartRouter(KzMidiClientHub* hub);
    // Surprise removal: unbinds and stops the router, then stops the port
    // manager. Later MIDI goes nowhere.
    void Stop();
    // Teardown, before the USB device goes: the router stops and the port
    // manager is destroyed.
    void Teardown();

    KzMidiRouter& Router() { return router_; }
    KzMidiPortManager* PortManager() const { return portManager_; }

  private:
    void StopRouter();

    KzMidiRouter router_;
    KzUsbMidiLink link_;
    KzMidiPortManager* portManager_ = nullptr;
};
