// CPlApplet, LaunchDialog, AppletStartup and AppletShutdown.
#include "controlpanel/applet/kz_applet.h"

#include <memory>

#include "controlpanel/draw/kz_control_grid.h"
#include "controlpanel/draw/kz_meter_class.h"
#include "controlpanel/main/kz_main_dlg.h"
#include "controlpanel/main/kz_page_dialogs.h"
#include "controlpanel/resources/kz_applet_resources.h"
#include "controlpanel/theme/kz_theme_api.h"
#include "devmgr/manager/kz_device_manager_win.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/module/module.h"
#include "platform/user/ui_additions.h"
#include "platform/win32/version_info.h"
#include "shared/kz_client_ids.h"

namespace {

// The module whose resources the applet uses.
HINSTANCE g_module = nullptr;
// Set by CPL_STARTWPARMSW and handed to the main dialog on the next CPL_DBLCLK.
int g_productId = 0;
// Whether gdiplus.dll carries version info; this decides whether GDI+ is started and whether
// pictures are offered.
bool g_gdiplusPresent = false;
bool g_gdiplusStarted = false;
ULONG_PTR g_gdiplusToken = 0;
// The single-instance semaphore while its count is held, null otherwise; AppletShutdown releases
// and closes it only when it is set.
HANDLE g_instance = nullptr;

// Another instance runs: its dialog is restored and brought to the front.
void ShowRunningInstance() {
    // Finds the other instance's window by the main dialog's title; when no window has that title,
    // nothing happens.
    const std::u16string title = KzMainDialogTitle(g_module, 512, 479);
    if (HWND running = FindWindowW(nullptr, title.c_str())) {
        ShowWindow(running, SW_RESTORE);
        SetForegroundWindow(running);
    }
}

// The leading decimal digits of a wide text, as wcstol with base 10 reads them.
int LeadingNumber(const WCHAR* text) {
    std::size_t i = 0;
    // For example "  -42abc" reads -42, and text with no digits reads 0.
    while (text[i] == u' ' || text[i] == u'\t') {
        ++i;
    }
    bool negative = false;
    if (text[i] == u'+' || text[i] == u'-') {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Clamping each step keeps value at or below 2147483647, so value * 10 cannot overflow;
        // "99999999999" gives 2147483647 and its negative -2147483647.
        value = std::min<long long>(value * 10 + (text[i] - u'0'), 0x7FFFFFFF);
    }
    return static_cast<int>(negative ? -value : value);
}

void RunMainDialog(HWND parent, int productId, int reserved) {
    // The dialog lives only for its modal run and is destroyed when DoModal returns.
    auto dialog = std::make_unique<KzMainDlg>(g_module, parent, productId, reserved);
    dialog->DoModal();
}

}  // namespace

void KzAppletSetModule(HINSTANCE module) {
    g_module = module;
}

HINSTANCE KzAppletModule() {
    return g_module;
}

bool KzAppletHoldsInstance() {
    return g_instance != nullptr;
}

bool KzAppletGdiplusStarted() {
    return g_gdiplusStarted;
}

bool AppletStartup() {
    // Only the presence of version info is checked; a size of 0 means the DLL was not found or has
    // no version resource.
    g_gdiplusPresent = GetFileVersionInfoSizeW(u"gdiplus.dll", nullptr) != 0;
    // Created with count 1 and maximum 1, or opened when another process already made it; the wait
    // below takes that single count.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, KZ_APPLET_SEMAPHORE);
    if (semaphore == nullptr) {
        return false;
    }
    const DWORD waited = WaitForSingleObject(semaphore, 100);
    if (waited != WAIT_OBJECT_0) {
        // Only a count taken is held: a time-out means another instance
        // runs, and a failed wait holds nothing either. The handle of an
        // instance already running in this process stays as it is.
        if (waited == WAIT_TIMEOUT) {
            ShowRunningInstance();
        }
        CloseHandle(semaphore);
        return false;
    }
    g_instance = semaphore;
    KzThemeApi::Bind();
    InitCommonControls();
    // Reset first, so a missing DLL or a failed start leaves AppletShutdown nothing to shut down.
    g_gdiplusStarted = false;
    if (g_gdiplusPresent) {
        Gdiplus::GdiplusStartupInput input;
        g_gdiplusStarted = Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr) == Gdiplus::Ok;
    }
    // Pictures follow the DLL's presence, not whether its start-up succeeded.
    KzSetPicturesAvailable(g_gdiplusPresent);
    // The grid class is registered under the process module and the meter under the applet module;
    // AppletShutdown unregisters each with the same module.
    RegisterControlGridClass(GetModuleHandleW(nullptr));
    RegisterMeterClass(g_module);
    // With no device manager the applet still starts.
    if (KzDeviceMgrBase* manager = GetDeviceManager()) {
        manager->Start(KZ_CLIENTID_CONTROL_PANEL);
    }
    return true;
}

