/*
 * Builds one grid row of ten cells for a physical control and keeps them consistent: the
 * constructor fills the target, output-type and mode combos from the continuous or switch tables
 * chosen by the control's kind. OnCellEvent reacts to edits by refilling dependent cells, then
 * marks the row changed and notifies the model. Build*Record turn the cells into mapping records,
 * and Apply*Record match records back against the template tables to reselect cells.
 * SyncWithDevice moves both records through the event-map service as four entries each.
 * Programmatic cell changes run inside a Quiet scope so they do not re-enter OnCellEvent.
 */
#include "controlpanel/midiconfig/kz_midi_control_row.h"

#include <algorithm>
#include <cstring>

#include "controlpanel/midi/kz_event_map_entry.h"
#include "controlpanel/midiconfig/kz_midi_config_model.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_grid_adapter.h"
#include "devmgr/services/kz_command_services.h"

namespace {

// Column indices into cells_. Column 0 is the name cell, which never gets a callback.
constexpr int kTarget = 1;
constexpr int kType = 2;
constexpr int kMessage = 3;
constexpr int kChannel = 4;
constexpr int kMode = 5;
constexpr int kCc1 = 6;
constexpr int kVal1 = 7;
constexpr int kCc2 = 8;
constexpr int kVal2 = 9;
// Control Change status byte with channel nibble 0. The channel is ORed into the low nibble later.
constexpr std::uint8_t kControlChange = 0xB0;

struct ModeItem {
    const char16_t* text;
    std::uint16_t mode;
};
// The mode items carry the mode value as their data, so the mode column is read and selected by
// value, not by position.
constexpr ModeItem kModes[] = {{u"Single", KZ_MAPMODE_SINGLE},
                               {u"Toggle", KZ_MAPMODE_TOGGLE},
                               {u"Momentary", KZ_MAPMODE_MOMENTARY}};

// The data becomes the item's value, which KZ_COMBO_READ returns in SelectedData and KZ_COMBO_FIND
// matches in SelectData.
void Append(KzWidgetPtr& combo, const char16_t* text, std::uintptr_t data) {
    combo->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(text), data);
}

// Raises the row's update depth for a scope.
class Quiet {
  public:
    // While depth_ is above zero, OnCellEvent drops every event. The count nests, so inner Quiet
    // scopes inside outer ones keep the row quiet until the outermost ends.
    explicit Quiet(int& depth) : depth_(depth) { ++depth_; }
    ~Quiet() { --depth_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

  private:
    int& depth_;
};

// Messages 1 and 2 of a record (message 2 null when absent).
struct RecordMessages {
    const std::uint8_t* first = nullptr;
    std::uint32_t firstLength = 0;
    const std::uint8_t* second = nullptr;
    std::uint32_t secondLength = 0;
};
// Message 2 follows message 1 directly in payload. For example, lengths 3 and 3 put message 1 in
// payload[0..2] and message 2 in payload[3..5].
RecordMessages MessagesOf(const KzMIDIMappingRecord& r) {
    RecordMessages m;
    if (r.length1 > 0) {
        m.first = r.payload;
        m.firstLength = r.length1;
    }
    if (r.length2 > 0) {
        m.second = r.payload + r.length1;
        m.secondLength = r.length2;
    }
    return m;
}

// Accepts any channel. For example, B5 07 64 qualifies, while a two-byte message or a status of
// 0x90 does not.
bool IsControlChange(const std::uint8_t* message, std::uint32_t length) {
    return message != nullptr && length == 3 && (message[0] & 0xF0) == kControlChange;
}

}  // namespace

