// The KzControlGrid window class: a bordered child window laying out a table
// of ordinary controls, one per cell, under a band of column titles, with
// grey lines between the cells and scroll bars when the table is larger
// than the window. The columns are fixed at creation by a
// KzControlGridCreateRecord given as the creation parameter (copied).
//
// Windows have no non-client area here, so the title band is the top of the
// client area and the cells sit below it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/gdi/gdi.h"

inline constexpr WCHAR KZ_GRID_CLASS[] = u"KzControlGrid";

inline constexpr DWORD KZGRID_NOHEADER = 0x00080000;     // grid style: no title band
inline constexpr DWORD KZGRID_COLUMN_SPIN = 0x00080000;  // EDIT column style: an up-down per cell

inline constexpr UINT KZGRID_GETCELL = WM_USER + 1001;  // wParam row | column << 16
inline constexpr UINT KZGRID_GETROWCOUNT = WM_USER + 1002;
inline constexpr UINT KZGRID_GETCOLUMNCOUNT = WM_USER + 1003;
inline constexpr UINT KZGRID_SETHEADER = WM_USER + 1004;  // wParam column, lParam text

struct KzControlGridColumn {
    WCHAR header[256];
    WCHAR className[128];
    std::uint32_t width;
    std::uint32_t textColour;
    std::uint32_t style;
    std::uint32_t minimum;
    std::uint32_t maximum;
    std::uint32_t cells;  // 0 in the record
};
static_assert(sizeof(KzControlGridColumn) == 792);

// A fixed header followed by `columnCount` columns.
struct KzControlGridCreateRecord {
    std::uint32_t rowCount;
    std::uint32_t columnCount;
    std::uint32_t rowHeight;
    KzControlGridColumn columns[1];
};

// The record's size for a number of columns (12 + 792 each).
inline constexpr std::size_t KzControlGridRecordSize(std::uint32_t columns) {
    return 12 + sizeof(KzControlGridColumn) * columns;
}

// A column as the applet's dialogs describe it: its width in horizontal
// dialog units.
struct KzGridColumnSpec {
    const WCHAR* title;
    const WCHAR* className;
    DWORD style;
    int widthUnits;
    COLORREF textColour = 0;
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
};
// A creation record for the dialog: widths and the row height (12 vertical
// dialog units) in its pixels.
std::vector<unsigned char> KzMakeGridRecord(HWND dialog, std::uint32_t rows,
                                            std::span<const KzGridColumnSpec> columns);
// The grid window over a placeholder control of the dialog (its left, top
// and width; the title band, the rows and 2 pixels high), with the control
// id given, under the host program's module. Null when it cannot be made.
HWND KzCreateGridOver(HWND dialog, int placeholderId, std::vector<unsigned char>& record,
                      int controlId);

bool RegisterControlGridClass(HINSTANCE instance);
void UnregisterControlGridClass(HINSTANCE instance);
LRESULT ControlGridWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
