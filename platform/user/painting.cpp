// What the default window procedure does for painting and control colours,
// and how the controls paint themselves: a background from the parent's
// WM_CTLCOLOR* answer, then the text.
#include "platform/gdi/gdi.h"
#include "platform/user/control_painting.h"
#include "platform/user/controls.h"
#include "platform/user/dialog_texture.h"
#include "platform/user/user_internal.h"
#include "platform/win32/device_database.h"
#include "platform/win32/user_window_state.h"

namespace {

// An empty name for an unknown window makes PaintControl skip it.
std::string ClassOf(HWND window) {
    const auto w = kz_win_user::FindWindow(window);
    return w ? w->className : std::string();
}

// The colour message a control sends its parent before it paints.
UINT ColourMessage(const std::string& className) {
    // Names compare without regard to case. Any class not listed, unknown ones included, uses
    // WM_CTLCOLORSTATIC.
    if (KzWinEqualNoCase(className, "Edit") || KzWinEqualNoCase(className, "ComboBox")) {
        return WM_CTLCOLOREDIT;
    }
    if (KzWinEqualNoCase(className, "Button")) {
        return WM_CTLCOLORBTN;
    }
    if (KzWinEqualNoCase(className, "ScrollBar")) {
        return WM_CTLCOLORSCROLLBAR;
    }
    if (KzWinEqualNoCase(className, "#32770")) {
        return WM_CTLCOLORDLG;
    }
    return WM_CTLCOLORSTATIC;
}

// A brush set on the window itself wins. Otherwise a dialog asks itself and a control asks its
// parent. A null answer falls back to the asked window's default colours, or the window's own when
// it has no parent.
HBRUSH Background(HWND window, HDC dc) {
    const std::string className = ClassOf(window);
    const auto w = kz_win_user::FindWindow(window);
    if (w && w->background != nullptr) {
        return w->background;
    }
    const UINT message = ColourMessage(className);
    HWND asked = message == WM_CTLCOLORDLG ? window : GetParent(window);
    if (asked != nullptr) {
        auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
            asked, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)));
        if (brush != nullptr) {
            return brush;
        }
    }
    // The parent's default answer (the dialog's own colours, its texture).
    return reinterpret_cast<HBRUSH>(KzUserDefaultPaintAndColours(
        asked != nullptr ? asked : window, message, reinterpret_cast<WPARAM>(dc),
        reinterpret_cast<LPARAM>(window)));
}

// The tab texture's brush, made once and kept.
HBRUSH TextureBrush() {
    // A function-local static, created on the first call, shared by every window and never
    // deleted.
    static HBRUSH brush = CreateSolidBrush(KZ_TAB_TEXTURE_COLOUR);
    return brush;
}

// The controls' own painting: their background and text.
void PaintControl(HWND window, HDC dc) {
    const std::string className = ClassOf(window);
    // Dialogs and unknown windows draw nothing here; their look comes from WM_ERASEBKGND alone.
    if (className.empty() || KzWinEqualNoCase(className, "#32770")) {
        return;
    }
    RECT client{};
    GetClientRect(window, &client);
    SetBkMode(dc, TRANSPARENT);
    WCHAR text[256];
    // At most 255 characters plus the terminator; the length bounds the view below.
    const int length = GetWindowTextW(window, text, 256);
    // A trackbar draws a channel and a thumb in place of text, reading its range and position by
    // messages to itself.
    if (KzWinEqualNoCase(className, "msctls_trackbar32")) {
        const LRESULT minimum = SendMessageW(window, TBM_GETRANGEMIN, 0, 0);
        const LRESULT maximum = SendMessageW(window, TBM_GETRANGEMAX, 0, 0);
        const LRESULT position = SendMessageW(window, TBM_GETPOS, 0, 0);
        const int middle = client.bottom / 2;
        RECT channel{4, middle - 2, client.right - 4, middle + 2};
        FillRect(dc, &channel, GetSysColorBrush(COLOR_BTNSHADOW));
        // The span is at least 1, so equal minimum and maximum do not divide by zero.
        const LONG span = static_cast<LONG>(std::max<LRESULT>(maximum - minimum, 1));
        // Example: range 0..100, position 50, client width 208 gives x = 4 + 50 * 200 / 100 = 104,
        // so the thumb spans 101..107.
        const LONG x = 4 + static_cast<LONG>(position - minimum) * (client.right - 8) / span;
        RECT thumb{x - 3, 2, x + 3, client.bottom - 2};
        FillRect(dc, &thumb, GetSysColorBrush(COLOR_HIGHLIGHT));
        return;
    }
    if (length > 0) {
        // A label shows its mnemonic marks as Windows does: "&&" is one '&'.
        const std::u16string shown = KzUserWithoutMnemonic(std::u16string_view(text, length));
        RECT inner{client.left + 2, client.top, client.right - 2, client.bottom};
        // Push and default push buttons (styles up to BS_DEFPUSHBUTTON) centre their text. Check
        // boxes, radio buttons and the rest align it left.
        const bool centred =
            KzWinEqualNoCase(className, "Button") &&
            (GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK) <= BS_DEFPUSHBUTTON;
        DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &inner,
                  DT_SINGLELINE | DT_VCENTER | (centred ? DT_CENTER : DT_LEFT));
    }
}

}  // namespace

// lParam is not used. The WM_CTLCOLOR* answers set the text colour on the DC in wParam and return
// the brush.
LRESULT KzUserDefaultPaintAndColours(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_ERASEBKGND: {
            auto dc = reinterpret_cast<HDC>(wParam);
            RECT client{};
            GetClientRect(window, &client);
            // The whole client is filled, and TRUE reports the background as erased.
            FillRect(dc, &client, Background(window, dc));
            return TRUE;
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            // EndPaint is called only when BeginPaint gave a DC.
            if (dc != nullptr) {
                PaintControl(window, dc);
                EndPaint(window, &paint);
            }
            return 0;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
            SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
            // A dialog over the tab texture gives it to itself and its controls.
            if (message != WM_CTLCOLORSCROLLBAR && KzUserHasDialogTexture(window)) {
                return reinterpret_cast<LRESULT>(TextureBrush());
            }
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        default:
            return 0;
    }
}

void KzUserInvalidateTree(HWND window) {
    // RDW_ALLCHILDREN and RDW_ERASE make the window and every descendant receive WM_ERASEBKGND and
    // WM_PAINT.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}