KzMIDIControlRow::KzMIDIControlRow(KzMIDIConfigModel* model, int gridRow, std::uint32_t kind,
                                   std::uint32_t index, const char16_t* name)
    : model_(model), gridRow_(gridRow), kind_(kind), index_(index) {
    // Keeps the initial fills and SetValue calls below from reaching OnCellEvent.
    Quiet quiet(depth_);
    for (int c = 0; c < KZ_MAPPING_CELLS; ++c) {
        IKzWidget* cell = nullptr;
        model_->Grid()->Command(KZ_GRID_CELL, gridRow, c, 0, 0,
                                reinterpret_cast<std::uintptr_t>(&cell), 0);
        cells_[c] = cell;
        if (c > 0) {
            cells_[c]->SetCallback(&KzMIDIControlRow::OnCellEvent, this);
        }
    }
    cells_[0]->SetText(name);
    cells_[kTarget]->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    // Target items carry data 0, so a target is identified by its position, which
    // BuildTargetRecord uses directly as the table index.
    const KzMIDIMessageTemplate* targets =
        Continuous() ? KzContinuousTargetTable : KzSwitchTargetTable;
    const int targetCount = Continuous() ? KZ_CONTINUOUS_TARGET_ROWS : KZ_SWITCH_TARGET_ROWS;
    for (int i = 0; i < targetCount; ++i) {
        Append(cells_[kTarget], targets[i].name, 0);
    }
    cells_[kType]->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    // ChosenType indexes Types() by the combo position, while SelectType finds items by typeId.
    // Both work only because the combo lists the types in table order.
    for (int i = 0; i < TypeCount(); ++i) {
        Append(cells_[kType], Types()[i].name, Types()[i].typeId);
    }
    cells_[kMode]->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        cells_[kMode]->Command(KZ_COMBO_INSERT, i, 0, 0, 0,
                               reinterpret_cast<std::uintptr_t>(kModes[i].text), kModes[i].mode);
    }
    // Every cell starts at value 0. The message list stays empty, and listed_ is null, so the
    // first FillMessageList after a type choice always fills it.
    for (int c = 1; c < KZ_MAPPING_CELLS; ++c) {
        cells_[c]->SetValue(0);
    }
    listed_ = nullptr;
    UpdateCells();
}

// The callbacks carry this row as context, so they are detached before the row is destroyed.
KzMIDIControlRow::~KzMIDIControlRow() {
    for (int c = 1; c < KZ_MAPPING_CELLS; ++c) {
        cells_[c]->SetCallback(nullptr, nullptr);
    }
}

bool KzMIDIControlRow::Continuous() const {
    return IsContinuousKind(kind_);
}

const KzMIDIOutputType* KzMIDIControlRow::Types() const {
    return Continuous() ? KzContinuousOutputTypes : KzSwitchOutputTypes;
}

int KzMIDIControlRow::TypeCount() const {
    return Continuous() ? KZ_CONTINUOUS_OUTPUT_TYPES : KZ_SWITCH_OUTPUT_TYPES;
}

const KzMIDIOutputType* KzMIDIControlRow::ChosenType() {
    const int t = cells_[kType]->GetValue();
    // An out-of-range value, such as -1 for no selection, gives null.
    return t >= 0 && t < TypeCount() ? &Types()[t] : nullptr;
}

const KzMIDIMessageTemplate* KzMIDIControlRow::ChosenMessage() {
    const KzMIDIOutputType* type = ChosenType();
    const int s = cells_[kMessage]->GetValue();
    if (type == nullptr || type->rows == nullptr || s < 0 ||
        s >= static_cast<int>(type->rowCount)) {
        return nullptr;
    }
    return &type->rows[s];
}

// Returns the selected item's data, or 0 when nothing is selected.
std::uintptr_t KzMIDIControlRow::SelectedData(int column) {
    const int selected = cells_[column]->GetValue();
    std::uintptr_t data = 0;
    if (selected >= 0) {
        cells_[column]->Command(KZ_COMBO_READ, selected, 0, 0, 0, 0,
                                reinterpret_cast<std::uintptr_t>(&data));
    }
    return data;
}

