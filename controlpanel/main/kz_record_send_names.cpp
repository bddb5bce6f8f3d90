/*
 * Fills the two-column record-send list. Column 0 names each pair of record channels, and column 1
 * names the signal that pair carries, chosen from the product id, the selected input code and the
 * processed flag. FormatRecordSendName is the single entry point. The KZ_PID_CATRIX_JALO5 and
 * Z5-family ids get fixed rows on every call, and id 0 empties the list. Any other id gets one or
 * two pair rows, whose column 1 is rewritten on each call. g_listed records which product's rows
 * the list holds, so those rows are deleted and re-inserted only when the product changes.
 */
#include "controlpanel/main/kz_record_send_names.h"

#include <cstdio>
#include <cwchar>

#include "controlpanel/main/kz_driver_tab_controller.h"
#include "controlpanel/widgets/kz_basic_adapters.h"
#include "shared/kz_device_ids.h"

namespace {

// For one input code, the names shown for the first and second record pair; a null second makes
// both pairs fall back to the first name when unprocessed.
struct InputPairNames {
    std::uint32_t code;
    const char* first;
    const char* second;  // null when the input is one signal
};

// Searched linearly by code, so the order of entries does not matter. Codes 10 to 14 name the same
// source twice. A code missing here leaves the Instrument default in FormatRecordSendName.
constexpr InputPairNames kInputPairNames[] = {
    {0, "Line 1", nullptr},     {1, "Line 2", nullptr},     {2, "Line Stereo", nullptr},
    {3, "Line 1", "Line 2"},    {11, "Line 1", "Line 1"},   {12, "Line 2", "Line 2"},
    {4, "Mic 1", nullptr},      {5, "Mic 2", nullptr},      {6, "Mic Stereo", nullptr},
    {7, "Mic 1", "Mic 2"},      {13, "Mic 1", "Mic 1"},     {14, "Mic 2", "Mic 2"},
    {8, "Instrument", "Mic 1"}, {9, "Instrument", nullptr}, {10, "Instrument", "Instrument"},
};

// Column-1 text for the five Z5-family rows, indexed by row; KZ_PID_CATRIX_JALO5 uses only row 0
// and replaces it with "Main Out".
const char* const kZ5Sends[] = {"Main Out (Studio/Direct Mix)", "Tone 1 Only", "Tone 2 Only",
                                "Tone 1 Inputs Dry", "Tone 2 Inputs Dry"};

// The product id whose rows the list holds; none at load.
std::uint16_t g_listed = 0xFFFF;

// Only these seven ids look the input code up in kInputPairNames; every other id shows Instrument
// whatever the code.
bool NamesTheInput(std::uint16_t pid) {
    switch (pid) {
        case KZ_PID_VELLOQ_ROAN:
        case KZ_PID_VELLOQ_SORREL:
        case KZ_PID_VELLOQ_OCHRE:
        case KZ_PID_VELLOQ_VERMIL:
        case KZ_PID_ROAN:
        case KZ_PID_SORREL:
        case KZ_PID_OCHRE:
            return true;
        default:
            return false;
    }
}

// Each byte becomes one WCHAR of the same value; text past 127 characters is cut, and the
// terminator is always written.
void SetCell(IKzWidget* list, int row, int column, const char* narrow) {
    WCHAR text[128];
    std::size_t i = 0;
    for (; i + 1 < std::size(text) && narrow[i] != '\0'; ++i) {
        text[i] = static_cast<unsigned char>(narrow[i]);
    }
    text[i] = 0;
    list->Command(KZ_LIST_SET_TEXT, row, column, 0, 0, reinterpret_cast<std::uintptr_t>(text), 0);
}

// Inserts at the end (-1) but writes column 0 at `row`, so callers append rows in order to an
// emptied list, making `row` the new row's index.
void AppendRow(IKzWidget* list, int row, const char* pair) {
    list->Command(KZ_LIST_INSERT, -1, 0, 0, 0, 0, 0);
    SetCell(list, row, 0, pair);
}

// Column 1 reads, for example, "Mic 1 unprocessed"; snprintf cuts anything past 127 characters.
void Unprocessed(IKzWidget* list, int row, const char* name) {
    char text[128];
    std::snprintf(text, sizeof text, "%s unprocessed", name);
    SetCell(list, row, 1, text);
}

}  // namespace

