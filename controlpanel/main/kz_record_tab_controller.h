// The Inputs & Recording page of the models that are not eight-input
// interfaces: the hardware input, the record sends it feeds, the hardware
// meter source (four models) and, on the Z5 generation, the on-board monitor
// level. Changes reach the device at once; Apply makes them the baseline and
// Cancel sends the baseline back through the widgets.
#pragma once

#include <cstdint>

#include "controlpanel/main/kz_tab_controller.h"
#include "controlpanel/widgets/kz_widget_ptr.h"

class KzStudioCatrixConfigService;

class KzRecordTabController : public KzTabController {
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
    KzStudioCatrixConfigService* Config() const;
    std::uint16_t ProductId() const;
    void ApplyVisibility();
    void RelabelSends(std::uint32_t code);
    std::uint32_t SelectedInputCode();
    void OnInputSelected();
    void OnMetersSelected();
    void OnMonitorLevelChanged();
    void RefreshSelectedInput();
    void SetLevelTooltip(float dB);
    void Modified();

    bool modellerRunning_ = false;
    bool hostRunning_ = false;
    KzWidgetPtr input_;         // 1088
    KzWidgetPtr inputLabel_;    // 1114
    KzWidgetPtr sends_;         // 1089
    KzWidgetPtr sendsLabel_;    // 1120
    KzWidgetPtr asioNote_;      // 1121
    KzWidgetPtr modellerNote_;  // 1090
    KzWidgetPtr hostNote_;      // 1122
    KzWidgetPtr meters_;        // 1091
    KzWidgetPtr metersLabel_;   // 1115
    KzWidgetPtr levelLabel_;    // 1117
    KzWidgetPtr level_;         // 1118
    WCHAR levelTip_[16] = {};
};

// Hardware meter choices: the source pair sent for an index (outside 1-4 the
// input pair), and the index of a pair read back (0xFF when none).
void KzMeterSourcePair(std::uint32_t index, std::uint8_t* left, std::uint8_t* right);
std::uint32_t KzMeterSourceIndex(std::uint8_t left, std::uint8_t right);
// The on-board monitor level slider: 100 is 0 dB, 12 dB per halving, 0 closed.
float KzMonitorLevelDb(int position);
int KzMonitorLevelPosition(float dB);