void KzMIDIControlRow::SelectData(int column, std::uintptr_t data) {
    // When no item carries the data, the current selection is left unchanged.
    const int index = cells_[column]->Command(KZ_COMBO_FIND, 1, 0, 0, 0, 0, data);
    if (index >= 0) {
        cells_[column]->SetValue(index);
    }
}

void KzMIDIControlRow::SelectType(std::uint32_t typeId) {
    SelectData(kType, typeId);
}

int KzMIDIControlRow::ColumnNumber(int column) {
    return cells_[column]->GetValue();
}

// Skipping the refill when the type is already listed keeps column 3's selection. A type with no
// rows leaves the previous list in place.
void KzMIDIControlRow::FillMessageList() {
    const KzMIDIOutputType* type = ChosenType();
    if (type == nullptr || type->rowCount == 0 || type == listed_) {
        return;
    }
    Quiet quiet(depth_);
    cells_[kMessage]->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    for (std::uint32_t i = 0; i < type->rowCount; ++i) {
        Append(cells_[kMessage], type->rows[i].name, 0);
    }
    listed_ = type;
}

void KzMIDIControlRow::UpdateCells() {
    const KzMIDIOutputType* type = ChosenType();
    // Type item 0 counts as no output. With value 0, the message, channel and mode cells are
    // hidden.
    const bool show = cells_[kType]->GetValue() > 0;
    const bool channel = show && type != nullptr && IsChannelOutputType(type->typeId);
    cells_[kMessage]->Show(show);
    cells_[kChannel]->Show(channel);
    // Continuous controls never show the mode or custom-controller cells.
    if (Continuous()) {
        for (int c = kMode; c <= kVal2; ++c) {
            cells_[c]->Show(false);
        }
        return;
    }
    const int s = cells_[kMessage]->GetValue();
    // The CC type with message row 0 means the user types the controller numbers and values.
    const bool custom = type != nullptr && type->typeId == KZ_MIDIOUT_CC && s == 0;
    const KzMIDIMessageTemplate* row = ChosenMessage();
    const bool selectable = row != nullptr && row->selectable != 0;
    cells_[kMode]->Show(show);
    // The mode is shown for any output but is editable only when the chosen template is marked
    // selectable.
    cells_[kMode]->Enable(show && selectable);
    cells_[kCc1]->Show(show && custom);
    cells_[kVal1]->Show(show && custom);
    // The second controller pair is needed only when the mode is not single, for example for the
    // other state of a toggle.
    const bool second = show && custom && SelectedData(kMode) != KZ_MAPMODE_SINGLE;
    cells_[kCc2]->Show(second);
    cells_[kVal2]->Show(second);
}

void KzMIDIControlRow::OnCellEvent(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                                   void* context) {
    auto* row = static_cast<KzMIDIControlRow*>(context);
    // Events raised inside a Quiet scope, or of any kind other than a change, are ignored.
    if (row == nullptr || row->depth_ > 0 || event != KZ_WIDGET_CHANGED) {
        return;
    }
    if (widget == row->cells_[kType].Raw()) {
        // A new type refills the message list, selects row 0 and, for switches, that row's mode.
        // This is done quietly so these SetValue calls do not recurse.
        if (row->cells_[kType]->GetValue() >= 0) {
            row->FillMessageList();
            {
                Quiet quiet(row->depth_);
                row->cells_[kMessage]->SetValue(0);
                const KzMIDIOutputType* type = row->ChosenType();
                if (!row->Continuous() && type != nullptr && type->rowCount > 0) {
                    row->SelectData(kMode, type->rows[0].mode);
                }
            }
            row->UpdateCells();
        }
    } else if (widget == row->cells_[kMessage].Raw()) {
        if (!row->Continuous()) {
            const KzMIDIMessageTemplate* chosen = row->ChosenMessage();
            Quiet quiet(row->depth_);
            // For switches the mode follows the chosen template, falling back to single when no
            // template matches.
            row->SelectData(kMode, chosen != nullptr ? chosen->mode : KZ_MAPMODE_SINGLE);
        }
        row->UpdateCells();
    } else if (widget == row->cells_[kMode].Raw()) {
        row->UpdateCells();
    }
    // Only events with flag 0 mark the row changed and notify the model. Other changes still
    // update the dependent cells.
    if (flag == 0) {
        row->changed_ = true;
        row->model_->OnRowEdited();
    }
}

