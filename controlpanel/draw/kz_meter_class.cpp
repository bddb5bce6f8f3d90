// The KzMETER class: per-window state in a process-wide map, the private
// messages and the off-screen drawing of the bar.
#include "controlpanel/draw/kz_meter_class.h"

#include <algorithm>
#include <map>
#include <memory>

#include "controlpanel/draw/kz_offscreen_dc.h"
#include "controlpanel/theme/kz_theme_api.h"

namespace {

// Class style that asks the system to send double-click messages to the meter windows registered
// below.
inline constexpr UINT CS_DBLCLKS = 0x0008;

// One per meter window, kept in States() from WM_CREATE. By default the range is 0..10, the first
// segment from 7 is yellow and the first from 9 is red.
struct KzMeterState {
    HWND window = nullptr;
    int id = 0;
    int level = 0;
    int firstThreshold = 7;
    int secondThreshold = 9;
    int minimum = 0;
    int maximum = 10;
    DWORD style = 0;
    COLORREF background = 0;
    std::unique_ptr<KzOffscreenDC> offscreen;
    KzMeterGeometry geometry;
};

// Window -> state, from WM_CREATE to WM_DESTROY; UI thread only.
std::map<HWND, KzMeterState>& States() {
    // Built on first use and shared by every meter window in the process.
    static std::map<HWND, KzMeterState> states;
    return states;
}

// Indexed like the colour tables. RegisterMeterClass creates them and UnregisterMeterClass deletes
// them, and all meter windows draw with them in between.
HBRUSH g_brushes[4] = {};
HPEN g_pens[4] = {};

// Layout comes from the current client size and range. It is recomputed on WM_SIZE, WM_PAINT and
// KZMETER_GETIDEALRECT, so a new range shows at the next paint.
void ComputeGeometry(KzMeterState& s) {
    RECT client{};
    GetClientRect(s.window, &client);
    s.geometry = KzMeterLayout(client.right, client.bottom, s.minimum, s.maximum);
}

// Draws into the off-screen DC, never the screen. It fills the background and then draws the
// segments or the solid bar.
void DrawBar(KzMeterState& s, HDC dc, const RECT& client) {
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HWND parent = GetParent(s.window);
    // The parent's themed background is used only when dialog texture is on and the draw reports
    // 0. Otherwise the stored background colour fills the client.
    bool themed = KzThemeApi::IsThemeDialogTextureEnabled(parent) &&
                  KzThemeApi::DrawThemeParentBackground(s.window, dc, &client) == 0;
    if (!themed) {
        HBRUSH fill = CreateSolidBrush(s.background);
        FillRect(dc, &client, fill);
        DeleteObject(fill);
    }
    const KzMeterGeometry& g = s.geometry;
    // Segments are drawn when each is at least 2 pixels and the window lacks KZMETER_SOLID. A
    // solid bar is drawn for any other positive pitch.
    if (g.pitch >= 2 && (s.style & KZMETER_SOLID) == 0) {
        const int count = s.maximum - s.minimum;
        const int v = s.level - s.minimum;
        const int t1 = s.firstThreshold - s.minimum;
        const int t2 = s.secondThreshold - s.minimum;
        int current = -1;
        for (int i = 1; i <= count; ++i) {
            // Segment i counts from the minimum. Example: range 0..10, thresholds 7 and 9, level 8
            // gives segments 1-6 green, 7-8 yellow and 9-10 unlit.
            const int index = i > v ? 3 : (i < t1 ? 0 : (i >= t2 ? 2 : 1));
            // The brush and pen are reselected only when the colour changes between neighbouring
            // segments.
            if (index != current) {
                SelectObject(dc, g_brushes[index]);
                SelectObject(dc, g_pens[index]);
                current = index;
            }
            // Vertical segments stack up from the bottom, and horizontal ones start one pixel in.
            // Example: pitch 20, thickness 17, segment 3 spans left+41 to left+58.
            const int offset = (i - 1) * g.pitch;
            if (g.vertical) {
                Rectangle(dc, client.left, client.bottom - offset - g.thickness, client.right,
                          client.bottom - offset);
            } else {
                Rectangle(dc, client.left + offset + 1, client.top,
                          client.left + offset + 1 + g.thickness, client.bottom);
            }
        }
    } else if (g.pitch > 0) {
        // The whole solid bar takes one colour, chosen from the level against both thresholds.
        const int index = s.level >= s.secondThreshold ? 2 : s.level >= s.firstThreshold ? 1 : 0;
        SelectObject(dc, g_brushes[index]);
        SelectObject(dc, g_pens[index]);
        // Negative levels give length 0. Example: pitch 20 and level 5 make a 100-pixel bar.
        const long length = static_cast<long>(g.pitch) * std::max(s.level, 0);
        if (g.vertical) {
            Rectangle(dc, client.left, static_cast<int>(client.bottom - length), client.right,
                      client.bottom);
        } else {
            Rectangle(dc, client.left, client.top, static_cast<int>(client.left + length),
                      client.bottom);
        }
    }
    // Puts back the DC's original brush and pen.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

// A nonzero redraw flag invalidates and erases the whole client. Zero leaves the repaint to the
// caller.
void Redraw(HWND window, LPARAM redraw) {
    if (redraw != 0) {
        InvalidateRect(window, nullptr, TRUE);
    }
}

}  // namespace

// Example: 200x20 client, range 0..10 gives horizontal, pitch 20, gap max(3,1)=3, thickness 17.
// With pitch 5, the gap is 1 and the thickness 4.
KzMeterGeometry KzMeterLayout(int width, int height, int minimum, int maximum) {
    KzMeterGeometry g;
    g.vertical = height > width;
    g.longSide = g.vertical ? height : width;
    const int range = maximum - minimum;
    // An empty (or reversed) range gives no pitch rather than a division by zero.
    g.pitch = range > 0 ? g.longSide / range : 0;
    g.gap = std::max(g.pitch / 6, 1);
    g.thickness = g.pitch - g.gap;
    return g;
}

// Only missing objects are created, so registering again does not make duplicates.
bool RegisterMeterClass(HINSTANCE instance) {
    for (int i = 0; i < 4; ++i) {
        if (g_brushes[i] == nullptr) {
            g_brushes[i] = CreateSolidBrush(KZ_METER_BRUSH_COLOURS[i]);
        }
        if (g_pens[i] == nullptr) {
            g_pens[i] = CreatePen(PS_SOLID, 1, KZ_METER_PEN_COLOURS[i]);
        }
    }
    WNDCLASSW meter{};
    meter.style = CS_DBLCLKS;
    meter.lpfnWndProc = &MeterWndProc;
    meter.hInstance = instance;
    // System colour index plus one, as window classes expect for a system-colour background.
    meter.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
    meter.lpszClassName = KZ_METER_CLASS;
    return RegisterClassW(&meter) != 0;
}

// Handles are nulled so a later RegisterMeterClass creates them afresh.
void UnregisterMeterClass(HINSTANCE instance) {
    for (int i = 0; i < 4; ++i) {
        if (g_brushes[i] != nullptr) {
            DeleteObject(g_brushes[i]);
            g_brushes[i] = nullptr;
        }
        if (g_pens[i] != nullptr) {
            DeleteObject(g_pens[i]);
            g_pens[i] = nullptr;
        }
    }
    UnregisterClassW(KZ_METER_CLASS, instance);
}

LRESULT MeterWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The off-screen bitmap takes the client size at creation. The style read here decides solid
    // or segmented for the window's life.
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        RECT client{};
        GetClientRect(window, &client);
        KzMeterState state;
        state.window = window;
        state.id = GetDlgCtrlID(window);
        state.style = create != nullptr ? static_cast<DWORD>(create->style) : 0;
        state.background = GetSysColor(COLOR_BTNFACE);
        state.offscreen = std::make_unique<KzOffscreenDC>(client.right, client.bottom);
        States()[window] = std::move(state);
        return 0;
    }
    // Messages for a window without state go to the default procedure.
    const auto it = States().find(window);
    if (it == States().end()) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    KzMeterState& s = it->second;
    switch (message) {
        case WM_DESTROY:
            // The erase destroys the state and its off-screen DC, so `s` must not be used after
            // it.
            States().erase(it);
            return 0;
        case WM_SIZE:
            ComputeGeometry(s);
            // The low and high words are the new client width and height.
            s.offscreen->Resize(LOWORD(lParam), HIWORD(lParam));
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_ENABLE:
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_PAINT: {
            // The whole client is drawn off screen and copied in one BitBlt. WM_ERASEBKGND answers
            // 1 so nothing is erased beforehand, which avoids flicker.
            ComputeGeometry(s);
            PAINTSTRUCT paint{};
            HDC dc = BeginPaint(window, &paint);
            RECT client{};
            GetClientRect(window, &client);
            DrawBar(s, s.offscreen->GetDC(), client);
            BitBlt(dc, 0, 0, client.right, client.bottom, s.offscreen->GetDC(), 0, 0, SRCCOPY);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case KZMETER_SETRANGE: {
            // Either word may be the larger. Example: MAKELONG(10, 0) sets the range 0..10.
            const int a = LOWORD(wParam);
            const int b = HIWORD(wParam);
            s.minimum = std::min(a, b);
            s.maximum = std::max(a, b);
            Redraw(window, lParam);
            return 0;
        }
        case KZMETER_GETRANGE:
            return MAKELONG(static_cast<WORD>(s.minimum), static_cast<WORD>(s.maximum));
        case KZMETER_SETLEVEL:
            s.level = static_cast<int>(wParam);
            Redraw(window, lParam);
            return 0;
        case KZMETER_GETLEVEL:
            return s.level;
        case KZMETER_SETTHRESHOLDS:
            s.firstThreshold = LOWORD(wParam);
            s.secondThreshold = HIWORD(wParam);
            Redraw(window, lParam);
            return 0;
        case KZMETER_GETTHRESHOLDS:
            return MAKELONG(static_cast<WORD>(s.firstThreshold),
                            static_cast<WORD>(s.secondThreshold));
        case KZMETER_SETBKCOLOR: {
            const COLORREF previous = s.background;
            // Returns the colour it replaces. The new colour shows only where the themed
            // background is not drawn.
            s.background = static_cast<COLORREF>(wParam);
            Redraw(window, lParam);
            return static_cast<LRESULT>(previous);
        }
        case KZMETER_GETIDEALRECT: {
            auto* rect = reinterpret_cast<RECT*>(lParam);
            ComputeGeometry(s);
            if (rect != nullptr) {
                GetClientRect(window, rect);
                // The length is the range times the pitch, less the trailing gap, and never below
                // 0. Example: range 10, pitch 20, gap 3 gives 197. The client rectangle keeps its
                // short side.
                const int length = (s.maximum - s.minimum) * s.geometry.pitch - s.geometry.gap;
                if (s.geometry.vertical) {
                    rect->bottom = std::max(length, 0);
                } else {
                    rect->right = std::max(length, 0);
                }
            }
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}
