// The W forms of the class, window and message calls: the texts converted,
// then the one implementation of each call.
#include <string>

#include "platform/win32/text_encoding.h"
#include "platform/win32/win_user.h"

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    // Checked here because the fields are read before RegisterClassA could check them; its other
    // checks still apply to the converted copy.
    if (windowClass == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string name = KzWinNarrow(windowClass->lpszClassName);
    const std::string menu = KzWinNarrow(windowClass->lpszMenuName);
    // The strings name and menu own the converted text for the whole call. A null W pointer stays
    // null, so RegisterClassA still refuses a missing class name.
    WNDCLASSA narrow{windowClass->style,
                     windowClass->lpfnWndProc,
                     windowClass->cbClsExtra,
                     windowClass->cbWndExtra,
                     windowClass->hInstance,
                     windowClass->hIcon,
                     windowClass->hCursor,
                     windowClass->hbrBackground,
                     windowClass->lpszMenuName != nullptr ? menu.c_str() : nullptr,
                     windowClass->lpszClassName != nullptr ? name.c_str() : nullptr};
    return RegisterClassA(&narrow);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
    const std::string name = KzWinNarrow(className);
    // A null name stays null and fails in the A form with ERROR_CLASS_DOES_NOT_EXIST.
    return UnregisterClassA(className != nullptr ? name.c_str() : nullptr, instance);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    const std::string narrowClass = KzWinNarrow(className);
    const std::string narrowName = KzWinNarrow(windowName);
    // Passing the W texts as well marks the window as a W window and makes KzWinCreateWindow send
    // CREATESTRUCTW with them; the narrow class name is used for the class lookup.
    const KzWinWideCreateTexts wide{className, windowName};
    return KzWinCreateWindow(exStyle, className != nullptr ? narrowClass.c_str() : nullptr,
                             windowName != nullptr ? narrowName.c_str() : nullptr, style, x, y,
                             width, height, parent, menu, instance, param, &wide);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The only difference from DefWindowProcA is the last argument, which is true here.
    return KzWinDefWindowProc(window, message, wParam, lParam, true);
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    // Window longs carry no text, so the W form forwards unchanged.
    return SetWindowLongPtrA(window, index, value);
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    return GetWindowLongPtrA(window, index);
}

BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
    // The message calls forward to the A forms with their arguments as given; no message text is
    // converted here.
    return GetMessageA(message, window, filterMin, filterMax);
}

LRESULT DispatchMessageW(const MSG* message) {
    return DispatchMessageA(message);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageA(window, message, wParam, lParam);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(window, message, wParam, lParam);
}