// --- records -------------------------------------------------------------------------------

void KzMIDIControlRow::BuildTargetRecord(KzMIDIMappingRecord* r) {
    // Zeroing first means a target of item 0, or an out-of-range one, yields a record holding only
    // kind, index and part.
    std::memset(r, 0, sizeof *r);
    r->kind = static_cast<std::uint16_t>(kind_);
    r->index = static_cast<std::uint16_t>(index_);
    r->part = KZ_MAPPART_ORBLY;
    const KzMIDIMessageTemplate* table =
        Continuous() ? KzContinuousTargetTable : KzSwitchTargetTable;
    const int size = Continuous() ? KZ_CONTINUOUS_TARGET_ROWS : KZ_SWITCH_TARGET_ROWS;
    const int s = cells_[kTarget]->GetValue();
    if (s <= 0 || s >= size) {
        return;
    }
    const KzMIDIMessageTemplate& row = table[s];
    r->mode = static_cast<std::uint16_t>(row.mode);
    // Message 2 is copied only when message 1 exists.
    if (row.length1 > 0) {
        std::memcpy(r->payload, row.message1, row.length1);
        r->length1 = row.length1;
        if (row.length2 > 0) {
            std::memcpy(r->payload + row.length1, row.message2, row.length2);
            r->length2 = row.length2;
        }
    }
    // Range fields are filled only for continuous controls. Switch records leave them zero.
    if (Continuous()) {
        r->bits = row.bits;
        r->minimum = row.minimum;
        r->maximum = row.maximum;
        r->position = row.position;
    }
}

void KzMIDIControlRow::BuildMidiRecord(KzMIDIMappingRecord* r) {
    std::memset(r, 0, sizeof *r);
    r->kind = static_cast<std::uint16_t>(kind_);
    r->index = static_cast<std::uint16_t>(index_);
    r->part = KZ_MAPPART_MIDI_OUT;
    const KzMIDIOutputType* type = ChosenType();
    const KzMIDIMessageTemplate* row = ChosenMessage();
    if (type == nullptr || row == nullptr) {
        return;
    }
    auto copyRow = [&] {
        std::memcpy(r->payload, row->message1, row->length1);
        r->length1 = row->length1;
        if (row->length2 > 0) {
            std::memcpy(r->payload + row->length1, row->message2, row->length2);
            r->length2 = row->length2;
        }
    };
    if (!Continuous()) {
        r->mode = static_cast<std::uint16_t>(SelectedData(kMode));
        // For example, Cc1 7, Val1 127, toggle mode, Cc2 7 and Val2 0 give payload B0 07 7F B0 07
        // 00, with lengths 3 and 3. Values above 255 are truncated by the casts.
        if (type->typeId == KZ_MIDIOUT_CC && cells_[kMessage]->GetValue() == 0) {
            // Typed values are stored as bytes.
            r->payload[0] = kControlChange;
            r->payload[1] = static_cast<std::uint8_t>(ColumnNumber(kCc1));
            r->payload[2] = static_cast<std::uint8_t>(ColumnNumber(kVal1));
            r->length1 = 3;
            if (r->mode != KZ_MAPMODE_SINGLE) {
                r->payload[3] = kControlChange;
                r->payload[4] = static_cast<std::uint8_t>(ColumnNumber(kCc2));
                r->payload[5] = static_cast<std::uint8_t>(ColumnNumber(kVal2));
                r->length2 = 3;
            }
        } else {
            copyRow();
        }
    } else {
        r->mode = static_cast<std::uint16_t>(row->mode);
        r->bits = row->bits;
        r->minimum = row->minimum;
        r->maximum = row->maximum;
        r->position = row->position;
        copyRow();
    }
    // Channel 3 sets nibble 2, so B0 07 7F becomes B2 07 7F. A channel outside 1..16 leaves the
    // status bytes as copied.
    const int channel = ColumnNumber(kChannel);
    if (IsChannelOutputType(type->typeId) && channel >= 1 && channel <= 16) {
        const auto nibble = static_cast<std::uint8_t>(channel - 1);
        if (r->length1 > 0) {
            r->payload[0] = static_cast<std::uint8_t>((r->payload[0] & 0xF0) | nibble);
        }
        if (r->length2 > 0) {
            // Message 2's status byte lies at payload[length1].
            std::uint8_t& first = r->payload[r->length1];
            first = static_cast<std::uint8_t>((first & 0xF0) | nibble);
        }
    }
}

