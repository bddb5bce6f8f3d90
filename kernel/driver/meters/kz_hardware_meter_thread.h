// KzHardwareMeterThread: shows the level meters' two selected entries on the unit itself, by the
// capability record's meter kind:
//   A  signal and clip LEDs through the level ramp (indexed vendor controls);
//   B  clip bits (vendor control 2) and two calibrated meter bytes (vendor control 6);
//   C  the VU display of the eight-input interfaces through the model control's device messages.
// At start it plays a short sweep (one update every 300 ms from -260 dB up in 40 dB steps);
// afterwards it sleeps until the level meters hand it new entries, sends one update and waits
// 40 ms, so the unit gets at most 25 updates a second whatever the buffer rate.
//
// The entries are written from the completion path under a spin lock and copied out by the
// thread; every request goes out on the thread (PASSIVE_LEVEL).
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "kernel/driver/threads/worker_thread.h"
#include "kernel/driver/usb/kz_level_ramp.h"
#include "kernel/driver/usb/ports/hardware_meter_port.h"
#include "kernel/engine/audio/peak_meter.h"

inline constexpr ULONG KZ_HW_METER_PACE_MS = 40;
inline constexpr ULONG KZ_HW_METER_SWEEP_STEP_MS = 300;
inline constexpr float KZ_HW_METER_SWEEP_STEP_DB = 40.0f;
// Updates a clip bit stays on after a clip (routines B and C).
inline constexpr std::int32_t KZ_HW_METER_CLIP_HOLD = 66;
// Where routine B's calibration lives in device memory.
inline constexpr USHORT KZ_HW_METER_CALIBRATION_ADDRESS = 0x8205;

// Routine B's four calibration bytes and the slopes derived from them.
struct KzMeterCalibration {
    std::uint8_t b0 = 128, b1 = 255, b2 = 128, b3 = 255;
    float slopeHigh1 = 3.175f, slopeHigh2 = 3.175f, slopeLow1 = 3.2f, slopeLow2 = 3.2f;
    void Derive();
};

// Routine B's meter byte for a level: 0 at -80 dB, `low` at -40 dB and `high` at 0 dB of the
// curved scale. Levels at or above 0 dB show `high`.
std::uint8_t KzMeterByte(float levelDb, std::uint8_t low, std::uint8_t high, float slopeHigh,
                         float slopeLow);
// Routine A's 16-bit level of a dB value: 10^(dB/20) limited to full scale, x 32767, truncated.
std::int16_t KzMeterLedLevel(float levelDb);

class KzHardwareMeterThread final : public KzHardwareMeterPort {
  public:
    KzHardwareMeterThread();
    ~KzHardwareMeterThread() override;

    // Keeps the parts, reads routine B's calibration, resets the entries and starts the thread
    // (sweeping). STATUS_UNSUCCESSFUL when the thread cannot be made.
    NTSTATUS Start(const KzDeviceCaps& caps, KzVendorChannel* channel, UsbLowerDevice* lower,
                   KzUsbDevice* device) override;
    void RequestStop() override;
    void Stop() override;
    void ShowSelected(const KzMeterEntry& first, const KzMeterEntry& second) override;
    void ResetLevels() override;

    // --- for tests ---------------------------------------------------------------------------
    bool Sweeping() const { return sweeping_.load(); }
    const KzMeterCalibration& Calibration() const { return calibration_; }
    const KzLevelRamp& Ramp() const { return ramp_; }
    // One output routine with these entries (what a pass sends).
    void Output(const KzMeterEntry& first, const KzMeterEntry& second);

  private:
    class Worker final : public KzWorkerThread {
      public:
        explicit Worker(KzHardwareMeterThread& owner) : owner_(owner) {}
        ~Worker() override { KzWorkerThread::Stop(); }
        void Run() override { owner_.Pass(); }
        void OnPause() override { owner_.OnPause(); }

      private:
        KzHardwareMeterThread& owner_;
    };

    void Pass();
    void OnPause();
    void Sleep(ULONG milliseconds);
    void TakeEntries(KzMeterEntry* first, KzMeterEntry* second);
    // The clip-hold bit of one entry (routines B and C).
    std::uint8_t ClipBit(std::int32_t* hold, const KzMeterEntry& entry);
    void RoutineA(const KzMeterEntry& first, const KzMeterEntry& second);
    void RoutineB(const KzMeterEntry& first, const KzMeterEntry& second);
    void RoutineC(const KzMeterEntry& first, const KzMeterEntry& second);

    Worker worker_{*this};
    KzDeviceCaps caps_{};
    KzVendorChannel* vendor_ = nullptr;
    KzUsbDevice* device_ = nullptr;
    KSPIN_LOCK entryLock_ = 0;
    KzMeterEntry entry1_{0, KZ_METER_FLOOR_DB};
    KzMeterEntry entry2_{0, KZ_METER_FLOOR_DB};
    std::atomic<bool> sweeping_{true};
    KzLevelRamp ramp_;
    // The thread's alone.
    std::int32_t clipHold1_ = 0;
    std::int32_t clipHold2_ = 0;
    KzMeterCalibration calibration_;
};
