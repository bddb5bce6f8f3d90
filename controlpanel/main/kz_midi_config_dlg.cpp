// The MIDI Control Settings dialog's widgets and mapping grid.
#include "controlpanel/main/kz_midi_config_dlg.h"

#include <string_view>

#include "controlpanel/draw/kz_control_grid.h"
#include "controlpanel/main/kz_current_device.h"
#include "controlpanel/resources/kz_applet_resources.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_grid_adapter.h"
#include "devmgr/control/kz_service_ids.h"
#include "devmgr/services/kz_command_services.h"
#include "platform/user/common_controls.h"
#include "platform/user/controls.h"
#include "platform/user/dialogs.h"
#include "platform/user/ui_additions.h"
#include "platform/win32/debug_output.h"

namespace {

constexpr DWORD kList = 0x50210003;    // drop-down list with a vertical scroll bar
constexpr DWORD kShort = 0x50010003;   // drop-down list
constexpr DWORD kNumber = 0x50092002;  // right-aligned number with tab stop and spin
// One spec per grid column, in column order, passed whole to KzMakeGridRecord. Only the edit
// columns carry non-zero trailing values: 1 and 16 for Channel, and 0 and 127 for each CC and Val.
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

// Used only by the delete confirmation box in OnCommand.
inline constexpr UINT KZ_MB_ICONQUESTION = 0x00000020;

// Maps the model's error codes to message text. Any other code gives "Unknown error.".
const WCHAR* ErrorText(int error) {
    switch (error) {
        case KZ_MIDI_ERROR_LOAD:
            return u"Error loading preset file.";
        case KZ_MIDI_ERROR_SAVE:
            return u"Error saving preset file.";
        case KZ_MIDI_ERROR_DELETE:
            return u"Error deleting preset file.";
        default:
            return u"Unknown error.";
    }
}

}  // namespace

BOOL KzMIDIConfigDlg::OnInitDialog(LRESULT* result) {
    HWND w = Window();
    // Adapters go into the store in a fixed order: 1048, the combo 1053, then 1030, 1049, 3 and
    // 1054, and the grid last if it was made. The model attaches only after all of them.
    Store().Add(new KzHWNDCtrlAdapter(GetDlgItem(w, 1048)));
    Store().Add(new KzHWNDComboBoxAdapter(GetDlgItem(w, 1053)));
    for (int id : {1030, 1049, 3, 1054}) {
        Store().Add(new KzHWNDCtrlAdapter(GetDlgItem(w, id)));
    }
    for (auto [button, icon] : {std::pair{1030, KZ_ICON_SAVE}, std::pair{1049, KZ_ICON_DELETE}}) {
        // A button whose icon fails to load keeps its default look.
        if (HICON image = LoadIconW(Module(), MAKEINTRESOURCEW(icon))) {
            SendMessageW(GetDlgItem(w, button), BM_SETIMAGE, 1 /* IMAGE_ICON */,
                         reinterpret_cast<LPARAM>(image));
        }
    }
    // Builds a template of KZ_MAPPING_ROWS rows by kColumns and creates the grid over control
    // 1021. If creation fails, no grid adapter is added and OnOK skips its Enter handling.
    std::vector<unsigned char> record = KzMakeGridRecord(w, KZ_MAPPING_ROWS, kColumns);
    grid_ = KzCreateGridOver(w, 1021, record, KZ_ID_MAPPING_GRID);
    if (grid_ != nullptr) {
        Store().Add(new KzHWNDControlGridAdapter(grid_));
    }
    // The device and KEV service are those the main controller published in AcquireServices.
    model_.SetDevice(KzAppletDevice(), static_cast<KzKEvService*>(KzAppletService(KZ_SERVICE_KEV)));
    model_.Attach(&Store());
    CenterOnOwner();
    KzDialog::OnInitDialog(result);
    *result = 0;
    return TRUE;
}

BOOL KzMIDIConfigDlg::OnCommand(UINT id, UINT code, HWND control, LRESULT* result) {
    // Cleared first, so the box below reports only an error raised by this command.
    model_.ClearError();
    WCHAR caption[64] = {};
    LoadStringW(Module(), KZ_STRING_APPLET_NAME, caption, 64);
    // The delete button asks first. Any answer but Yes swallows the command, so the base handler
    // never deletes.
    if (id == 1049 && code == BN_CLICKED &&
        MessageBoxW(Window(), u"Are you sure you want to delete this preset?", caption,
                    MB_YESNO | KZ_MB_ICONQUESTION) != IDYES) {
        return TRUE;
    }
    const BOOL handled = KzDialog::OnCommand(id, code, control, result);
    if (model_.Error() != 0) {
        MessageBoxW(Window(), ErrorText(model_.Error()), caption, MB_ICONHAND);
    }
    return handled;
}

BOOL KzMIDIConfigDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // The model's rows are deleted before the base handler sees WM_DESTROY.
    if (message == WM_DESTROY) {
        model_.DeleteRows();
    }
    return KzDialog::OnMessage(message, wParam, lParam, result);
}

BOOL KzMIDIConfigDlg::OnOK() {
    // Enter in one of the grid's number boxes moves on instead of closing.
    HWND focus = GetFocus();
    WCHAR className[16] = {};
    // Only an Edit control that is a direct child of the grid counts.
    if (focus != nullptr && grid_ != nullptr && GetParent(focus) == grid_ &&
        GetClassNameW(focus, className, 16) > 0 && std::u16string_view(className) == u"Edit") {
        // What WM_NEXTDLGCTL does for a dialog's own controls, among the grid's cells.
        for (HWND next = GetWindow(focus, GW_HWNDNEXT); next != nullptr;
             next = GetWindow(next, GW_HWNDNEXT)) {
            const auto style = static_cast<DWORD>(GetWindowLongPtrW(next, GWL_STYLE));
            if ((style & WS_VISIBLE) != 0 && (style & WS_TABSTOP) != 0 && IsWindowEnabled(next)) {
                SetFocus(next);
                break;
            }
        }
        // FALSE keeps the dialog open, and nothing is applied.
        return FALSE;
    }
    // The model applies its settings before the base class closes the dialog.
    model_.Apply();
    return KzDialog::OnOK();
}