void KzMIDIControlRow::ApplyTargetRecord(const KzMIDIMappingRecord* r) {
    // Rejects records of another control, of the MIDI-out part, or ones that fail validation.
    if (r == nullptr || r->kind != kind_ || r->index != index_ || r->part != KZ_MAPPART_ORBLY ||
        !IsMappingRecordValid(*r)) {
        return;
    }
    {
        Quiet quiet(depth_);
        if (!Continuous()) {
            SelectData(kMode, r->mode);
        }
        const RecordMessages m = MessagesOf(*r);
        const int found = Continuous()
                              ? FindTemplateRow(KzContinuousTargetTable, KZ_CONTINUOUS_TARGET_ROWS,
                                                m.first, m.firstLength, m.second, m.secondLength)
                              : FindTemplateRow(KzSwitchTargetTable, KZ_SWITCH_TARGET_ROWS, m.first,
                                                m.firstLength, m.second, m.secondLength);
        // Messages that match no target row show as item 0.
        cells_[kTarget]->SetValue(found < 0 ? 0 : found);
        // changed_ is set even though events are quiet. SyncWithDevice clears it after a load.
        changed_ = true;
    }
    UpdateCells();
}

void KzMIDIControlRow::ApplyMidiRecord(const KzMIDIMappingRecord* r) {
    if (r == nullptr || r->kind != kind_ || r->index != index_ || r->part != KZ_MAPPART_MIDI_OUT ||
        !IsMappingRecordValid(*r)) {
        return;
    }
    {
        Quiet quiet(depth_);
        // Starts from the no-output type, then searches each type's rows in table order. The first
        // match wins, because the loop stops once found is set.
        SelectType(KZ_MIDIOUT_NONE);
        FillMessageList();
        if (!Continuous()) {
            SelectData(kMode, r->mode);
        }
        const RecordMessages m = MessagesOf(*r);
        bool found = false;
        for (int t = 0; t < TypeCount() && !found; ++t) {
            const KzMIDIOutputType& type = Types()[t];
            if (type.rowCount == 0) {
                continue;
            }
            const int row = FindTemplateRow(type.rows, static_cast<int>(type.rowCount), m.first,
                                            m.firstLength, m.second, m.secondLength);
            if (row < 0) {
                continue;
            }
            found = true;
            SelectType(type.typeId);
            FillMessageList();
            cells_[kMessage]->SetValue(row);
            if (IsChannelOutputType(type.typeId) && m.first != nullptr) {
                // The channel comes from the status low nibble plus one; for example, status 0x92
                // shows channel 3.
                cells_[kChannel]->SetValue((m.first[0] & 0x0F) + 1);
            }
        }
        // A CC message, or a pair of them, that matches no template is shown as a custom CC at row
        // 0. IsControlChange guarantees m.first is non-null. When message 2 is absent, the second
        // pair shows 0.
        const bool customPair = IsControlChange(m.first, m.firstLength) &&
                                (m.second == nullptr || IsControlChange(m.second, m.secondLength));
        if (!found && !Continuous() && customPair) {
            SelectType(KZ_MIDIOUT_CC);
            FillMessageList();
            cells_[kMessage]->SetValue(0);
            cells_[kChannel]->SetValue((m.first[0] & 0x0F) + 1);
            cells_[kCc1]->SetValue(m.first[1]);
            cells_[kVal1]->SetValue(m.first[2]);
            cells_[kCc2]->SetValue(m.second != nullptr ? m.second[1] : 0);
            cells_[kVal2]->SetValue(m.second != nullptr ? m.second[2] : 0);
        }
        changed_ = true;
    }
    UpdateCells();
}

