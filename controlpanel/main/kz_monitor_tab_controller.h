// The Outputs & Monitoring page of the eight-input interfaces: a mixer of
// eight hardware-monitor strips (one per input) and two strips for the
// tone-processed channel pairs, shown for one output pair at a time, that
// pair's monitor volume and its two output meters, icons for the input pairs
// linked as stereo, and Restore Defaults for the factory mix. Changes reach
// the device at once; Apply makes them the baseline and Cancel writes the
// baseline of what the page shows back through the widgets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "controlpanel/main/kz_tab_controller.h"
#include "controlpanel/mixer/kz_monitor_strips.h"
#include "controlpanel/mixer/kz_strip_meter.h"
#include "controlpanel/widgets/kz_widget_ptr.h"

inline constexpr std::uint32_t KZ_MONITOR_OUTPUT_PAIRS = 4;

class KzMonitorTabController : public KzTabController, public KzStripOwner {
  public:
    KzMonitorTabController(KzMainDlgController* owner, std::uint32_t dialogId);
    ~KzMonitorTabController() override;

    void Attach(IKzWidgetStore* pageStore) override;
    void Detach() override;
    void Poll(std::uint32_t tickCount) override;
    void ApplyOrRevert(bool apply) override;
    void OnEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord c,
                 KzEventWord d) override;
    void OnDeviceChanged() override;
    void OnStripChanged() override;

  private:
    static void OnWidgetEvent(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                              void* context);
    void DeleteStrips();
    void BuildStrips(std::uint16_t productId);
    void SelectOutputPair();
    void OnVolumeChanged();
    void RestoreDefaults();
    void SetMeterHeadings(std::uint32_t pair);
    void SetStereoPair(std::uint32_t pair, bool linked, bool apply);
    void SetVolumeTooltip(float dB);
    // Hands the monitor volume of an output pair to every application strip.
    void SetAppOutputLevel(float dB, std::uint32_t pair, bool send);
    void PollMeter(KzStripMeter& meter, std::uint32_t channel, std::uint32_t ticks);

    std::array<std::unique_ptr<KzHwMonitorStrip>, 8> hwStrips_;
    std::array<std::unique_ptr<KzAppMonitorStrip>, 2> appStrips_;
    std::uint32_t hwCount_ = 0;
    std::uint32_t appCount_ = 0;
    std::uint32_t pairCount_ = 0;
    std::uint32_t selected_ = 0;
    std::uint16_t productId_ = 0;
    KzWidgetPtr selector_;                  // 1077
    KzWidgetPtr grid_;                      // 1078
    KzWidgetPtr volume_;                    // 1095
    KzWidgetPtr restore_;                   // 1113
    KzWidgetPtr legendIcon_;                // 1111
    KzWidgetPtr legendText_;                // 1112
    std::array<KzWidgetPtr, 4> pairIcons_;  // 1107..1110
    std::array<std::uint8_t, 4> pairLinked_{};
    KzStripMeter leftMeter_{500, 200};
    KzStripMeter rightMeter_{500, 200};
    std::uint32_t warmUp_ = 0;
    std::array<std::int32_t, KZ_MONITOR_OUTPUT_PAIRS> currentVolume_{};
    std::array<std::int32_t, KZ_MONITOR_OUTPUT_PAIRS> rememberedVolume_{};
    // The slider's tooltip keeps a pointer to its text.
    WCHAR volumeTip_[16] = {};
};

// The monitor volume slider: position 100 is 0 dB, 12 dB per halving, 0 is
// -100 dB; back to the nearest position (a value that is not a number gives 0).
float VolumePositionToDb(std::int32_t position);
std::int32_t VolumeDbToPosition(float dB);
