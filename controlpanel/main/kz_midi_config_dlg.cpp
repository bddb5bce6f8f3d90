// The MIDI Control Settings dialog's widgets and mapping grid.
#include "controlpanel/main/kz_midi_config_dlg.h"

#include "controlpanel/draw/kz_control_grid.h"
#include "controlpanel/resources/kz_applet_resources.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_grid_adapter.h"
#include "platform/user/controls.h"
#include "platform/user/ui_additions.h"

namespace {

constexpr DWORD kList = 0x50210003;    // drop-down list with a vertical scroll bar
constexpr DWORD kShort = 0x50010003;   // drop-down list
constexpr DWORD kNumber = 0x50092002;  // right-aligned number with tab stop and spin
constexpr KzGridColumnSpec kColumns[KZ_MAPPING_COLUMNS] = {
    {u"Switch/Controller", u"STATIC", 0x50000000, 70, 0x00FF0000, 0, 0},
    {u"Orbly Control", u"COMBOBOX", kList, 90, 0, 0, 0},
    {u"To MIDI Out", u"COMBOBOX", kShort, 70, 0, 0, 0},
    {u"MIDI CC/Action", u"COMBOBOX", kList, 100, 0, 0, 0},
    {u"Channel", u"EDIT", kNumber, 30, 0, 1, 16},
    {u"Switch Mode", u"COMBOBOX", kShort, 55, 0, 0, 0},
    {u"CC", u"EDIT", kNumber, 30, 0, 0, 127},
    {u"Val", u"EDIT", kNumber, 30, 0, 0, 127},
    {u"CC", u"EDIT", kNumber, 30, 0, 0, 127},
    {u"Val", u"EDIT", kNumber, 30, 0, 0, 127},
};

}  // namespace

BOOL KzMIDIConfigDlg::OnInitDialog(LRESULT* result) {
    HWND w = Window();
    Store().Add(new KzHWNDCtrlAdapter(GetDlgItem(w, 1048)));
    Store().Add(new KzHWNDComboBoxAdapter(GetDlgItem(w, 1053)));
    for (int id : {1030, 1049, 3, 1054}) {
        Store().Add(new KzHWNDCtrlAdapter(GetDlgItem(w, id)));
    }
    for (auto [button, icon] : {std::pair{1030, KZ_ICON_SAVE}, std::pair{1049, KZ_ICON_DELETE}}) {
        if (HICON image = LoadIconW(Module(), MAKEINTRESOURCEW(icon))) {
            SendMessageW(GetDlgItem(w, button), BM_SETIMAGE, 1 /* IMAGE_ICON */,
                         reinterpret_cast<LPARAM>(image));
        }
    }
    std::vector<unsigned char> record = KzMakeGridRecord(w, KZ_MAPPING_ROWS, kColumns);
    grid_ = KzCreateGridOver(w, 1021, record, KZ_ID_MAPPING_GRID);
    if (grid_ != nullptr) {
        Store().Add(new KzHWNDControlGridAdapter(grid_));
    }
    // The mapping model binds the store here once it exists.
    CenterOnOwner();
    KzDialog::OnInitDialog(result);
    *result = 0;
    return TRUE;
}
