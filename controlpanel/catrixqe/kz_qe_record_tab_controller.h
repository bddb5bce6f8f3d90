// The Inputs & Recording page of the CatrixQe-family units: the routing mode
// (what the unit sends to the computer, and whether it re-amps the
// computer's playback), its picture and record-send row, the unit's monitor
// level and the clip lamp. The unit keeps these settings itself: they are
// read by system-exclusive queries when the device changes and sent as set
// messages at once when changed (KzQeMIDIQuery). A unit that does not answer
// shows the communication notice and leaves the controls disabled.
#pragma once

#include <cstdint>

#include "controlpanel/catrixqe/kz_clip_led.h"
#include "controlpanel/main/kz_tab_controller.h"
#include "controlpanel/widgets/kz_widget_ptr.h"

inline constexpr int KZ_ID_QE_ROUTING = 1038;
inline constexpr int KZ_ID_QE_PICTURE = 1037;
inline constexpr int KZ_ID_QE_SENDS = 1008;
inline constexpr int KZ_ID_QE_MONITOR_LEVEL = 1093;
inline constexpr int KZ_ID_QE_CLIP = 1094;
inline constexpr int KZ_ID_QE_NOTICE = 1108;

// One routing mode: the combo text, its picture, the record-send row and the re-amp flag.
struct KzQeRoutingMode {
    const char16_t* text;
    const char16_t* picture;
    const char* send;
    bool reamp;
};
// Modes 0-3; any other value reads as mode 0.
const KzQeRoutingMode& KzQeRouting(std::int32_t mode);

class KzQeRecordTabController : public KzTabController {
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
    // On the MIDI listener thread: only triggers the lamp.
    static void OnClipNotice(void* context);
    void OnRoutingChanged();
    void OnMonitorLevelChanged();
    void ShowPicture(std::int32_t mode);
    void ShowRecordSends(std::int32_t mode);
    void Modified();

    KzWidgetPtr routing_;  // 1038
    KzWidgetPtr picture_;  // 1037
    KzWidgetPtr sends_;    // 1008
    KzWidgetPtr level_;    // 1093
    KzWidgetPtr notice_;   // 1108
    KzClipLed clip_;       // 1094
};