void AppletShutdown() {
    if (GetDeviceManager() != nullptr) {
        DestroyDeviceManager();
    }
    // Only a start-up that succeeded is shut down.
    if (g_gdiplusStarted) {
        Gdiplus::GdiplusShutdown(g_gdiplusToken);
        g_gdiplusStarted = false;
        g_gdiplusToken = 0;
    }
    KzThemeApi::Release();
    UnregisterControlGridClass(GetModuleHandleW(nullptr));
    UnregisterMeterClass(g_module);
    if (g_instance != nullptr) {
        // Giving the count back lets the next start-up's wait succeed.
        ReleaseSemaphore(g_instance, 1, nullptr);
        CloseHandle(g_instance);
        g_instance = nullptr;
    }
    if (HWND outside = FindWindowW(KZ_OUTSIDE_DIALOG_CLASS, nullptr)) {
        SetForegroundWindow(outside);
    }
}

LONG KzCPlApplet(HWND owner, UINT message, LPARAM, LPARAM lParam2) {
    switch (message) {
        case CPL_INIT:
            // Answering 0 tells the Control Panel host that the applet failed to start.
            return AppletStartup() ? 1 : 0;
        case CPL_GETCOUNT:
            return 1;
        case CPL_INQUIRE:
            // The last CPLINFO field, lData, is 0.
            if (auto* info = reinterpret_cast<CPLINFO*>(lParam2)) {
                *info = CPLINFO{KZ_ICON_APPLET, static_cast<int>(KZ_STRING_APPLET_NAME),
                                static_cast<int>(KZ_STRING_APPLET_INFO), 0};
            }
            return 0;
        case CPL_DBLCLK:
            RunMainDialog(owner, g_productId, 0);
            return 0;
        case CPL_EXIT:
            AppletShutdown();
            return 0;
        case CPL_NEWINQUIRE:
            if (auto* info = reinterpret_cast<NEWCPLINFOW*>(lParam2)) {
                *info = NEWCPLINFOW{};
                info->dwSize = sizeof(NEWCPLINFOW);
                info->hIcon = LoadIconW(g_module, MAKEINTRESOURCEW(KZ_ICON_APPLET));
                // 32 and 64 are the lengths of the szName and szInfo arrays, so LoadStringW cuts
                // and terminates the text within them.
                LoadStringW(g_module, KZ_STRING_APPLET_NAME, info->szName, 32);
                LoadStringW(g_module, KZ_STRING_APPLET_INFO, info->szInfo, 64);
            }
            return 0;
        case CPL_STARTWPARMSW:
            // Reset before parsing, so a start without parameters opens product 0 rather than an
            // earlier value.
            g_productId = 0;
            if (lParam2 != 0) {
                g_productId = LeadingNumber(reinterpret_cast<const WCHAR*>(lParam2));
            }
            return 0;
        default:
            return 0;
    }
}

int KzLaunchDialog(HWND parent, int productId, int reserved) {
    // Start-up, one modal run and shutdown, for callers outside the Control Panel host; -1 when
    // another instance holds the semaphore or it cannot be made.
    if (!AppletStartup()) {
        return -1;
    }
    RunMainDialog(parent, productId, reserved);
    AppletShutdown();
    return 0;
}
