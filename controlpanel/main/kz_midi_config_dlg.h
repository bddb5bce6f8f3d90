// KzMIDIConfigDlg: the "MIDI Control Settings" dialog that the MIDI page's
// Settings button runs modally: the preset combo, Save and Delete, and the
// mapping grid of 19 rows by 10 columns, centred on its owner. Its logic is
// the embedded KzMIDIConfigModel; the dialog asks before a preset is deleted,
// reports preset-file errors, and writes the grid to the device at OK.
#pragma once

#include "controlpanel/dialog/kz_dialog.h"
#include "controlpanel/midiconfig/kz_midi_config_model.h"

inline constexpr std::uint32_t KZ_DLG_MIDI_CONFIG = 129;
inline constexpr int KZ_ID_MAPPING_GRID = 101;
inline constexpr int KZ_MAPPING_ROWS = 19;
inline constexpr int KZ_MAPPING_COLUMNS = 10;

class KzMIDIConfigDlg : public KzDialog {
  public:
    KzMIDIConfigDlg(HINSTANCE module, HWND parent) : KzDialog(module, KZ_DLG_MIDI_CONFIG, parent) {}
    HWND Grid() const { return grid_; }
    KzMIDIConfigModel& Model() { return model_; }

  protected:
    BOOL OnInitDialog(LRESULT* result) override;
    BOOL OnCommand(UINT id, UINT code, HWND control, LRESULT* result) override;
    BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnOK() override;

  private:
    HWND grid_ = nullptr;
    KzMIDIConfigModel model_;
};
