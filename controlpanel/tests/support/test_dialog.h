// A dialog template for the widget and dialog tests, registered for the
// test program's image, with one control of each kind the applet wraps.
#pragma once

#include "controlpanel/dialog/kz_dialog.h"
#include "platform/module/module.h"
#include "platform/user/controls.h"

// The control IDs count up from 2001, so the combo is 2002, the check box 2003, the push button
// 2007 and the list 2010. The callback log's examples "changed 0 2003" and "clicked 0 2007" name
// the check box and the push button. The pages run from 2101 to 2103.
enum : int {
    kTestDialog = 300,
    kTestHugeDialog = 301,
    kTestEdit = 2001,
    kTestCombo,
    kTestCheck,
    kTestTrack,
    kTestEndOnlyTrack,
    kTestTab,
    kTestPush,
    kTestLabel,
    kTestUpDown,
    kTestList,
    kTestPage1 = 2101,
    kTestPage2,
    kTestPage3,
};

inline constexpr KzDialogItemTemplate kTestItems[] = {
    {WC_EDITW, u"", kTestEdit, WS_TABSTOP | WS_VISIBLE, 4, 4, 60, 12},
    {UPDOWN_CLASSW, u"", kTestUpDown, WS_VISIBLE, 66, 4, 10, 12},
    {WC_COMBOBOXW, u"", kTestCombo, CBS_DROPDOWNLIST | WS_TABSTOP | WS_VISIBLE, 4, 20, 60, 60},
    {WC_BUTTONW, u"Check", kTestCheck, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 4, 36, 60, 10},
    {TRACKBAR_CLASSW, u"", kTestTrack, WS_TABSTOP | WS_VISIBLE, 4, 50, 100, 14},
    {TRACKBAR_CLASSW, u"", kTestEndOnlyTrack, WS_VISIBLE | 0x00080000, 4, 66, 100, 14},
    {WC_TABCONTROLW, u"", kTestTab, WS_VISIBLE, 110, 4, 100, 80},
    {WC_BUTTONW, u"Push", kTestPush, BS_PUSHBUTTON | WS_VISIBLE, 4, 84, 40, 14},
    {WC_STATICW, u"Label", kTestLabel, WS_VISIBLE, 50, 86, 40, 8},
    {WC_LISTVIEWW, u"", kTestList, WS_VISIBLE, 220, 4, 60, 80},
    {WC_BUTTONW, u"OK", IDOK, BS_DEFPUSHBUTTON | WS_VISIBLE, 110, 90, 40, 14},
    {WC_BUTTONW, u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_VISIBLE, 160, 90, 40, 14},
};
// The huge dialog reuses the item table but with a count of 1, so it holds only the edit control.
inline constexpr KzDialogTemplate kTestDialogs[] = {
    {kTestDialog, WS_POPUP | WS_CAPTION, 0, 0, 290, 110, u"Test", kTestItems,
     std::size(kTestItems)},
    // Larger than the work area (1920 x 1040 pixels).
    {kTestHugeDialog, WS_POPUP | WS_CAPTION, 700, 500, 1400, 900, u"Huge", kTestItems, 1},
};
// Only dialog templates are supplied. The other two tables are null with a count of 0.
inline constexpr KzModuleResources kTestResources{
    kTestDialogs, std::size(kTestDialogs), nullptr, 0, nullptr, 0};

// What widget callbacks heard: "changed 0 2003", "clicked 0 2007".
struct CallbackLog {
    std::vector<std::string> lines;
    // Event 0 is written as "clicked" and every other event as "changed". The flag and the
    // widget's ID follow, and `context` must be the CallbackLog the callback was set with.
    static void Record(std::uint32_t event, std::uint32_t flag, IKzWidget* widget, void* context) {
        static_cast<CallbackLog*>(context)->lines.push_back(
            std::string(event == 0 ? "clicked " : "changed ") + std::to_string(flag) + " " +
            std::to_string(widget->GetID()));
    }
};
