// KzMIDIConfigDlg: the "MIDI Control Settings" dialog that the MIDI page's
// Settings button runs modally: the preset combo, Save and Delete, and the
// mapping grid of 19 rows by 10 columns, centred on its owner.
#pragma once

#include "controlpanel/dialog/kz_dialog.h"

inline constexpr std::uint32_t KZ_DLG_MIDI_CONFIG = 129;
inline constexpr int KZ_ID_MAPPING_GRID = 101;
inline constexpr int KZ_MAPPING_ROWS = 19;
inline constexpr int KZ_MAPPING_COLUMNS = 10;

class KzMIDIConfigDlg : public KzDialog {
  public:
    KzMIDIConfigDlg(HINSTANCE module, HWND parent) : KzDialog(module, KZ_DLG_MIDI_CONFIG, parent) {}
    HWND Grid() const { return grid_; }

  protected:
    BOOL OnInitDialog(LRESULT* result) override;

  private:
    HWND grid_ = nullptr;
};
