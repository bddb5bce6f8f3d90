// The dialog templates (positions in dialog units), the string table and
// the icon of the applet.
#include "controlpanel/resources/kz_applet_resources.h"

#include <array>
#include <cstdint>
#include <vector>

#include "controlpanel/draw/kz_meter_class.h"
#include "platform/user/controls.h"
#include "platform/user/dialogs.h"

namespace {

// Short aliases keep the item tables readable: V makes an item visible and TAB puts it in the tab
// order. The static, trackbar, list view and up-down style bits below carry their Windows names.
constexpr DWORD V = WS_VISIBLE;
constexpr DWORD TAB = WS_TABSTOP;
constexpr DWORD SS_BLACKFRAME = 0x7;
constexpr DWORD SS_ETCHEDHORZ = 0x10;
constexpr DWORD SS_RIGHT = 0x2;
// This is zero, so naming it in a style adds no bit. It only records that the ticks sit on the
// default side.
constexpr DWORD TBS_BOTTOM = 0x0;
constexpr DWORD LVS_REPORT = 0x1;
constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
constexpr DWORD UDS_ALIGNRIGHT = 0x4;
constexpr DWORD UDS_AUTOBUDDY = 0x10;
constexpr DWORD UDS_SETBUDDYINT = 0x2;
constexpr DWORD UDS_ARROWKEYS = 0x20;
// Every pick-only list in the tables: a drop-down list with no edit field, visible, in the tab
// order and able to scroll.
constexpr DWORD LIST = CBS_DROPDOWNLIST | V | TAB | WS_VSCROLL;
// Pages are borderless children. DS_CONTROL lets a page act as a control inside the main dialog,
// so Tab and the dialog keys move between the page and the main dialog.
constexpr DWORD PAGE_STYLE = WS_CHILD | DS_CONTROL;

// The main dialog's items. Each entry holds the class, text, control id (-1 for labels never
// looked up), style, then x, y, width and height in dialog units. The no-devices label 1046
// overlaps the device combo, and the tests find it visible only while no device is listed. 1015 is
// the frame the device picture is drawn in. 1013 and 1014 hold the version and the serial. Buttons
// 1, 2, 3 and 4 are OK, Cancel, Apply and Revert. The tests find Revert hidden and Apply disabled
// when the dialog opens. A combo's height includes its dropped list.
const KzDialogItemTemplate kMain[] = {
    {WC_STATICW, u"&Kezmar Device:", -1, V, 7, 9, 60, 8},
    {WC_COMBOBOXW, u"", 1012, LIST, 70, 7, 180, 100},
    {WC_STATICW, u"No devices connected.", 1046, V, 70, 9, 180, 8},
    {WC_STATICW, u"", 1015, V | SS_BLACKFRAME, 262, 4, 95, 40},
    {WC_STATICW, u"Driver Version:", -1, V, 7, 27, 52, 8},
    {WC_STATICW, u"", 1013, V, 60, 27, 80, 8},
    {WC_STATICW, u"ESN:", -1, V, 150, 27, 20, 8},
    {WC_STATICW, u"", 1014, V, 172, 27, 80, 8},
    {WC_STATICW, u"", -1, V | SS_ETCHEDHORZ, 7, 46, 350, 1},
    {WC_TABCONTROLW, u"", 1002, V | TAB, 7, 50, 350, 238},
    {WC_BUTTONW, u"OK", 1, V | TAB | BS_DEFPUSHBUTTON, 190, 293, 50, 14},
    {WC_BUTTONW, u"Cancel", 2, V | TAB, 245, 293, 50, 14},
    {WC_BUTTONW, u"&Apply", 3, V | TAB, 300, 293, 50, 14},
    {WC_BUTTONW, u"Revert", 4, V | TAB, 135, 293, 50, 14},
};

// The Driver page. The note 1065 and the button 1062 have no V, so they start hidden. They lie
// over the sample-rate and bit-depth rows between y 30 and 46. On Windows 6.1 the tests see button
// 1062 shown and combo 1001 hidden, so one set takes the other's place.
const KzDialogItemTemplate kDriver[] = {
    {WC_BUTTONW, u"Driver Format", -1, V | BS_GROUPBOX, 6, 4, 332, 78},
    {WC_STATICW, u"Driver operating at:", 1047, V, 14, 16, 80, 8},
    {WC_STATICW, u"", 1032, V, 100, 16, 200, 8},
    {WC_STATICW, u"Default &Sample Rate:", 1063, V, 14, 32, 80, 8},
    {WC_COMBOBOXW, u"", 1001, LIST, 100, 30, 80, 80},
    {WC_STATICW, u"Default &Bit Depth:", 1064, V, 14, 48, 80, 8},
    {WC_COMBOBOXW, u"", 1043, LIST, 100, 46, 80, 80},
    {WC_BUTTONW, u"L&ock Format", 1004, V | TAB | BS_AUTOCHECKBOX, 200, 32, 80, 10},
    {WC_STATICW,
     u"The default sample rate and bit depth are set in the Sound Control Panel, which can be "
     u"accessed by clicking the button below.",
     1065, 0, 14, 30, 316, 16},
    {WC_BUTTONW, u"Sound &Control Panel", 1062, TAB, 14, 60, 90, 14},
    {WC_BUTTONW, u"ASIO Settings", -1, V | BS_GROUPBOX, 6, 86, 332, 140},
    {WC_STATICW, u"ASIO Client:", -1, V, 14, 98, 60, 8},
    {WC_STATICW, u"", 1033, V, 100, 98, 200, 8},
    {WC_STATICW, u"Default B&uffer Size:", -1, V, 14, 114, 80, 8},
    {WC_COMBOBOXW, u"", 1042, LIST, 100, 112, 80, 80},
    {WC_STATICW, u"Default Bit &Depth:", -1, V, 14, 130, 80, 8},
    {WC_COMBOBOXW, u"", 1006, LIST, 100, 128, 80, 80},
    {WC_STATICW, u"Sample Rate Converter", 1119, V, 200, 114, 90, 8},
    {WC_STATICW, u"", 1034, V, 292, 112, 10, 10},
    {WC_BUTTONW, u"", 1040, V | BS_GROUPBOX, 14, 146, 316, 74},
    {WC_STATICW, u"", 1035, V, 20, 156, 60, 40},
    {WC_STATICW, u"Extra Small", -1, V, 90, 196, 50, 8},
    {WC_STATICW, u"Medium", -1, V, 180, 196, 40, 8},
    {WC_STATICW, u"Extra Large", -1, V, 270, 196, 50, 8},
    {WC_STATICW, u"Bu&ffer Size:", -1, V, 90, 158, 60, 8},
    {TRACKBAR_CLASSW, u"", 1003, V | TAB | TBS_BOTTOM, 90, 170, 230, 20},
    {WC_STATICW, u"Smaller buffers provide lower latency, but increased CPU usage", -1, V, 90, 208,
     230, 8},
};

// The record page with template id 133. The notes 1090 and 1122 have no V and start hidden. The
// list view shows no column header, so its rows appear as a plain list.
const KzDialogItemTemplate kRecord[] = {
    {WC_STATICW, u"&Input Select:", 1114, V, 8, 10, 70, 8},
    {WC_COMBOBOXW, u"", 1088, LIST, 90, 8, 150, 100},
    {WC_STATICW, u"While Orbly is running, Input Source is configured in Orbly.", 1090, 0, 90, 24,
     240, 8},
    {WC_STATICW, u"Record Sends:", 1120, V, 8, 40, 70, 8},
    {WC_LISTVIEWW, u"", 1089, V | TAB | LVS_REPORT | LVS_NOCOLUMNHEADER | WS_BORDER, 90, 40, 240,
     80},
    {WC_STATICW, u"* ASIO only", 1121, V, 90, 124, 80, 8},
    {WC_STATICW, u"Hardware Monitor Level:", 1117, V, 8, 142, 80, 8},
    {TRACKBAR_CLASSW, u"", 1118, V | TAB, 90, 138, 240, 20},
    {WC_STATICW,
     u"While Lumora is running, Input Selection and Record Sends are configured in Lumoras' "
     u"Mixer view.",
     1122, 0, 8, 164, 320, 16},
    {WC_STATICW, u"Hardware Meters Show:", 1115, V, 8, 192, 80, 8},
    {WC_COMBOBOXW, u"", 1091, LIST, 90, 190, 150, 100},
};

// The record page with template id 132. The communication error note 1108 has no V and starts
// hidden below the monitor level slider. 1094 is a 10 x 10 static beside the Clip label.
const KzDialogItemTemplate kQeRecord[] = {
    {WC_STATICW, u"&CatrixQe Audio Signal Routing:", -1, V, 8, 10, 110, 8},
    {WC_COMBOBOXW, u"", 1038, LIST, 120, 8, 150, 100},
    {WC_STATICW, u"", 1037, V, 120, 26, 150, 40},
    {WC_STATICW, u"Record Sends:", -1, V, 8, 74, 70, 8},
    {WC_LISTVIEWW, u"", 1008, V | TAB | LVS_REPORT | LVS_NOCOLUMNHEADER | WS_BORDER, 120, 74, 200,
     70},
    {WC_STATICW, u"CatrixQe &Monitor Level:", -1, V, 8, 156, 100, 8},
    {WC_STATICW, u"Clip", -1, V, 300, 156, 20, 8},
    {TRACKBAR_CLASSW, u"", 1093, V | TAB, 120, 152, 170, 20},
    {WC_STATICW, u"", 1094, V, 302, 166, 10, 10},
    {WC_STATICW, u"Off", -1, V, 120, 174, 20, 8},
    {WC_STATICW, u"0 dB", -1, V, 270, 174, 20, 8},
    {WC_STATICW,
     u"Communication errors have been detected which prohibit reporting and configuring these "
     u"settings.\nTry power cycling the CatrixQe device and see if problems persist.",
     1108, 0, 8, 190, 320, 24},
};

// Expands to three braced items for one input row at height y. The label is placed 2 units lower
// so its text lines up with the combo, followed by the source combo and a 12 x 12 picture static.
// The last element opens its brace on the combo line, so callers supply the comma after the third
// item. Callers pass plain numbers, which keeps the unbracketed y + 2 correct.
#define KZ_INPUT_ROW(label, combo, picture, y)              \
    {WC_STATICW, label, -1, V, 14, y + 2, 30, 8},           \
        {WC_COMBOBOXW, u"", combo, LIST, 46, y, 90, 100}, { \
        WC_STATICW, u"", picture, V, 140, y, 12, 12         \
    }

// The record page with template id 130. Inputs 1, 3, 5 and 7 each have a Stereo box, placed 6
// units below their row's y. Ids repeat across templates: 1088 and 1089 are a combo and a list
// view on page 133 but a combo and a checkbox here. This works because every page is its own
// dialog and controls are looked up within one dialog.
const KzDialogItemTemplate kTawnyRecord[] = {
    {WC_BUTTONW, u"Input Source Select:", -1, V | BS_GROUPBOX, 6, 4, 200, 150},
    KZ_INPUT_ROW(u"Input &1:", 1072, 1107, 16),
    {WC_BUTTONW, u"Stereo", 1073, V | TAB | BS_AUTOCHECKBOX, 160, 22, 40, 10},
    KZ_INPUT_ROW(u"Input &2:", 1071, 1095, 32),
    KZ_INPUT_ROW(u"Input &3:", 1076, 1096, 48),
    {WC_BUTTONW, u"Stereo", 1077, V | TAB | BS_AUTOCHECKBOX, 160, 54, 40, 10},
    KZ_INPUT_ROW(u"Input &4:", 1075, 1097, 64),
    KZ_INPUT_ROW(u"Input &5:", 1085, 1098, 80),
    {WC_BUTTONW, u"Stereo", 1086, V | TAB | BS_AUTOCHECKBOX, 160, 86, 40, 10},
    KZ_INPUT_ROW(u"Input &6:", 1084, 1099, 96),
    KZ_INPUT_ROW(u"Input &7:", 1088, 1100, 112),
    {WC_BUTTONW, u"Stereo", 1089, V | TAB | BS_AUTOCHECKBOX, 160, 118, 40, 10},
    KZ_INPUT_ROW(u"Input &8:", 1087, 1101, 128),
    {WC_STATICW,
     u"While a Quellfast application is running, inputs 1/2 are configured in that application.",
     1039, V, 6, 160, 200, 16},
    {WC_LISTVIEWW, u"", 1092, V | TAB | LVS_REPORT | LVS_NOCOLUMNHEADER | WS_BORDER, 216, 16, 120,
     130},
    {WC_STATICW, u"&Clock Source:", -1, V, 6, 184, 60, 8},
    {WC_COMBOBOXW, u"", 1066, LIST, 70, 182, 100, 100},
    {WC_STATICW, u"&Hardware Meters Show:", -1, V, 6, 202, 80, 8},
    {WC_COMBOBOXW, u"", 1067, LIST, 90, 200, 100, 100},
    {WC_BUTTONW, u"Restore Defaults", 1113, V | TAB, 260, 206, 76, 14},
    {WC_BUTTONW, u"ASIO Record Sends", -1, V | BS_GROUPBOX, 210, 4, 130, 150},
};

// The monitoring page with template id 131. The two meters use KZ_METER_CLASS, and each is
// followed by an 8 x 8 static at x 314. The statics 1107 to 1110 step down the left edge 24 units
// apart (34, 58, 82, 106). 1111 puts the same small picture next to the note that explains it. In
// static text, && shows a single ampersand, because one & marks a mnemonic.
const KzDialogItemTemplate kMonitor[] = {
    {WC_STATICW, u"Show Hardware Monitoring For:", -1, V, 8, 8, 110, 8},
    {WC_COMBOBOXW, u"", 1077, LIST, 120, 6, 120, 100},
    {WC_STATICW, u"", -1, V | SS_ETCHEDHORZ, 8, 24, 328, 1},
    {WC_STATICW, u"", 1078, 0, 22, 30, 314, 140},
    {WC_STATICW, u"Monitor &Volume:", -1, V, 8, 178, 60, 8},
    {TRACKBAR_CLASSW, u"", 1095, V | TAB | TBS_TOOLTIPS, 70, 174, 100, 20},
    {WC_BUTTONW, u"Output Level (Monitor+Computer):", -1, V | BS_GROUPBOX, 176, 170, 162, 40},
    {WC_STATICW, u"L:", -1, V | SS_RIGHT, 180, 182, 10, 8},
    {KZ_METER_CLASS, u"Custom1", 1102, V, 192, 182, 120, 7},
    {WC_STATICW, u"", 1105, V, 314, 182, 8, 8},
    {WC_STATICW, u"R:", -1, V | SS_RIGHT, 180, 194, 10, 8},
    {KZ_METER_CLASS, u"Custom1", 1103, V, 192, 194, 120, 7},
    {WC_STATICW, u"", 1106, V, 314, 194, 8, 8},
    {WC_STATICW, u"", 1107, V, 8, 34, 10, 10},
    {WC_STATICW, u"", 1108, V, 8, 58, 10, 10},
    {WC_STATICW, u"", 1109, V, 8, 82, 10, 10},
    {WC_STATICW, u"", 1110, V, 8, 106, 10, 10},
    {WC_STATICW, u"", 1111, V, 8, 214, 10, 10},
    {WC_STATICW,
     u"This icon indicates a stereo pair has been configured on the Inputs && Recording tab", 1112,
     V, 20, 214, 240, 8},
    {WC_BUTTONW, u"Restore Defaults", 1113, V | TAB, 264, 212, 72, 14},
};

// The MIDI page. UDS_AUTOBUDDY makes the up-down 1051 take the item just before it as its buddy,
// so it must stay directly after edit 1050. UDS_SETBUDDYINT writes its position into that edit as
// text. The channel row 1059 to 1051 and the velocity items have no V and start hidden.
const KzDialogItemTemplate kMidi[] = {
    {WC_BUTTONW, u"Controller Mapping", 1056, V | BS_GROUPBOX, 6, 4, 332, 70},
    {WC_STATICW,
     u"&Choose a Preset, or click the Settings button to configure individual controller "
     u"settings:",
     1057, V, 14, 16, 316, 16},
    {WC_COMBOBOXW, u"", 1029, LIST, 14, 38, 200, 100},
    {WC_BUTTONW, u"&Settings...", 1052, V | TAB, 224, 37, 60, 14},
    {WC_BUTTONW, u"Keyboard", 1058, V | BS_GROUPBOX, 6, 80, 332, 110},
    {WC_STATICW, u"To immediately reset all MIDI note transmission, click here:", 1060, V, 14, 94,
     220, 8},
    {WC_BUTTONW, u"&Panic!", 1031, V | TAB, 240, 91, 50, 14},
    {WC_STATICW, u"Choose the MIDI channel to transmit MIDI note data:", 1059, 0, 14, 114, 200, 8},
    {WC_EDITW, u"", 1050, TAB | ES_NUMBER | WS_BORDER, 220, 112, 30, 12},
    {UPDOWN_CLASSW, u"", 1051, UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ARROWKEYS,
     250, 112, 10, 12},
    {WC_STATICW,
     u"Don't press this unless you know what you are doing.\r\nNot going to be in final release.",
     1096, 0, 14, 134, 220, 16},
    {WC_BUTTONW, u"Set &Velocity", 1061, TAB, 240, 134, 60, 14},
};

// The MIDI settings dialog. Unlike the other lists, the preset combo is CBS_DROPDOWN with sorting,
// so a name can be typed as well as picked. Its items reach x 549 inside a 556-unit-wide dialog.
// Buttons 1, 2 and 3 share their ids with the main dialog's OK, Cancel and Apply.
const KzDialogItemTemplate kMidiSettings[] = {
    {WC_STATICW, u"MIDI Device:", -1, V, 7, 9, 50, 8},
    {WC_STATICW, u"", 1048, V, 60, 9, 200, 8},
    {WC_STATICW, u"&Preset:", -1, V, 7, 26, 40, 8},
    {WC_COMBOBOXW, u"", 1053, CBS_DROPDOWN | 0x0100 /* CBS_SORT */ | V | TAB | WS_VSCROLL, 60, 24,
     200, 100},
    {WC_BUTTONW, u"Save", 1030, V | TAB, 266, 23, 40, 14},
    {WC_BUTTONW, u"Del", 1049, V | TAB, 310, 23, 40, 14},
    {WC_STATICW, u"Toggle1/Down", -1, V, 400, 44, 50, 8},
    {WC_STATICW, u"Toggle2/Up", -1, V, 470, 44, 50, 8},
    {WC_STATICW, u"", 1021, 0, 7, 56, 542, 226},
    {WC_BUTTONW, u"&Refresh", 1054, TAB, 7, 297, 50, 14},
    {WC_BUTTONW, u"&Apply", 3, V | TAB, 499, 297, 50, 14},
    {WC_BUTTONW, u"OK", 1, V | TAB | BS_DEFPUSHBUTTON, 389, 297, 50, 14},
    {WC_BUTTONW, u"Cancel", 2, V | TAB, 444, 297, 50, 14},
};

// Each dialog holds its template id, style, x, y, width, height, title, items and item count. Only
// the main dialog and the settings dialog are modal popups; the others are pages. Pages measure
// 344 x 230 and fit inside the 350 x 238 tab control. The main title is empty here, yet the tests
// read the applet name followed by the file version, so it is set while the dialog runs.
const KzDialogTemplate kDialogs[] = {
    {101, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 364, 313, u"", kMain,
     std::size(kMain)},
    {102, PAGE_STYLE, 0, 0, 344, 230, nullptr, kDriver, std::size(kDriver)},
    {133, PAGE_STYLE, 0, 0, 344, 230, nullptr, kRecord, std::size(kRecord)},
    {132, PAGE_STYLE, 0, 0, 344, 230, nullptr, kQeRecord, std::size(kQeRecord)},
    {130, PAGE_STYLE, 0, 0, 344, 230, nullptr, kTawnyRecord, std::size(kTawnyRecord)},
    {131, PAGE_STYLE, 0, 0, 344, 230, nullptr, kMonitor, std::size(kMonitor)},
    {103, PAGE_STYLE, 0, 0, 344, 230, nullptr, kMidi, std::size(kMidi)},
    {129, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 556, 318,
     u"MIDI Control Settings", kMidiSettings, std::size(kMidiSettings)},
};

// Strings by id. 101 and 102 are the applet's name and description, under KZ_STRING_APPLET_NAME
// and KZ_STRING_APPLET_INFO. 103, 104 and 109 to 112 are tab captions, with three ids sharing the
// Inputs && Recording text. The tests find 108 at the start of the message box shown when the
// Sound Control Panel cannot be started.
const KzStringResource kStrings[] = {
    {101, u"Kezmar Audio-MIDI Devices"},
    {102, u"Configure Kezmar devices attached to your computer"},
    {103, u"Driver"},
    {104, u"MIDI"},
    {108,
     u"Unable to run the Sounds and Audio Devices Control Panel.\nTry running from the main Vista "
     u"Control Panel window."},
    {109, u"Inputs && Recording"},
    {110, u"Outputs && Monitoring"},
    {111, u"Inputs && Recording"},
    {112, u"Inputs && Recording"},
};

// The applet icon: a red disc on a dark square, 16 x 16.
const std::array<std::uint32_t, 256> kIconPixels = [] {
    // dx and dy are doubled offsets from the point between pixels 7 and 8, so they are odd numbers
    // from -15 to 15. The limit of 150 keeps pixels within about 6.1 pixels of that centre. For x
    // = y = 4: 49 + 49 = 98, so the pixel is in the disc. For x = y = 3: 81 + 81 = 162, so it is
    // outside.
    std::array<std::uint32_t, 256> pixels{};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int dx = 2 * x - 15;
            const int dy = 2 * y - 15;
            pixels[static_cast<std::size_t>(y * 16 + x)] =
                dx * dx + dy * dy < 150 ? 0xFFD02020u : 0xFF303030u;
        }
    }
    return pixels;
}();

