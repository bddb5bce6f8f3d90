// The MIDI Control Settings dialog's widgets and mapping grid.
#include "controlpanel/main/kz_midi_config_dlg.h"

#include <vector>

#include "controlpanel/draw/kz_control_grid.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_grid_adapter.h"
#include "platform/module/module.h"
#include "platform/user/controls.h"
#include "platform/user/ui_additions.h"

namespace {

struct MappingColumn {
    const WCHAR* title;
    const WCHAR* cls;
    DWORD style;
    int width;  // horizontal dialog units
    COLORREF text;
    std::uint32_t minimum;
    std::uint32_t maximum;
};

constexpr DWORD kList = 0x50210003;    // drop-down list with a vertical scroll bar
constexpr DWORD kShort = 0x50010003;   // drop-down list
constexpr DWORD kNumber = 0x50092002;  // right-aligned number with tab stop and spin
constexpr MappingColumn kColumns[KZ_MAPPING_COLUMNS] = {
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

inline constexpr int KZ_ICON_DELETE = 109;
inline constexpr int KZ_ICON_SAVE = 110;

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
    std::vector<unsigned char> bytes(KzControlGridRecordSize(KZ_MAPPING_COLUMNS), 0);
    auto* record = reinterpret_cast<KzControlGridCreateRecord*>(bytes.data());
    RECT unit{0, 0, 0, 12};
    MapDialogRect(w, &unit);
    record->rowCount = KZ_MAPPING_ROWS;
    record->columnCount = KZ_MAPPING_COLUMNS;
    record->rowHeight = static_cast<std::uint32_t>(unit.bottom);
    for (int c = 0; c < KZ_MAPPING_COLUMNS; ++c) {
        KzControlGridColumn& col = record->columns[c];
        const std::u16string_view title(kColumns[c].title);
        const std::u16string_view cls(kColumns[c].cls);
        std::copy(title.begin(), title.end(), col.header);
        std::copy(cls.begin(), cls.end(), col.className);
        RECT width{0, 0, kColumns[c].width, 0};
        MapDialogRect(w, &width);
        col.width = static_cast<std::uint32_t>(width.right);
        col.textColour = kColumns[c].text;
        col.style = kColumns[c].style;
        col.minimum = kColumns[c].minimum;
        col.maximum = kColumns[c].maximum;
    }
    RECT place{};
    GetWindowRect(GetDlgItem(w, 1021), &place);
    POINT corner{place.left, place.top};
    ScreenToClient(w, &corner);
    const int height = unit.bottom + KZ_MAPPING_ROWS * unit.bottom + 2;
    grid_ = CreateWindowExW(
        WS_EX_CONTROLPARENT, KZ_GRID_CLASS, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, corner.x,
        corner.y, place.right - place.left, height, w, nullptr, GetModuleHandleW(nullptr), record);
    if (grid_ != nullptr) {
        SetWindowLongPtrW(grid_, GWLP_ID, KZ_ID_MAPPING_GRID);
        Store().Add(new KzHWNDControlGridAdapter(grid_));
    }
    // The mapping model binds the store here once it exists.
    CenterOnOwner();
    KzDialog::OnInitDialog(result);
    *result = 0;
    return TRUE;
}