void KzMIDIControlRow::ResetTarget() {
    {
        Quiet quiet(depth_);
        cells_[kTarget]->SetValue(0);
        changed_ = true;
    }
    UpdateCells();
}

// Restores the defaults: no output, message 0, channel 1, and mode and controller cells at 0.
void KzMIDIControlRow::ResetMidi() {
    {
        Quiet quiet(depth_);
        cells_[kType]->SetValue(0);
        FillMessageList();
        cells_[kMessage]->SetValue(0);
        cells_[kChannel]->SetValue(1);
        for (int c = kMode; c <= kVal2; ++c) {
            cells_[c]->SetValue(0);
        }
        changed_ = true;
    }
    UpdateCells();
}

// With a null service nothing happens and changed_ keeps its value.
void KzMIDIControlRow::SyncWithDevice(bool load) {
    KzKEvService* service = model_->Service();
    if (service == nullptr) {
        return;
    }
    std::uint32_t indices[4] = {};
    // GetEventKeys gives the four event-map indices of this control. Each record decodes into four
    // entries, one per index.
    GetEventKeys(kind_, index_, indices);
    KzMIDIMappingRecord record;
    if (!load) {
        KzEventMapEntry entries[4];
        BuildTargetRecord(&record);
        std::memset(entries, 0, sizeof entries);
        DecodeMappingRecord(&record, entries);
        for (int i = 0; i < 4; ++i) {
            // Target entries travel through SetRecord and GetRecord, MIDI-out entries through
            // SetBlock and GetBlock.
            service->SetRecord(indices[i], reinterpret_cast<const std::uint8_t*>(&entries[i]));
        }
        BuildMidiRecord(&record);
        std::memset(entries, 0, sizeof entries);
        DecodeMappingRecord(&record, entries);
        for (int i = 0; i < 4; ++i) {
            service->SetBlock(indices[i], reinterpret_cast<const std::uint8_t*>(&entries[i]));
        }
    } else {
        KzEventMapEntry primary[4];
        KzEventMapEntry midiOut[4];
        std::memset(primary, 0, sizeof primary);
        std::memset(midiOut, 0, sizeof midiOut);
        for (int i = 0; i < 4; ++i) {
            service->GetRecord(indices[i], reinterpret_cast<std::uint8_t*>(&primary[i]));
            service->GetBlock(indices[i], reinterpret_cast<std::uint8_t*>(&midiOut[i]));
            for (KzEventMapEntry* e : {&primary[i], &midiOut[i]}) {
                // Entries of type NONE get length 0 before being encoded.
                if (e->type == KZ_EVENTRY_NONE) {
                    e->length = 0;
                }
            }
        }
        // Resetting first means that when a record matches nothing, the cells show defaults rather
        // than the previous values.
        ResetTarget();
        EncodeMappingRecord(indices, primary, &record);
        ApplyTargetRecord(&record);
        ResetMidi();
        EncodeMappingRecord(indices, midiOut, &record);
        ApplyMidiRecord(&record);
    }
    // Both paths set changed_ along the way, so the row is marked in step with the device only
    // here, at the end.
    changed_ = false;
}
