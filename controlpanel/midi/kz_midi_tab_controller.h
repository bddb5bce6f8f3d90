// The MIDI page: a controller-mapping preset chosen in its box goes to the
// device's event maps at once ("No Mapping" clears every control in both
// maps); the Settings button (the page dialog runs the settings dialog first)
// refreshes the preset list; Panic silences every channel; and, for the
// keyboards, the channel of the keys' notes and four velocity curves read
// from a text file. Apply keeps the preset and channel shown, Cancel puts the
// remembered ones back, and their change notifications send them again.
#pragma once

#include <cstdint>

#include "controlpanel/main/kz_tab_controller.h"
#include "controlpanel/midi/kz_mapping_record.h"
#include "controlpanel/widgets/kz_widget_ptr.h"

class KzKEvService;
class KzDirectMidiService;

class KzMIDITabController : public KzTabController {
  public:
    KzMIDITabController(KzMainDlgController* owner, std::uint32_t dialogId);

    void Attach(IKzWidgetStore* pageStore) override;
    void Detach() override;
    void Poll(std::uint32_t) override {}
    void ApplyOrRevert(bool apply) override;
    void OnEvent(KzEventWord, KzEventWord, KzEventWord, KzEventWord, KzEventWord) override {}
    void OnDeviceChanged() override;

  private:
    static void OnWidgetEvent(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                              void* context);
    // Writes the record's four entries to its map; also the preset reader's callback.
    static bool SendMappingRecord(KzMIDIMappingRecord* record, void* context);
    KzKEvService* EventMaps() const;
    KzDirectMidiService* Midi() const;
    void FillPresetList();
    // The index of the preset the device names in its preset-name entry, -1 when none.
    int FindDevicePreset();
    void ApplyPreset();
    void ClearAllControls();
    void SetNoteChannel();
    void Panic();
    void LoadVelocityCurves();
    void RefreshPresetList();
    void MarkModified();

    KzWidgetPtr mappingGroup_;   // 1056
    KzWidgetPtr mappingText_;    // 1057
    KzWidgetPtr presets_;        // 1029
    KzWidgetPtr settings_;       // 1052
    KzWidgetPtr keyboardGroup_;  // 1058
    KzWidgetPtr channelText_;    // 1059
    KzWidgetPtr channel_;        // 1050
    KzWidgetPtr panicText_;      // 1060
    KzWidgetPtr panic_;          // 1031
    KzWidgetPtr velocity_;       // 1061
};
