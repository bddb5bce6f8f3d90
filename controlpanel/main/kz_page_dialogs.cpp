// The page dialogs: the widgets each page's OnInitDialog makes, the driver
// page's Sound Control Panel button and the CatrixQe page's error colour.
#include "controlpanel/main/kz_page_dialogs.h"

#include <string>

#include "controlpanel/draw/kz_control_grid.h"
#include "controlpanel/draw/kz_meter_class.h"
#include "controlpanel/main/kz_device_models.h"
#include "controlpanel/main/kz_midi_config_dlg.h"
#include "controlpanel/widgets/kz_basic_adapters.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_grid_adapter.h"
#include "controlpanel/widgets/kz_level_adapters.h"
#include "controlpanel/widgets/kz_picture_adapters.h"
#include "platform/files/files.h"
#include "platform/module/module.h"
#include "platform/process/create_process.h"
#include "platform/user/controls.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/system_info.h"

namespace {

// Set through KzSetPicturesAvailable; read when a page's OnInitDialog runs, so it must be set
// before the page dialogs are created.
bool g_pictures = false;

inline constexpr UINT TBM_SETTICFREQ = WM_USER + 20;
// String resources for the message box shown when the Sound Control Panel cannot be started.
inline constexpr UINT KZ_STRING_APPLET_NAME = 101;
inline constexpr UINT KZ_STRING_NO_SOUND_PANEL = 108;

// A page's widgets are made by helpers that take the control by id.
class KzPageDialog : public KzDialog {
  public:
    using KzDialog::KzDialog;

  protected:
    // Each helper wraps the control with the given id in an adapter of its kind and adds it to the
    // page's widget store.
    HWND Item(int id) const { return GetDlgItem(Window(), id); }
    void Plain(int id) { Store().Add(new KzHWNDCtrlAdapter(Item(id))); }
    void Combo(int id) { Store().Add(new KzHWNDComboBoxAdapter(Item(id))); }
    void Toggle(int id) { Store().Add(new KzHWNDToggleAdapter(Item(id))); }
    void List(int id) { Store().Add(new KzHWNDListViewAdapter(Item(id))); }
    void Edit(int id) { Store().Add(new KzHWNDEditBoxAdapter(Item(id))); }
    // The tooltip flag passed to the adapter: absolute placement for sliders, centred for meters.
    void Slider(int id) { Store().Add(new KzHWNDSliderAdapter(Item(id), TTF_ABSOLUTE)); }
    void Meter(int id) { Store().Add(new KzHWNDMeterAdapter(Item(id), TTF_CENTERTIP)); }
    void Led(int id) { Store().Add(new KzHWNDStaticLEDAdapter(Item(id))); }
    // With a name, the picture is cut into rows × 1 frames; without one, the adapter gets no
    // frames.
    void Picture(int id, bool ownSize, const WCHAR* name = nullptr, int rows = 1) {
        auto* picture = new KzHWNDStaticPNGAdapter(Item(id), ownSize);
        if (name != nullptr) {
            picture->SetFrames(name, rows, 1);
        }
        Store().Add(picture);
    }
    // "REDLED" in two rows with GDI+, else a drawn LED.
    void ClipLamp(int id) {
        if (g_pictures) {
            Picture(id, false, u"REDLED", 2);
        } else {
            Led(id);
        }
    }
    // MAKELPARAM truncates both limits to 16 bits, so the range must lie within 0..65535;
    // 0..32767, for example, fits.
    void Trackbar(int id, int minimum, int maximum, bool redraw, int page, int line) {
        HWND bar = Item(id);
        SendMessageW(bar, TBM_SETRANGE, redraw ? TRUE : FALSE,
                     MAKELPARAM(static_cast<WORD>(minimum), static_cast<WORD>(maximum)));
        SendMessageW(bar, TBM_SETPAGESIZE, 0, page);
        SendMessageW(bar, TBM_SETLINESIZE, 0, line);
    }
    // Adds the bits to the control's current style without clearing any.
    void AddStyle(int id, DWORD bits) {
        HWND w = Item(id);
        SetWindowLongPtrW(w, GWL_STYLE, GetWindowLongPtrW(w, GWL_STYLE) | bits);
    }
    void ShowItem(int id, bool show) { ShowWindow(Item(id), show ? SW_SHOW : SW_HIDE); }
};

// Windows Vista and later report major version 6 or more on the NT platform; a failed call counts
// as older.
bool WindowsSixOrLater() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           version.dwMajorVersion >= 6;
}

class KzDriverTabDlg : public KzPageDialog {
  public:
    KzDriverTabDlg(HINSTANCE module, HWND main) : KzPageDialog(module, KZ_PAGE_DRIVER, main) {}