// Two inclusive ranges of ids, so every id numerically between the ROAN and TAWNY constants of
// either range counts.
bool IsVelloqFamilyPid(std::uint16_t pid) {
    return (pid >= KZ_PID_VELLOQ_ROAN && pid <= KZ_PID_VELLOQ_TAWNY) ||
           (pid >= KZ_PID_ROAN && pid <= KZ_PID_TAWNY);
}

void FormatRecordSendName(IKzWidget* list, std::uint16_t pid, std::uint32_t inputCode,
                          bool processed) {
    if (list == nullptr) {
        return;
    }
    // These ids get a fixed list that is rebuilt on every call, whatever inputCode and processed
    // say.
    if (IsZ5FamilyPid(pid) || pid == KZ_PID_CATRIX_JALO5) {
        const int rows = pid == KZ_PID_CATRIX_JALO5 ? 1 : 5;
        list->Command(KZ_LIST_DELETE, -1, 0, 0, 0, 0, 0);
        for (int r = 0; r < rows; ++r) {
            char pair[16];
            if (r < 3) {
                // Worked names: r 0 gives "1-2", r 1 "3-4*", r 2 "5-6*"; r 3 and 4 give "7*" and
                // "8*".
                std::snprintf(pair, sizeof pair, "%d-%d%s", 2 * r + 1, 2 * r + 2, r > 0 ? "*" : "");
            } else {
                std::snprintf(pair, sizeof pair, "%d*", r + 4);
            }
            AppendRow(list, r, pair);
            // KZ_PID_CATRIX_JALO5 has the single row "1-2" / "Main Out"; the Z5 family shows all
            // five kZ5Sends entries.
            SetCell(list, r, 1, r == 0 && pid == KZ_PID_CATRIX_JALO5 ? "Main Out" : kZ5Sends[r]);
        }
        // Recording the id here means a later switch to a two-pair model still differs from
        // g_listed and rebuilds its rows.
        g_listed = pid;
        return;
    }
    // Id 0 is what ProductId reports without a device; the list empties, and g_listed 0 makes the
    // next real device rebuild.
    if (pid == 0) {
        list->Command(KZ_LIST_DELETE, -1, 0, 0, 0, 0, 0);
        g_listed = 0;
        return;
    }
    // The default also covers codes absent from the table, such as 0xFFFFFFFF for no selection.
    const char* first = "Instrument";
    const char* second = nullptr;
    if (NamesTheInput(pid)) {
        for (const InputPairNames& names : kInputPairNames) {
            if (names.code == inputCode) {
                first = names.first;
                second = names.second;
                break;
            }
        }
    }
    const bool twoPairs = IsVelloqFamilyPid(pid) || pid == KZ_PID_BRENLOW;
    // Rows are rebuilt only on a product change; otherwise the existing rows stay and only column
    // 1 below is rewritten.
    if (pid != g_listed) {
        list->Command(KZ_LIST_DELETE, -1, 0, 0, 0, 0, 0);
        AppendRow(list, 0, "1-2");
        if (twoPairs) {
            AppendRow(list, 1, "3-4*");
        }
        g_listed = pid;
    }
    if (!processed) {
        Unprocessed(list, 0, first);
    } else {
        SetCell(list, 0, 1, second == nullptr ? "Processed Tone" : "Processed Tone 1");
    }
    if (twoPairs) {
        if (!processed) {
            Unprocessed(list, 1, second != nullptr ? second : first);
        } else {
            SetCell(list, 1, 1, second == nullptr ? "Semi Processed Tone" : "Processed Tone 2");
        }
    }
}
