// The main dialog: pages in the tab control, widgets, the controller's
// timer and the Ctrl+Tab hook.
#include "controlpanel/main/kz_main_dlg.h"

#include "controlpanel/main/kz_device_models.h"
#include "controlpanel/main/kz_page_dialogs.h"
#include "controlpanel/resources/kz_applet_resources.h"
#include "controlpanel/theme/kz_theme_api.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_picture_adapters.h"
#include "controlpanel/widgets/kz_tab_adapter.h"
#include "platform/module/module.h"
#include "platform/user/controls.h"
#include "platform/user/ui_additions.h"
#include "platform/win32/threads.h"
#include "platform/win32/version_info.h"

namespace {

// A page id with the string id of its tab title.
struct KzTabTableRow {
    std::uint32_t pageId;
    UINT titleId;
};

// The row order is both the tab order and the index into pages_, so a page's tab index equals its
// pages_ slot.
constexpr KzTabTableRow kTabTable[] = {
    {KZ_PAGE_DRIVER, 103}, {KZ_PAGE_QE_RECORD, 112}, {KZ_PAGE_TAWNY_RECORD, 109},
    {KZ_PAGE_RECORD, 111}, {KZ_PAGE_MONITOR, 110},   {KZ_PAGE_MIDI, 104},
};

// The hook and the window it posts to, while a main dialog lives (one at a time).
HHOOK g_hook = nullptr;
// The Ctrl+Tab command is posted to this window.
HWND g_hookWindow = nullptr;

}  // namespace

// At most `taken` characters plus a terminator are loaded into a buffer of `loadCapacity`, and the
// title ends at the first null. SetTitle passes 256 and 224, so at most 224 characters are kept.
std::u16string KzMainDialogTitle(HINSTANCE module, int loadCapacity, int taken) {
    std::u16string buffer(static_cast<std::size_t>(loadCapacity), u'\0');
    LoadStringW(module, KZ_STRING_APPLET_NAME, buffer.data(), taken + 1);
    std::u16string title(buffer.c_str());
    WCHAR path[MAX_PATH] = {};
    if (GetModuleFileNameW(module, path, MAX_PATH) == 0) {
        return title;
    }
    // Any failure in reading the version resource leaves the plain name as the title.
    const DWORD size = GetFileVersionInfoSizeW(path, nullptr);
    if (size == 0) {
        return title;
    }
    std::vector<unsigned char> block(size);
    LPVOID value = nullptr;
    UINT length = 0;
    if (GetFileVersionInfoW(path, 0, size, block.data()) &&
        VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &length) &&
        value != nullptr && length < 29) {
        title += u" - ";
        title += static_cast<const WCHAR*>(value);
    }
    return title;
}

// Only the low 16 bits of the product id are kept; for example, 0x12345 becomes 0x2345.
KzMainDlg::KzMainDlg(HINSTANCE module, HWND parent, int productId, int reserved)
    : KzDialog(module, KZ_DLG_MAIN, parent),
      productId_(static_cast<std::uint16_t>(productId & 0xFFFF)),
      reserved_(reserved) {}

KzMainDlg::~KzMainDlg() = default;

// Returns null for a page id that is not in the table.
KzDialog* KzMainDlg::PageDialog(std::uint32_t pageId) const {
    for (std::size_t i = 0; i < std::size(kTabTable); ++i) {
        if (kTabTable[i].pageId == pageId) {
            return pages_[i].get();
        }
    }
    return nullptr;
}

