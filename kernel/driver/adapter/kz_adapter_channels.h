// KzAdapterChannels: the kernel-message channels the adapter owns for its device and routes the
// private property sets to: KSPROPSETID_KzMidi and KSPROPSETID_KzMidi2 (MIDI on ports 9 and 10),
// KSPROPSETID_KzMeters (the level meters) and KSPROPSETID_KzOrselMidi (the raw pipe), plus the
// driver-wide debug channel of KSPROPSETID_KzDebug and session server of KSPROPSETID_KzSpFactory.
//
// Life cycle, driven by the adapter: Create with the device (construction), Start after the
// device and the MIDI port manager started, ShutdownAll at surprise removal before the MIDI
// objects stop (every client connection closes), StopDevice once the device's MIDI input has
// stopped (the pipe reader goes), Destroy at teardown.
#pragma once

#include "platform/ks/ks.h"

class KzDebugChannel;
class KzKMsgChannel;
class KzMeterChannel;
class KzMidiChannel;
class KzPipeChannel;
class KzUsbDevice;

class KzAdapterChannels {
  public:
    KzAdapterChannels() = default;
    ~KzAdapterChannels() { Destroy(); }
    KzAdapterChannels(const KzAdapterChannels&) = delete;
    KzAdapterChannels& operator=(const KzAdapterChannels&) = delete;

    // The channels of the device; one that cannot be made leaves its set unknown.
    void Create(KzUsbDevice* device);
    void Start(KzUsbDevice* device);
    void ShutdownAll(KzUsbDevice* device);
    void StopDevice();
    void Destroy();

    // The channel serving a set, or null (not one of these sets, or no object).
    KzKMsgChannel* ForSet(const GUID& set) const;

    KzMidiChannel* Midi() const { return midi_; }
    KzMidiChannel* Midi2() const { return midi2_; }
    KzMeterChannel* Meters() const { return meters_; }
    KzPipeChannel* Pipe() const { return pipe_; }

  private:
    KzMidiChannel* midi_ = nullptr;
    KzMidiChannel* midi2_ = nullptr;
    KzMeterChannel* meters_ = nullptr;
    KzPipeChannel* pipe_ = nullptr;
};