  protected:
    // On version 6 or later the legacy controls are hidden and get no widgets, and 1065 and the
    // Sound Control Panel button 1062 are shown; older systems get widgets for 1043, 1001 and 1004
    // instead.
    BOOL OnInitDialog(LRESULT* result) override {
        Plain(1032);
        Plain(1047);
        if (WindowsSixOrLater()) {
            for (int id : {1064, 1043, 1063, 1001, 1004}) {
                ShowItem(id, false);
            }
            ShowItem(1065, true);
            ShowItem(1062, true);
        } else {
            Combo(1043);
            Combo(1001);
            Toggle(1004);
        }
        Plain(1033);
        Combo(1042);
        Combo(1006);
        ClipLamp(1034);
        if (g_pictures) {
            Picture(1035, false);
        }
        Plain(1119);
        // The trackbar's range, page and line sizes are set, here 1 to 6 in steps of 1, before the
        // slider adapter wraps it.
        Trackbar(1003, 1, 6, false, 1, 1);
        AddStyle(1003, KZ_TRACKBAR_END_ONLY | TBS_DOWNISLEFT);
        Slider(1003);
        Plain(1040);
        return KzPageDialog::OnInitDialog(result);
    }

    BOOL OnCommand(UINT id, UINT code, HWND control, LRESULT* result) override {
        // The click opens the Sound Control Panel; the base handler still sees the command
        // afterwards.
        if (id == 1062 && code == BN_CLICKED) {
            OpenSoundControlPanel();
        }
        return KzPageDialog::OnCommand(id, code, control, result);
    }

  private:
    // The system's Control Panel, started by its full path so that no
    // program of the current folder or the search path stands in for it.
    void OpenSoundControlPanel() {
        // GetWindowsDirectoryW returns 0 on failure and a length of MAX_PATH or more when the
        // buffer is too small; either case falls back to C:\Windows.
        WCHAR folder[MAX_PATH] = {};
        const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
        std::u16string program =
            length > 0 && length < MAX_PATH ? std::u16string(folder) : u"C:\\Windows";
        program += u"\\System32\\control.exe";
        std::u16string commandLine =
            u"\"" + program + u"\" /name Microsoft.AudioDevicesAndSoundThemes";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into its command-line buffer, hence the non-const data() of a
        // local string.
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &process)) {
            // The new process is not waited on; both handles are closed at once.
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return;
        }
        // LoadStringW truncates to the buffer size, 255 characters for the text and 32 for the
        // caption.
        WCHAR text[256] = {};
        WCHAR caption[33] = {};
        LoadStringW(Module(), KZ_STRING_NO_SOUND_PANEL, text, 256);
        LoadStringW(Module(), KZ_STRING_APPLET_NAME, caption, 33);
        MessageBoxW(Window(), text, caption, MB_ICONHAND);
    }
};

class KzRecordTabDlg : public KzPageDialog {
  public:
    KzRecordTabDlg(HINSTANCE module, HWND main) : KzPageDialog(module, KZ_PAGE_RECORD, main) {}

  protected:
    BOOL OnInitDialog(LRESULT* result) override {
        List(1089);
        Combo(1088);
        Combo(1091);
        for (int id : {1114, 1115, 1090, 1120, 1121, 1122}) {
            Plain(id);
        }
        // Range 0 to 100 with page and line steps of 10 and a tick every 10.
        Trackbar(1118, 0, 100, false, 10, 10);
        SendMessageW(Item(1118), TBM_SETTICFREQ, 10, 0);
        AddStyle(1118, TBS_DOWNISLEFT);
        Slider(1118);
        Plain(1117);
        return KzPageDialog::OnInitDialog(result);
    }
};

class KzQeRecordTabDlg : public KzPageDialog {
  public:
    KzQeRecordTabDlg(HINSTANCE module, HWND main) : KzPageDialog(module, KZ_PAGE_QE_RECORD, main) {}

  protected:
    BOOL OnInitDialog(LRESULT* result) override {
        List(1008);
        Combo(1038);
        // Range 0 to 32767 stepped and ticked every 1024, giving 32 divisions.
        Trackbar(1093, 0, 32767, false, 1024, 1024);
        SendMessageW(Item(1093), TBM_SETTICFREQ, 1024, 0);
        AddStyle(1093, TBS_DOWNISLEFT);
        Slider(1093);
        Plain(1108);
        if (g_pictures) {
            Picture(1037, false);
        }
        ClipLamp(1094);
        return KzPageDialog::OnInitDialog(result);
    }

    // The base handler still runs first for the static control 1108; its result is then replaced
    // by the button-face system brush.
    BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        if (message == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lParam) == Item(1108)) {
            // The communication error reads in red; the dialog's background stays.
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 0, 0));
            KzPageDialog::OnMessage(message, wParam, lParam, result);
            *result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            return TRUE;
        }
        return KzPageDialog::OnMessage(message, wParam, lParam, result);
    }
};

