// KzLevelMeters: the 30-entry meter set the streaming engine reads from the tone engine on every
// meter interval, and that the meter channel and the hardware meter thread show.
//
// Read runs on the completion path (DISPATCH_LEVEL): it fills the entries from the tone engine,
// lets the meter source callback fill the gain-bank sources, wakes a waiting meter client and
// hands the two selected entries to the hardware meter thread. It takes no lock and allocates
// nothing; every entry is one 64-bit word written and read whole, so a reader on another thread
// sees whole entries, possibly of two different reads.
//
// The notification: the meter client arms it before it waits, the next Read sets the event and
// disarms it, so the client gets one meter set per hand-over, at the meter interval's pace.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/model/kz_model_control_links.h"
#include "kernel/driver/stream/stream_taps.h"
#include "kernel/engine/audio/peak_meter.h"
#include "platform/kit/kernel_event.h"

class KzHardwareMeterPort;
class KzToneEngine;

inline constexpr std::uint32_t KZ_LEVEL_METER_ENTRIES = 30;
// The answer of Read without an engine and of ForEachEntry without a callback.
inline constexpr std::uint32_t KZ_LEVEL_METERS_NO_SOURCE = 0x80000009;
inline constexpr std::uint32_t KZ_LEVEL_METERS_INVALIDARG = 0x80000002;

// Fills `entry` from meter source `source` (the gain-bank sources 6..15); false when the source
// has nothing to read.
using KzMeterSourceCallback = bool (*)(void* context, std::uint32_t source, KzMeterEntry* entry);

class KzLevelMetersBase : public KzLevelMeterPort {
  public:
    KzLevelMetersBase();
    ~KzLevelMetersBase() override = default;

    virtual std::uint32_t Read() { return KZ_LEVEL_METERS_NO_SOURCE; }
    virtual void SetEngine(KzToneEngine* engine) { (void)engine; }
    // Clears the event and its armed flag; the base also resets the entries.
    virtual void ResetNotify() { ResetEntries(); }
    virtual std::uint32_t SelectSources(std::uint32_t a, std::uint32_t b) {
        (void)a, (void)b;
        return 0;
    }
    virtual std::uint16_t GetSources() const { return 0; }
    virtual std::uint32_t ForEachEntry() { return 0; }
    virtual std::uint32_t Notify() { return 0; }
    virtual std::uint32_t ShowSelected(const KzMeterEntry& first, const KzMeterEntry& second) {
        (void)first, (void)second;
        return 0;
    }
    virtual std::uint32_t OnSourcesSelected() { return 0; }

    // Every entry {0, -300 dB}.
    void ResetEntries();
    KzMeterEntry Entry(std::uint32_t index) const;
    // Copies the 30 entries (240 bytes) to `out`.
    void CopyEntries(KzMeterEntry* out) const;

    // --- KzLevelMeterPort (the streaming engine) ---------------------------------------------
    void Reset() override { ResetEntries(); }
    void Update(std::uint32_t intervalRemainder, std::uint32_t completedSets) override;

  protected:
    void StoreEntry(std::uint32_t index, const KzMeterEntry& entry);

  private:
    std::atomic<std::uint64_t> entries_[KZ_LEVEL_METER_ENTRIES];
};

// The eight-input models' control reaches it as its engine-meter link: the VU display's sources
// 4 and 5 show the gain-bank entries 6/7 and 8/9.
class KzLevelMeters final : public KzLevelMetersBase, public KzEngineMeterLink {
  public:
    KzLevelMeters();
    ~KzLevelMeters() override;

    std::uint32_t Read() override;
    void SetEngine(KzToneEngine* engine) override { engine_.store(engine); }
    void ResetNotify() override;
    // KZ_LEVEL_METERS_INVALIDARG unless both are below 30.
    std::uint32_t SelectSources(std::uint32_t a, std::uint32_t b) override;
    // The first source in the low byte, the second in the high byte.
    std::uint16_t GetSources() const override;
    // --- KzEngineMeterLink: SelectSources, whose refusal of an index of 30 or more keeps the
    // previous pair.
    void SelectEngineMeters(std::uint32_t a, std::uint32_t b) override { SelectSources(a, b); }
    std::uint32_t ForEachEntry() override { return KZ_LEVEL_METERS_NO_SOURCE; }
    std::uint32_t Notify() override;
    std::uint32_t ShowSelected(const KzMeterEntry& first, const KzMeterEntry& second) override;

    // The gain-bank sources (set while no stream runs; null: none).
    void SetSourceCallback(KzMeterSourceCallback callback, void* context);
    // The thread that shows the selected entries on the unit (null: none).
    void SetHardwareMeter(KzHardwareMeterPort* meter) { hardware_.store(meter); }
    KzHardwareMeterPort* HardwareMeter() const { return hardware_.load(); }

    // --- the meter client's side ---------------------------------------------------------------
    // The next Read sets the event.
    void Arm() { armed_.store(true); }
    bool Armed() const { return armed_.load(); }
    KernelEvent& Event() { return event_; }

  private:
    std::atomic<KzToneEngine*> engine_{nullptr};
    std::atomic<KzHardwareMeterPort*> hardware_{nullptr};
    KzMeterSourceCallback sourceCallback_ = nullptr;
    void* sourceContext_ = nullptr;
    std::atomic<std::uint8_t> source1_{0};
    std::atomic<std::uint8_t> source2_{1};
    std::atomic<bool> armed_{false};
    KernelEvent event_{NotificationEvent, FALSE};
};
