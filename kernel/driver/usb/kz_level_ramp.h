// KzLevelRamp: steps a pair of device levels towards a target through a
// 17-entry table, one indexed vendor control (operation 0x02) per step. Its
// owner (the hardware meter thread) sets `target`, and on a clip starts a
// hold, then calls Tick once per meter pass: a hold jumps to the target at
// once, keeps it for the hold, and afterwards the levels walk one entry per
// tick towards the owner's target.
//
// Steps go out under the driver-wide vendor mutex; the ramp's own spin lock
// guards only its flags and is never held while a request is on the wire.
#pragma once

#include <array>
#include <cstdint>

#include "platform/kernel/event.h"
#include "platform/kernel/spin_lock.h"
#include "platform/ntstatus.h"

class UsbLowerDevice;

struct KzLevelEntry {
    std::uint8_t control;  // wValue high byte
    std::uint8_t value;    // wIndex low byte
};

inline constexpr std::uint32_t KZ_LEVEL_ENTRIES = 17;
inline constexpr std::array<KzLevelEntry, KZ_LEVEL_ENTRIES> kKzLevelTable{{
    {0x00, 0x26},
    {0x03, 0x26},
    {0x06, 0x26},
    {0x0A, 0x26},
    {0x0F, 0x26},
    {0x15, 0x22},
    {0x1C, 0x20},
    {0x26, 0x1E},
    {0x26, 0x1D},
    {0x26, 0x1C},
    {0x26, 0x1B},
    {0x26, 0x1A},
    {0x26, 0x17},
    {0x26, 0x14},
    {0x26, 0x0F},
    {0x26, 0x0A},
    {0x26, 0x00},
}};

class KzLevelRamp {
  public:
    KzLevelRamp();
    KzLevelRamp(const KzLevelRamp&) = delete;
    KzLevelRamp& operator=(const KzLevelRamp&) = delete;

    // The device to send to (null: nothing is sent).
    void SetDevice(UsbLowerDevice* device) { device_ = device; }
    // Surprise removal: later steps fail with STATUS_DEVICE_REMOVED.
    void MarkRemoved();

    // One meter pass (see the file comment).
    void Tick();
    // Back to entry 0 with no hold; sends entry 0 under the vendor mutex.
    NTSTATUS ResetLevel();
    // Sends one indexed control: wValue = control << 8 | 0x02, wIndex = value.
    NTSTATUS SendStep(std::uint8_t control, std::uint8_t value);
    // Waits until no step is on the wire; STATUS_TIMEOUT when the time passes.
    NTSTATUS WaitIdle(ULONG milliseconds);

    std::uint32_t holdTicks = 10;
    std::uint32_t holdCount = 0;
    std::uint32_t current = 0;
    std::uint32_t target = 0;
    std::uint32_t stepDown = 1;
    std::uint32_t stepUp = 1;
    std::uint32_t threshold = 33;  // read by the owner, not by the ramp

  private:
    // Sends entry `current` under the vendor mutex.
    NTSTATUS SendCurrentEntry();

    UsbLowerDevice* device_ = nullptr;
    KSPIN_LOCK lock_ = 0;
    KEVENT rampIdle_{};
    bool removed_ = false;
};