class KzTawnyRecordTabDlg : public KzPageDialog {
  public:
    KzTawnyRecordTabDlg(HINSTANCE module, HWND main)
        : KzPageDialog(module, KZ_PAGE_TAWNY_RECORD, main) {}

  protected:
    BOOL OnInitDialog(LRESULT* result) override {
        // The record sends: the channel pair and what it carries (25 and 128 dialog units).
        RECT widths{25, 0, 128, 0};  // left and right are both horizontal
        // MapDialogRect scales the dialog units to pixels; only left and right are used, as the
        // widths of columns 0 and 1.
        MapDialogRect(Window(), &widths);
        for (int column : {0, 1}) {
            LVCOLUMNW c{};
            c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
            c.fmt = LVCFMT_LEFT;
            c.cx = column == 0 ? widths.left : widths.right;
            c.iSubItem = column;
            // The columns are inserted before List wraps the view.
            SendMessageW(Item(1092), LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                         reinterpret_cast<LPARAM>(&c));
        }
        List(1092);
        for (int id : {1072, 1071, 1076, 1075, 1085, 1084, 1088, 1087}) {
            Combo(id);
        }
        Plain(1113);
        for (int id : {1073, 1077, 1086, 1089}) {
            Toggle(id);
        }
        Combo(1066);
        Combo(1067);
        Plain(1039);
        if (g_pictures) {
            // Each of these pictures is cut into 16 frames of the MULTILED image.
            for (int id : {1107, 1095, 1096, 1097, 1098, 1099, 1100, 1101}) {
                Picture(id, true, u"MULTILED", 16);
            }
        }
        return KzPageDialog::OnInitDialog(result);
    }
};

// The monitor page's strip grid: ten rows of source, mute, volume, pan and two meters.
constexpr KzGridColumnSpec kStripColumns[] = {
    {u"Source", u"Static", 0x50000000, 58},
    {u"Mute", u"Button", 0x50010003, 20},
    {u"Volume", TRACKBAR_CLASSW, 0x50010500, 55, 0, 0, 100},
    {u"Pan", TRACKBAR_CLASSW, 0x50010500, 45},
    {u"Meter L", KZ_METER_CLASS, 0x50000000, 66},
    {u"Meter R", KZ_METER_CLASS, 0x50000000, 66},
};

class KzMonitorTabDlg : public KzPageDialog {
  public:
    KzMonitorTabDlg(HINSTANCE module, HWND main) : KzPageDialog(module, KZ_PAGE_MONITOR, main) {}

