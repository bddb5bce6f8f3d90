// The mixer strips of the Outputs & Monitoring page, one grid row each: a
// name, a mute, a gain and a pan slider, and a meter for each channel of the
// selected output pair. A hardware strip edits the device's zero-latency
// monitor matrix for one input (constant-power pan, 71 = 0 dB); an
// application strip edits the second monitor mix fed by the tone engine for
// one processed channel pair (balance pan, 100 = 0 dB). A strip keeps its
// values per output pair, writes each user change to the driver at once, and
// remembers them on Apply so Cancel can put them back.
#pragma once

#include <array>
#include <cstdint>

#include "controlpanel/mixer/kz_strip_meter.h"
#include "controlpanel/widgets/kz_widget.h"

// What a strip reports each user change to (the monitor page).
class KzStripOwner {
  public:
    virtual void OnStripChanged() = 0;

  protected:
    ~KzStripOwner() = default;
};

inline constexpr std::uint32_t KZ_STRIP_MAX_PAIRS = 4;

struct KzStripValues {
    std::int32_t mute = 0;
    std::int32_t gain = 0;
    std::int32_t pan = 0;
    bool operator==(const KzStripValues&) const = default;
};

// What both strips share: the row's widgets, the per-pair values and the
// echo guard for programmatic changes.
class KzMonitorStripRow {
  public:
    // Ignored unless `pair` is below the pair count; tooltips are kept.
    void SelectOutputPair(std::uint32_t pair);
    // false: remember the current values; true: put the remembered ones back
    // through the widgets, so each change is written to the driver again.
    void ApplyOrRevert(bool revert);
    bool IsModified() const { return modified_ != 0; }
    std::uint32_t SelectedPair() const { return selected_; }
    const KzStripValues& Current(std::uint32_t pair) const { return current_[pair]; }
    KzStripMeter& LeftMeter() { return left_; }
    KzStripMeter& RightMeter() { return right_; }

  protected:
    KzMonitorStripRow(KzStripOwner* owner, IKzWidget* grid, int row, std::uint32_t pairCount);
    // Removes the row's callbacks, so a cell never calls a strip that is gone.
    ~KzMonitorStripRow();
    KzMonitorStripRow(const KzMonitorStripRow&) = delete;
    KzMonitorStripRow& operator=(const KzMonitorStripRow&) = delete;

    void Install(KzWidgetCallback callback);
    void ShowSelected();
    void SetGainTooltip(float dB);
    void SetPanTooltip(std::int32_t pan);
    // Stores the read values of a pair; true when any differed.
    bool Store(std::uint32_t pair, const KzStripValues& read, bool snapshot);
    // Shows the selected pair's values and tooltips without writing them.
    void EndRefresh(bool snapshot, bool changed, float gainDb);
    void Changed();
    // A muted strip meters nothing: true when it was muted and the meters emptied.
    bool ResetMetersWhenMuted();

    KzStripOwner* owner_;
    std::uint8_t modified_ = 0;
    std::uint32_t selected_ = 0;
    std::uint32_t pairCount_;
    IKzWidget* name_ = nullptr;
    IKzWidget* mute_ = nullptr;
    IKzWidget* gain_ = nullptr;
    IKzWidget* pan_ = nullptr;
    KzStripMeter left_{500, 200};
    KzStripMeter right_{500, 200};
    std::array<KzStripValues, KZ_STRIP_MAX_PAIRS> current_{};
    std::array<KzStripValues, KZ_STRIP_MAX_PAIRS> remembered_{};
    std::int32_t busy_ = 0;
    // The tooltips keep pointers to their texts.
    WCHAR gainTip_[16] = {};
    WCHAR panTip_[16] = {};
};

class KzAppMonitorStrip : public KzMonitorStripRow {
  public:
    // `processedPair` 0 is channels 9-10, 1 is 11-12.
    KzAppMonitorStrip(KzStripOwner* owner, IKzWidget* grid, int row, std::uint32_t processedPair,
                      std::uint32_t pairCount);
    // The monitor volume of an output pair, added to every gain written to it;
    // `send` writes the strip's gains of the selected pair again.
    void SetOutputLevel(std::uint32_t pair, float dB, bool send = false);
    void Poll(std::uint32_t ticks);
    void Refresh(bool snapshot);

  private:
    static void OnWidgetEvent(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                              void* context);
    void SendGains();

    std::uint32_t processedPair_;
    std::array<float, KZ_STRIP_MAX_PAIRS> outputLevel_{};
};

class KzHwMonitorStrip : public KzMonitorStripRow {
  public:
    // `partner`: the other strip of the input pair, or null.
    KzHwMonitorStrip(KzStripOwner* owner, IKzWidget* grid, int row, std::uint32_t input,
                     std::uint32_t pairCount, KzHwMonitorStrip* partner);
    // When linking with `apply`, the left (even) input gives its gain to the
    // right one.
    void SetLinked(bool linked, bool apply);
    void Poll(std::uint32_t ticks);
    void Refresh(bool snapshot);

  private:
    static void OnWidgetEvent(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                              void* context);
    void SendGains();
    void CopyToPartner(IKzWidget*(KzHwMonitorStrip::*cell), int value);

    std::uint32_t input_;
    KzHwMonitorStrip* partner_;
    std::uint8_t linked_ = 0;
    std::uint8_t syncing_ = 0;
};