BOOL KzMainDlg::OnInitDialog(LRESULT* result) {
    // The hook watches messages retrieved on this thread only. A second dialog installs no hook
    // while one is set.
    if (g_hook == nullptr) {
        g_hookWindow = Window();
        g_hook = SetWindowsHookExW(WH_GETMESSAGE, &KzMainDlg::KeyboardHookProc,
                                   GetModuleHandleW(nullptr), GetCurrentThreadId());
    }
    KzSetPictureModule(Module());
    if (HICON icon = LoadIconW(Module(), MAKEINTRESOURCEW(KZ_ICON_APPLET))) {
        SendMessageW(Window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(Window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        DestroyIcon(icon);
    }
    tabControl_ = GetDlgItem(Window(), KZ_ID_TAB);
    CreatePages();
    Store().Add(new KzHWNDComboBoxAdapter(GetDlgItem(Window(), KZ_ID_DEVICE_COMBO)));
    if (KzPicturesAvailable()) {
        Store().Add(new KzHWNDStaticPNGAdapter(GetDlgItem(Window(), KZ_ID_PICTURE), false));
    }
    for (int id : {KZ_ID_NO_DEVICES, KZ_ID_DRIVER_VERSION, KZ_ID_ESN}) {
        Store().Add(new KzHWNDCtrlAdapter(GetDlgItem(Window(), id)));
    }
    Store().Add(new KzHWNDTabAdapter(tabControl_));
    Store().Add(new KzHWNDCtrlAdapter(GetDlgItem(Window(), KZ_ID_APPLY)));
    Store().Add(new KzHWNDCtrlAdapter(GetDlgItem(Window(), KZ_ID_REVERT)));
    // The widgets are all in the store before the controller is initialized with it.
    controller_.Init(&Store(), this, productId_);
    // Each WM_TIMER drives controller_.Tick with the current tick count.
    SetTimer(Window(), KZ_MAIN_TIMER, KZ_MAIN_TIMER_MS, nullptr);
    (void)result;
    return FALSE;
}

void KzMainDlg::SetTitle() {
    SetWindowTextW(Window(), KzMainDialogTitle(Module(), 256, 224).c_str());
}

void KzMainDlg::CreatePages() {
    SetTitle();
    // The first pass makes the page objects, links their stores keyed by page id, and inserts a
    // titled tab for each.
    for (std::size_t i = 0; i < std::size(kTabTable); ++i) {
        pages_[i] = KzCreatePageDialog(kTabTable[i].pageId, Module(), Window());
        Store().AddSubStore(&pages_[i]->Store(), static_cast<int>(kTabTable[i].pageId));
        WCHAR title[256] = {};
        LoadStringW(Module(), kTabTable[i].titleId, title, 256);
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = title;
        SendMessageW(tabControl_, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    RECT area{};
    GetWindowRect(tabControl_, &area);
    POINT corner{area.left, area.top};
    ScreenToClient(Window(), &corner);
    area = RECT{corner.x, corner.y, corner.x + (area.right - area.left),
                corner.y + (area.bottom - area.top)};
    // FALSE turns the tab control's window rectangle, in dialog client coordinates, into its
    // display area.
    SendMessageW(tabControl_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    const bool themed = KzThemeApi::IsThemeDialogTextureEnabled(Window()) != FALSE;
    for (std::size_t i = 0; i < std::size(kTabTable); ++i) {
        // A page whose Create fails keeps a tab with a zero lParam. ShowSelectedPage skips it
        // because IsWindow fails.
        if (!pages_[i]->Create(false)) {
            continue;
        }
        HWND page = pages_[i]->Window();
        // Passing the tab control as the insert-after window places the page just after it in the
        // z-order.
        SetWindowPos(page, tabControl_, area.left, area.top, area.right - area.left,
                     area.bottom - area.top, 0);
        // The page window's control id is set to its page id.
        SetWindowLongPtrW(page, GWLP_ID, static_cast<LONG_PTR>(kTabTable[i].pageId));
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        item.lParam = reinterpret_cast<LPARAM>(page);
        SendMessageW(tabControl_, TCM_SETITEMW, i, reinterpret_cast<LPARAM>(&item));
        if (themed) {
            KzThemeApi::EnableThemeDialogTexture(page, ETDT_ENABLE | ETDT_USETABTEXTURE);
        }
    }
}

void KzMainDlg::ShowSelectedPage() {
    const auto selected = static_cast<int>(SendMessageW(tabControl_, TCM_GETCURSEL, 0, 0));
    const auto count = static_cast<int>(SendMessageW(tabControl_, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        SendMessageW(tabControl_, TCM_GETITEMW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item));
        // Only valid page windows are shown or hidden: the selected tab's page is shown, and all
        // others are hidden.
        if (HWND page = reinterpret_cast<HWND>(item.lParam); IsWindow(page)) {
            ShowWindow(page, i == selected ? SW_SHOW : SW_HIDE);
        }
    }
}

void KzMainDlg::DestroyPages() {
    // The hook is removed and both globals are cleared even when no hook was set.
    if (g_hook != nullptr) {
        UnhookWindowsHookEx(g_hook);
    }
    // Process-wide state of this dialog is forgotten, so the next dialog
    // of the same loaded applet starts afresh.
    g_hook = nullptr;
    g_hookWindow = nullptr;
    // The controller is torn down while the page widgets it uses still exist. Only then are the
    // pages destroyed.
    controller_.Teardown();
    for (auto& page : pages_) {
        if (page != nullptr) {
            page->Destroy();
            page.reset();
        }
    }
    KillTimer(Window(), KZ_MAIN_TIMER);
}

BOOL KzMainDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_DESTROY) {
        DestroyPages();
    } else if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header != nullptr && header->hwndFrom == tabControl_ && header->code == TCN_SELCHANGE) {
            ShowSelectedPage();
        }
    } else if (message == WM_TIMER) {
        controller_.Tick(GetTickCount());
    }
    // Every message also goes on to the base dialog.
    return KzDialog::OnMessage(message, wParam, lParam, result);
}

BOOL KzMainDlg::OnCommand(UINT id, UINT code, HWND control, LRESULT* result) {
    if (id == KZ_CMD_NEXT_TAB || id == KZ_CMD_PREVIOUS_TAB) {
        SetFocus(tabControl_);
        const auto count = static_cast<int>(SendMessageW(tabControl_, TCM_GETITEMCOUNT, 0, 0));
        int index = static_cast<int>(SendMessageW(tabControl_, TCM_GETCURSEL, 0, 0)) +
                    (id == KZ_CMD_NEXT_TAB ? 1 : -1);
        // The selection wraps around. With six tabs, next from index 5 goes to 0, and previous
        // from 0 goes to 5.
        if (index >= count) {
            index = 0;
        } else if (index < 0) {
            index = count - 1;
        }
        SendMessageW(tabControl_, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
        ShowSelectedPage();
        // Reports the tab change through the store, since setting the selection by message raises
        // no TCN_SELCHANGE notification.
        Store().NotifyChanged(KZ_ID_TAB, 0);
    }
    return KzDialog::OnCommand(id, code, control, result);
}

BOOL KzMainDlg::OnOK() {
    controller_.Apply();
    return TRUE;
}

BOOL KzMainDlg::OnCancel() {
    controller_.Cancel();
    return TRUE;
}

LRESULT KzMainDlg::KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam) {
    auto* message = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && message != nullptr && message->message == WM_KEYDOWN &&
        message->wParam == VK_TAB && GetAsyncKeyState(VK_CONTROL) < 0) {
        const UINT command = GetAsyncKeyState(VK_SHIFT) < 0 ? KZ_CMD_PREVIOUS_TAB : KZ_CMD_NEXT_TAB;
        PostMessageW(g_hookWindow, WM_COMMAND, command, 0);
        // The Tab key-down becomes WM_NULL, so the focused control never sees it. The posted
        // command does the switching instead.
        message->message = WM_NULL;
        return 0;
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}
