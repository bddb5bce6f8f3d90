// The simulated device's side of the runner's jobs: what its isochronous IN
// stream carries (a sound fed to the device's inputs) and what its OUT stream
// carried (read back from the device's sink), in the device's own wire format
// (little-endian interleaved 16- or 24-bit integers, or 32-bit floats).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/usb/sim_usb_device.h"
#include "tools/kzrun/sound_source.h"
#include "tools/kzrun/wire_words.h"

// The device's stream rate in Hz (the 39062 setting streams 39062.5 Hz).
double KzDeviceRateHz(const KzSimStreamFormat& format);

// Feeds a sound into the device's inputs: silence until armed, then the
// sound from the next frame the device sends, then silence again. Input
// channel c carries the sound's channel c (a sound with fewer channels is
// repeated over the inputs). A stream restart continues the sound where it
// stopped. The source runs on the bus's frame thread and reads the sound a
// packet at a time.
class KzDeviceFeed {
  public:
    explicit KzDeviceFeed(std::unique_ptr<KzSoundSource> sound);
    // Before Arm: the device's stream format. A sound at another rate is
    // converted to the device's rate (band-limited); Converted() says so.
    // False when the rates are too far apart to convert (the feed stays silent).
    bool Prepare(const KzSimStreamFormat& format);
    bool Converted() const;
    // The source to install with KzSimUsbDevice::SetAudioSource.
    KzSimAudioSource Source() const;
    void Arm();
    // Frames of the sound (at the device's rate) with a sample beyond full scale (above 1.0
    // in magnitude), and the sound's largest magnitude, as sent so far.
    std::uint64_t FramesOverFullScale() const;
    float Peak() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};
