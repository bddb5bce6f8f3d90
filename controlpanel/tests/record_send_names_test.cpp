// The record-send list by model, input and processing, on a recording list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controlpanel/main/kz_record_send_names.h"
#include "controlpanel/widgets/kz_basic_adapters.h"
#include "shared/kz_device_ids.h"

namespace {

// Rows of two columns, and how often the rows were rebuilt.
class RecordingList : public IKzWidget {
  public:
    // This is the same ID the page test reads its record-send list from.
    int GetID() override { return 1089; }
    void Enable(bool) override {}
    bool IsEnabled() override { return true; }
    void Show(bool) override {}
    bool IsVisible() override { return true; }
    void SetValue(int) override {}
    void SaveRestoreValue(bool) override {}
    int GetValue() override { return 0; }
    void SetText(const WCHAR*) override {}
    void GetText(WCHAR*, std::uint32_t*) override {}
    void SetCallback(KzWidgetCallback, void*) override {}
    // Command is the only method with behaviour. A delete with a negative index clears every row
    // and counts one rebuild. An insert appends an empty row whatever its index. Set-text writes
    // column 0 when `arg` is 0 and the second column otherwise, and it ignores rows that don't
    // exist. Every call returns 1.
    int Command(int op, int index, int arg, int, int, std::uintptr_t param,
                std::uintptr_t) override {
        if (op == KZ_LIST_DELETE && index < 0) {
            rows.clear();
            ++rebuilds;
        } else if (op == KZ_LIST_INSERT) {
            rows.push_back({"", ""});
        } else if (op == KZ_LIST_SET_TEXT && index >= 0 && index < int(rows.size())) {
            const auto* text = reinterpret_cast<const WCHAR*>(param);
            std::string narrow;
            // Each UTF-16 unit is narrowed by truncation. That is enough for the plain ASCII texts
            // the cases expect.
            for (; *text != 0; ++text) {
                narrow.push_back(static_cast<char>(*text));
            }
            (arg == 0 ? rows[index].first : rows[index].second) = narrow;
        }
        return 1;
    }
    std::vector<std::pair<std::string, std::string>> rows;
    int rebuilds = 0;
};

using Rows = std::vector<std::pair<std::string, std::string>>;

// Each case runs on a new list. It passes a model, an input code and the processing flag, and it
// expects the full set of rows. The Z5 gives five rows, the Jalo5 one, and product 0 none.
TEST(RecordSendNames, ByModelInputAndProcessing) {
    struct Case {
        std::uint16_t pid;
        std::uint32_t code;
        bool processed;
        Rows rows;
    };
    const Case cases[] = {
        {KZ_PID_VELLOQ_SORREL,
         7,
         false,
         {{"1-2", "Mic 1 unprocessed"}, {"3-4*", "Mic 2 unprocessed"}}},
        {KZ_PID_VELLOQ_SORREL,
         7,
         true,
         {{"1-2", "Processed Tone 1"}, {"3-4*", "Processed Tone 2"}}},
        {KZ_PID_VELLOQ_ROAN, 9, true, {{"1-2", "Processed Tone"}, {"3-4*", "Semi Processed Tone"}}},
        {KZ_PID_BRENLOW,
         7,
         false,
         {{"1-2", "Instrument unprocessed"}, {"3-4*", "Instrument unprocessed"}}},
        {KZ_PID_VELLOQ_ASHEN,
         4,
         false,
         {{"1-2", "Instrument unprocessed"}, {"3-4*", "Instrument unprocessed"}}},
        {KZ_PID_VELLOQ_ROAN,
         0xFFFFFFFF,
         false,
         {{"1-2", "Instrument unprocessed"}, {"3-4*", "Instrument unprocessed"}}},
        {KZ_PID_CATRIX_Z5,
         9,
         true,
         {{"1-2", "Main Out (Studio/Direct Mix)"},
          {"3-4*", "Tone 1 Only"},
          {"5-6*", "Tone 2 Only"},
          {"7*", "Tone 1 Inputs Dry"},
          {"8*", "Tone 2 Inputs Dry"}}},
        {KZ_PID_CATRIX_JALO5, 9, false, {{"1-2", "Main Out"}}},
        {0, 9, false, {}},
    };
    for (const Case& c : cases) {
        // The trace prints the product id in hex and the code in decimal, so a failing case can be
        // picked out of the table.
        SCOPED_TRACE(testing::Message() << std::hex << c.pid << " code " << std::dec << c.code);
        RecordingList list;
        FormatRecordSendName(&list, 0, 0, false);  // forget the last model
        // The call with model 0 above clears the remembered model. This call therefore always
        // takes the rebuild path, never the rename-only one.
        FormatRecordSendName(&list, c.pid, c.code, c.processed);
        EXPECT_EQ(list.rows, c.rows);
    }
}

TEST(RecordSendNames, SameModelOnlyRenamesAndAnotherRebuilds) {
    RecordingList list;
    FormatRecordSendName(&list, KZ_PID_CATRIX_Z5, 9, false);
    FormatRecordSendName(&list, KZ_PID_VELLOQ_ROAN, 0, false);
    EXPECT_EQ(list.rows, (Rows{{"1-2", "Line 1 unprocessed"}, {"3-4*", "Line 1 unprocessed"}}));
    const int rebuilds = list.rebuilds;
    FormatRecordSendName(&list, KZ_PID_VELLOQ_ROAN, 3, false);
    EXPECT_EQ(list.rebuilds, rebuilds);
    EXPECT_EQ(list.rows, (Rows{{"1-2", "Line 1 unprocessed"}, {"3-4*", "Line 2 unprocessed"}}));
    // Tawny counts as a Velloq-family product and Brenlow does not.
    EXPECT_TRUE(IsVelloqFamilyPid(KZ_PID_TAWNY));
    EXPECT_FALSE(IsVelloqFamilyPid(KZ_PID_BRENLOW));
}

}  // namespace