  protected:
    BOOL OnInitDialog(LRESULT* result) override {
        // A ten-row grid record built from kStripColumns makes the grid at control 1078. When no
        // grid comes back, no grid widget is added and the cell setup is skipped.
        std::vector<unsigned char> record = KzMakeGridRecord(Window(), 10, kStripColumns);
        HWND grid = KzCreateGridOver(Window(), 1078, record, 1078);
        if (grid != nullptr) {
            Store().Add(new KzHWNDControlGridAdapter(grid));
            for (int r = 0; r < 10; ++r) {
                // Packs the row into the low word and the column into the high word of
                // KZGRID_GETCELL.
                auto cell = [&](int c) {
                    return reinterpret_cast<HWND>(
                        SendMessageW(grid, KZGRID_GETCELL,
                                     MAKEWPARAM(static_cast<WORD>(r), static_cast<WORD>(c)), 0));
                };
                SendMessageW(cell(2), TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
                SendMessageW(cell(2), TBM_SETPAGESIZE, 0, 10);
                SendMessageW(cell(2), TBM_SETLINESIZE, 0, 1);
                if (r < 8) {
                    SendMessageW(cell(2), TBM_SETTIC, 0, 71);
                }
                // Pan cells span 0 to 40 with the centre tick at 20.
                SendMessageW(cell(3), TBM_SETRANGE, TRUE, MAKELPARAM(0, 40));
                SendMessageW(cell(3), TBM_SETPAGESIZE, 0, 10);
                SendMessageW(cell(3), TBM_SETLINESIZE, 0, 1);
                SendMessageW(cell(3), TBM_SETTIC, 0, 20);
                for (int c : {4, 5}) {
                    // Grid meters and page meters share the range 0 to 32 and the thresholds 23
                    // and 33.
                    SendMessageW(cell(c), KZMETER_SETRANGE, MAKEWPARAM(0, 32), 0);
                    SendMessageW(cell(c), KZMETER_SETTHRESHOLDS, MAKEWPARAM(23, 33), 0);
                }
            }
        }
        for (auto [meter, lamp] : {std::pair{1102, 1105}, std::pair{1103, 1106}}) {
            HWND m = Item(meter);
            SendMessageW(m, KZMETER_SETRANGE, MAKEWPARAM(0, 32), 0);
            SendMessageW(m, KZMETER_SETTHRESHOLDS, MAKEWPARAM(23, 33), 0);
            RECT ideal{};
            SendMessageW(m, KZMETER_GETIDEALRECT, 0, reinterpret_cast<LPARAM>(&ideal));
            // Each meter is resized to its ideal rectangle, one pixel wider, keeping its position.
            SetWindowPos(m, nullptr, 0, 0, ideal.right - ideal.left + 1, ideal.bottom - ideal.top,
                         SWP_NOMOVE | SWP_NOZORDER);
            RECT at{};
            GetWindowRect(m, &at);
            // The lamp is moved to one pixel right of the meter's right edge, at the meter's top,
            // converted from screen to dialog coordinates.
            POINT right{at.right + 1, at.top};
            ScreenToClient(Window(), &right);
            SetWindowPos(Item(lamp), nullptr, right.x, right.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        }
        Trackbar(1095, 0, 100, true, 10, 1);
        AddStyle(1095, TBS_DOWNISLEFT);
        Slider(1095);
        Combo(1077);
        Meter(1102);
        Meter(1103);
        Plain(1113);
        // With pictures, the clip lamps use two REDLED frames, the four pair icons LOCK2 and the
        // legend LOCK; otherwise only the two lamps get widgets, as drawn LEDs.
        if (g_pictures) {
            Picture(1105, false, u"REDLED", 2);
            Picture(1106, false, u"REDLED", 2);
            for (int id : {1107, 1108, 1109, 1110}) {
                Picture(id, true, u"LOCK2");
            }
            Picture(1111, true, u"LOCK");
        } else {
            Led(1105);
            Led(1106);
        }
        Plain(1112);
        return KzPageDialog::OnInitDialog(result);
    }
};

class KzMIDITabDlg : public KzPageDialog {
  public:
    KzMIDITabDlg(HINSTANCE module, HWND main) : KzPageDialog(module, KZ_PAGE_MIDI, main) {}

  protected:
    BOOL OnInitDialog(LRESULT* result) override {
        for (int id : {1096, 1056, 1057}) {
            Plain(id);
        }
        Combo(1029);
        for (int id : {1052, 1058, 1059}) {
            Plain(id);
        }
        // The up-down's buddy is the channel box (the template's auto buddy).
        SendMessageW(Item(1051), UDM_SETBUDDY, reinterpret_cast<WPARAM>(Item(1050)), 0);
        // UDM_SETRANGE takes the upper limit in the low word and the lower in the high word, so
        // the channel runs from 1 to 16 with up increasing.
        SendMessageW(Item(1051), UDM_SETRANGE, 0, MAKELPARAM(16, 1));
        Edit(1050);
        for (int id : {1060, 1031, 1061}) {
            Plain(id);
        }
        // The base initialisation runs, but its result is discarded and replaced with 0.
        KzPageDialog::OnInitDialog(result);
        *result = 0;
        return TRUE;
    }

    // The Settings button runs the settings dialog first, so the button's
    // widget callback comes after it closed.
    BOOL OnCommand(UINT id, UINT code, HWND control, LRESULT* result) override {
        if (id == 1052 && code == BN_CLICKED) {
            // The settings dialog lives only for this call and is owned by the page's window.
            KzMIDIConfigDlg settings(Module(), Window());
            settings.DoModal();
        }
        return KzPageDialog::OnCommand(id, code, control, result);
    }
};

}  // namespace

void KzSetPicturesAvailable(bool available) {
    g_pictures = available;
}

bool KzPicturesAvailable() {
    return g_pictures;
}

// Unknown page ids give no dialog.
std::unique_ptr<KzDialog> KzCreatePageDialog(std::uint32_t pageId, HINSTANCE module, HWND main) {
    switch (pageId) {
        case KZ_PAGE_DRIVER:
            return std::make_unique<KzDriverTabDlg>(module, main);
        case KZ_PAGE_RECORD:
            return std::make_unique<KzRecordTabDlg>(module, main);
        case KZ_PAGE_QE_RECORD:
            return std::make_unique<KzQeRecordTabDlg>(module, main);
        case KZ_PAGE_TAWNY_RECORD:
            return std::make_unique<KzTawnyRecordTabDlg>(module, main);
        case KZ_PAGE_MONITOR:
            return std::make_unique<KzMonitorTabDlg>(module, main);
        case KZ_PAGE_MIDI:
            return std::make_unique<KzMIDITabDlg>(module, main);
        default:
            return nullptr;
    }
}
