// A drop-down combo box's window is its selection field: its parts as
// GetComboBoxInfo reports them and as it paints them.
#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class ComboBoxInfoTest : public Win32Fixture {};

TEST_F(ComboBoxInfoTest, TheFieldHoldsTheItemAndTheButtonAtItsRight) {
    HWND top = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                               nullptr, nullptr, nullptr);
    // Made 120 high with a list scroll bar: the field is the window, the
    // bar the list's.
    HWND combo =
        CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST,
                        10, 10, 100, 120, top, nullptr, nullptr, nullptr);
    RECT client{};
    GetClientRect(combo, &client);
    EXPECT_EQ(client.bottom, KZ_COMBO_FIELD_HEIGHT);
    EXPECT_EQ(client.right, 100);
    EXPECT_EQ(GetWindowLongPtrW(combo, GWL_STYLE) & WS_VSCROLL, 0);

    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(combo, &info));
    const LONG buttonLeft = 100 - 2 - KZ_SCROLL_BAR_SIZE;
    EXPECT_EQ(info.rcButton.left, buttonLeft);
    EXPECT_EQ(info.rcButton.right, 98);
    EXPECT_EQ(info.rcButton.top, 2);
    EXPECT_EQ(info.rcButton.bottom, KZ_COMBO_FIELD_HEIGHT - 2);
    EXPECT_EQ(info.rcItem.left, 3);
    EXPECT_EQ(info.rcItem.top, 3);
    EXPECT_EQ(info.rcItem.right, buttonLeft - 1);
    EXPECT_EQ(info.rcItem.bottom, KZ_COMBO_FIELD_HEIGHT - 3);
    EXPECT_EQ(info.stateButton, 0u);
    EXPECT_EQ(info.hwndCombo, combo);
    COMBOBOXINFO byMessage{};
    byMessage.cbSize = sizeof byMessage;
    EXPECT_TRUE(SendMessageW(combo, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&byMessage)));
    EXPECT_EQ(byMessage.rcButton.left, buttonLeft);

    // What it paints there: the button's down arrow and the selected text.
    WCHAR text[] = u"Wide";
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    const KzWindowPicture p = KzGdiPictureOfWindow(top);
    bool arrow = false;
    bool inked = false;
    for (int y = 10 + info.rcItem.top; y < 10 + info.rcItem.bottom; ++y) {
        for (int x = 10 + info.rcButton.left + 2; x < 10 + info.rcButton.right - 2; ++x) {
            arrow = arrow || p.At(x, y) == GetSysColor(COLOR_BTNTEXT);
        }
        for (int x = 10 + info.rcItem.left; x < 10 + info.rcItem.right; ++x) {
            inked = inked || p.At(x, y) == GetSysColor(COLOR_WINDOWTEXT);
        }
    }
    EXPECT_TRUE(arrow);
    EXPECT_TRUE(inked);
    EXPECT_EQ(p.At(10 + 50, 10 + KZ_COMBO_FIELD_HEIGHT + 5), GetSysColor(COLOR_BTNFACE));

    // Refused: a wrong size, a window that is no combo box.
    info.cbSize = sizeof info - 4;
    EXPECT_FALSE(GetComboBoxInfo(combo, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    info.cbSize = sizeof info;
    EXPECT_FALSE(GetComboBoxInfo(top, &info));
    DestroyWindow(top);
}

}  // namespace
