// The applet's world in a test: the device manager's machine with a 32-bit
// program that the test thread runs as (the Control Panel host), GDI+
// installed or not, and small readers of the main dialog's controls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devmgr/tests/support/devmgr_machine.h"
#include "platform/module/tests/support/test_module_path.h"
#include "platform/shell/control_panel.h"
#include "platform/user/controls.h"
#include "platform/user/dialogs.h"
#include "platform/user/ui_driver.h"

inline std::string AppletPath() {
    return KzTestModulePath("KzDriverControlPanel.cpl");
}

// The texts of a combo box's entries.
inline std::vector<std::u16string> ComboTexts(HWND combo) {
    std::vector<std::u16string> texts;
    const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        WCHAR text[256] = {};
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        texts.emplace_back(text);
    }
    return texts;
}

// The product id of the device an entry stands for (its item data is the description).
inline std::uint16_t ComboProductId(HWND combo, int index) {
    const auto* d = reinterpret_cast<const KzDeviceDescription*>(
        SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    return d != nullptr ? d->productId : 0;
}

inline std::uint16_t SelectedProductId(HWND dialog) {
    HWND combo = GetDlgItem(dialog, 1012);
    const auto selected = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    return selected >= 0 ? ComboProductId(combo, selected) : 0;
}

// The texts and page windows of the tab control's items.
struct TabItem {
    std::u16string text;
    HWND page;
};
inline std::vector<TabItem> TabItems(HWND dialog) {
    HWND tab = GetDlgItem(dialog, 1002);
    std::vector<TabItem> items;
    const auto count = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        WCHAR text[256] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(tab, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        items.push_back({text, reinterpret_cast<HWND>(item.lParam)});
    }
    return items;
}

inline std::vector<int> TabPageIds(HWND dialog) {
    std::vector<int> ids;
    for (const TabItem& item : TabItems(dialog)) {
        ids.push_back(GetDlgCtrlID(item.page));
    }
    return ids;
}

// The page window that shows (at most one may).
inline std::vector<int> VisiblePages(HWND dialog) {
    std::vector<int> shown;
    for (int id : {102, 133, 132, 130, 131, 103}) {
        for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            if (GetDlgCtrlID(child) == id && IsWindowVisible(child) &&
                GetWindow(child, GW_CHILD) != nullptr) {
                shown.push_back(id);
            }
        }
    }
    return shown;
}

inline std::u16string WindowText(HWND window) {
    WCHAR text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}