// The MIDI Control Settings dialog's button icons, 16 x 16 on a transparent
// ground: Save a dark blue disk with a white label, Delete a red cross.
const std::array<std::uint32_t, 256> kSaveIconPixels = [] {
    // Only rows and columns 1 to 14 are painted, so the one-pixel border stays at zero, the
    // transparent ground. The label covers rows 2 to 7 and columns 4 to 11, the shutter rows 10 to
    // 13 and columns 5 to 10, and the body the rest.
    std::array<std::uint32_t, 256> pixels{};
    for (int y = 1; y < 15; ++y) {
        for (int x = 1; x < 15; ++x) {
            const bool label = y >= 2 && y < 8 && x >= 4 && x < 12;
            const bool shutter = y >= 10 && y < 14 && x >= 5 && x < 11;
            pixels[static_cast<std::size_t>(y * 16 + x)] = label     ? 0xFFFFFFFFu
                                                           : shutter ? 0xFFB0B0B0u
                                                                     : 0xFF203080u;
        }
    }
    return pixels;
}();

// across = x - y is 0 on the main diagonal, and down = x + y - 15 is 0 on the other. Allowing -1
// to 1 makes each stroke three pixels wide. Row 5, for example, paints x 4 to 6 and x 9 to 11.
// Only rows and columns 2 to 13 are touched, and pixels where the strokes cross are simply written
// twice.
const std::array<std::uint32_t, 256> kDeleteIconPixels = [] {
    std::array<std::uint32_t, 256> pixels{};
    for (int y = 2; y < 14; ++y) {
        for (int x = 2; x < 14; ++x) {
            const int across = x - y;
            const int down = x + y - 15;
            if (across >= -1 && across <= 1) {
                pixels[static_cast<std::size_t>(y * 16 + x)] = 0xFFD02020u;
            }
            if (down >= -1 && down <= 1) {
                pixels[static_cast<std::size_t>(y * 16 + x)] = 0xFFD02020u;
            }
        }
    }
    return pixels;
}();

