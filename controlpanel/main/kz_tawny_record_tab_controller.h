// The Inputs & Recording page of the eight-input interfaces: the source type
// of each input, the stereo links of neighbouring inputs, the clock source,
// the source of the unit's hardware meters, a level LED per input, what the
// two extra ASIO record pairs carry, and Restore Defaults. Every setting goes
// to the driver at once as a driver message; Apply makes the controls'
// values the baseline and Cancel sends the baseline back through them.
// While the modelling or the host application runs it owns input 1, input 2
// or both (by the routing mode the driver reports) and the 1-2 stereo link:
// those controls are locked and follow what the driver holds.
#pragma once

#include <cstdint>

#include "controlpanel/main/kz_tab_controller.h"
#include "controlpanel/mixer/kz_meter_filter.h"
#include "controlpanel/widgets/kz_widget_ptr.h"

inline constexpr int KZ_TAWNY_INPUT_COUNT = 8;
inline constexpr int KZ_TAWNY_PAIR_COUNT = 4;

// The LED frame (0-15 of "MULTILED") of a held level: 0 below -80 dB, 14 at
// -0.2 dB and above, 0 for a level that is not a number. Frame 15 is the clip.
int KzLevelToLedFrame(float dB);

// Who owns inputs 1 and 2 and what rows 5 and 6 of the record-send list say,
// for a routing mode and the applications that run.
struct KzTawnyRoutingState {
    bool input1Owned;
    bool input2Owned;
    WCHAR row5[64];
    WCHAR row6[64];
};
KzTawnyRoutingState KzTawnyRouting(std::uint8_t mode, bool modellerRunning, bool hostRunning);

class KzTawnyRecordTabController : public KzTabController {
  public:
    using KzTabController::KzTabController;

    void Attach(IKzWidgetStore* pageStore) override;
    void Detach() override;
    void Poll(std::uint32_t tickCount) override;
    void ApplyOrRevert(bool apply) override;
    void OnEvent(KzEventWord, KzEventWord, KzEventWord, KzEventWord, KzEventWord) override {}
    void OnDeviceChanged() override;

  private:
    static void OnWidgetEvent(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                              void* context);
    void OnInputSourceChanged(int input);
    void OnStereoLinkChanged(int pair);
    void OnClockSourceChanged();
    void OnMeterSourceChanged();
    void RestoreDefaults();
    void RefreshRoutingState();
    void ReadFromDevice(bool remember);
    void UpdateLeds(std::uint32_t ticks);
    void ResetLed(int input);
    // Adopts the driver's type of an owned input as the remembered value.
    void FollowOwnedInput(int input, std::uint32_t bit);
    bool ApplicationRunning() const { return modellerRunning_ || hostRunning_; }
    void MarkModified(std::uint32_t bits);

    KzWidgetPtr inputs_[KZ_TAWNY_INPUT_COUNT];
    KzWidgetPtr leds_[KZ_TAWNY_INPUT_COUNT];
    KzWidgetPtr links_[KZ_TAWNY_PAIR_COUNT];
    KzWidgetPtr sends_;
    KzWidgetPtr clock_;
    KzWidgetPtr meters_;
    KzWidgetPtr note_;
    KzWidgetPtr restore_;
    KzWren_MeterFilter filters_[KZ_TAWNY_INPUT_COUNT];
    bool modellerRunning_ = false;
    bool hostRunning_ = false;
    bool input1Owned_ = false;
    bool input2Owned_ = false;
    bool syncing_ = false;
    int warmUp_ = 0;
    // What rows 5 and 6 were last written for; reset whenever the list is
    // filled anew, so the first refresh after it always writes them.
    bool rowsWritten_ = false;
    std::uint8_t rowsMode_ = 0;
    bool rowsForApplication_ = false;
};
