// KzMIDIControlRow: one physical control's row of the MIDI Control Settings
// grid. Column 0 names the control; column 1 picks what it does in the
// modelling application (the primary event map); columns 2-9 pick the MIDI
// message it sends (the MIDI-out map): output type, message, channel, switch
// mode and, for a custom controller, the controller numbers and values of
// both toggle states. The row turns its cells into mapping records and back,
// and reads or writes its four entries of each map through the event-map
// service.
#pragma once

#include <cstdint>

#include "controlpanel/midi/kz_mapping_record.h"
#include "controlpanel/midi/kz_midi_tables.h"
#include "controlpanel/widgets/kz_widget_ptr.h"

class KzMIDIConfigModel;

inline constexpr int KZ_MAPPING_CELLS = 10;

class KzMIDIControlRow {
  public:
    KzMIDIControlRow(KzMIDIConfigModel* model, int gridRow, std::uint32_t kind, std::uint32_t index,
                     const char16_t* name);
    ~KzMIDIControlRow();
    KzMIDIControlRow(const KzMIDIControlRow&) = delete;
    KzMIDIControlRow& operator=(const KzMIDIControlRow&) = delete;

    bool Changed() const { return changed_; }
    std::uint32_t Kind() const { return kind_; }
    std::uint32_t Index() const { return index_; }

    void BuildTargetRecord(KzMIDIMappingRecord* record);
    void BuildMidiRecord(KzMIDIMappingRecord* record);
    // A record of another control or part is ignored.
    void ApplyTargetRecord(const KzMIDIMappingRecord* record);
    void ApplyMidiRecord(const KzMIDIMappingRecord* record);
    void ResetTarget();
    void ResetMidi();
    // load: the device's entries into the cells; else the cells to the device.
    void SyncWithDevice(bool load);
    void UpdateCells();
    void FillMessageList();

  private:
    static void OnCellEvent(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                            void* context);
    bool Continuous() const;
    const KzMIDIOutputType* Types() const;
    int TypeCount() const;
    // The output type chosen in column 2, or null.
    const KzMIDIOutputType* ChosenType();
    // Column 3's row of the chosen type, or null when outside its rows.
    const KzMIDIMessageTemplate* ChosenMessage();
    std::uintptr_t SelectedData(int column);
    void SelectData(int column, std::uintptr_t data);
    void SelectType(std::uint32_t typeId);
    int ColumnNumber(int column);

    KzMIDIConfigModel* model_;
    int gridRow_;
    std::uint32_t kind_;
    std::uint32_t index_;
    bool changed_ = false;
    const KzMIDIOutputType* listed_ = nullptr;  // the type whose rows column 3 lists
    KzWidgetPtr cells_[KZ_MAPPING_CELLS];
    int depth_ = 0;
};