// Icons by resource id. The pixel arrays have static storage, so these pointers stay valid for as
// long as the module is loaded. The tests read 107, KZ_ICON_APPLET, as the applet's Control Panel
// icon.
const KzIconResource kIcons[] = {
    {KZ_ICON_APPLET, 16, 16, kIconPixels.data()},
    {KZ_ICON_DELETE, 16, 16, kDeleteIconPixels.data()},
    {KZ_ICON_SAVE, 16, 16, kSaveIconPixels.data()},
};

// The version block: the file's version is also the main dialog's title's.
const KzVersionStringResource kVersionTexts[] = {
    {u"FileVersion", u"3.42"},
    {u"ProductVersion", u"3.42"},
    {u"FileDescription", u"Kezmar Audio-MIDI Control Panel"},
    {u"ProductName", u"Kezmar Audio-MIDI Control Panel"},
    {u"InternalName", u"KzDriverControlPanel"},
    {u"OriginalFilename", u"KzDriverControlPanel.cpl"},
};
const KzVersionResource kVersion{
    {3, 42, 0, 0}, {3, 42, 0, 0}, u"040904b0", kVersionTexts, std::size(kVersionTexts)};

}  // namespace

// A function-local static is built once, even if the first calls happen at the same time. Every
// later call returns the same address. KzAppletPictures is called twice on that first call, once
// for the data and once for the size.
const KzModuleResources* KzAppletResources() {
    static const KzModuleResources resources{kDialogs,
                                             std::size(kDialogs),
                                             kStrings,
                                             std::size(kStrings),
                                             kIcons,
                                             std::size(kIcons),
                                             KzAppletPictures().data(),
                                             KzAppletPictures().size(),
                                             &kVersion};
    return &resources;
}
