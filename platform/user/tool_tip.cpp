// Tooltips: the tools and their texts are kept (for tests to read), nothing
// is shown.
#include <map>
#include <string>

#include "platform/user/control_state.h"
#include "platform/win32/text_encoding.h"

namespace {

struct ToolTipState {
    std::map<std::pair<HWND, UINT_PTR>, std::u16string> tools;
    bool active = true;
};

}  // namespace

LRESULT KzToolTipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ToolTipState* s = KzControlLifetime<ToolTipState>(window, message);
    if (s == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    const auto* tool = reinterpret_cast<const TTTOOLINFOW*>(lParam);
    switch (message) {
        case TTM_ADDTOOLW:
        case TTM_UPDATETIPTEXTW: {
            if (tool == nullptr) {
                return FALSE;
            }
            // A text pointer of -1 (LPSTR_TEXTCALLBACK) or a resource id is kept as empty.
            const bool plain = tool->lpszText != nullptr &&
                               reinterpret_cast<ULONG_PTR>(tool->lpszText) > 0xFFFF &&
                               reinterpret_cast<LONG_PTR>(tool->lpszText) != -1;
            s->tools[{tool->hwnd, tool->uId}] =
                plain ? std::u16string(KzWinWideView(tool->lpszText)) : std::u16string();
            return TRUE;
        }
        case TTM_ACTIVATE:
            s->active = wParam != 0;
            return 0;
        case TTM_SETDELAYTIME:
        case TTM_UPDATE:
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}
