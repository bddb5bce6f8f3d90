// KzMainDlg: the applet's one top-level window, a modal dialog with the
// device combo, picture, driver version and serial number, a tab control
// with the six page dialogs as modeless children, and OK, Cancel and Apply.
// It drives its controller with a 50 ms timer and moves between tabs with
// Ctrl+Tab and Ctrl+Shift+Tab (a message hook of the UI thread).
#pragma once

#include <memory>

#include "controlpanel/dialog/kz_dialog.h"
#include "controlpanel/main/kz_main_dlg_controller.h"

inline constexpr std::uint32_t KZ_DLG_MAIN = 101;
inline constexpr UINT_PTR KZ_MAIN_TIMER = 1001;
inline constexpr UINT KZ_MAIN_TIMER_MS = 50;
inline constexpr UINT KZ_CMD_NEXT_TAB = 40001;
inline constexpr UINT KZ_CMD_PREVIOUS_TAB = 40003;

class KzMainDlg : public KzDialog {
  public:
    KzMainDlg(HINSTANCE module, HWND parent, int productId, int reserved);
    ~KzMainDlg() override;

    KzMainDlgController& Controller() { return controller_; }
    // The page dialog of a tab-table row by page id (null when not made).
    KzDialog* PageDialog(std::uint32_t pageId) const;

  protected:
    BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnCommand(UINT id, UINT code, HWND control, LRESULT* result) override;
    BOOL OnInitDialog(LRESULT* result) override;
    BOOL OnOK() override;
    BOOL OnCancel() override;

  private:
    static LRESULT KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam);
    void SetTitle();
    void CreatePages();
    void ShowSelectedPage();
    void DestroyPages();

    HWND tabControl_ = nullptr;
    std::uint16_t productId_;
    int reserved_;
    KzMainDlgController controller_;
    std::unique_ptr<KzDialog> pages_[6];
};

// The main dialog's title: string 101, then " - " and the applet file's
// FileVersion when its version block has one shorter than 29 characters.
std::u16string KzMainDialogTitle(HINSTANCE module, int loadCapacity, int taken);
