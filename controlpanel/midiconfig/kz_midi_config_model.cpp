/*
 * Drives the control panel's MIDI mapping page. It fetches the page's widgets, builds one
 * KzMIDIControlRow per control the device offers, and reacts to the preset box and its buttons.
 * Presets are read through ReadPresetFile, whose callback TakePresetRecord hands each record to
 * every row. They are written through WritePresetFile, whose callback NextPresetRecord walks a
 * cursor over two records per row. Apply pushes changed rows to the device and stores the current
 * preset's name through the service, and Attach reads that name back to reselect the preset.
 * SetDevice must precede Attach, and DeleteRows detaches the widget callbacks that Attach sets.
 */
#include "controlpanel/midiconfig/kz_midi_config_model.h"

#include <cstring>
#include <iterator>

#include "controlpanel/midi/kz_event_map_entry.h"
#include "controlpanel/midi/kz_preset_files.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_grid_adapter.h"
#include "devmgr/device/kz_device_description.h"
#include "devmgr/services/kz_command_services.h"
#include "shared/kz_device_ids.h"

namespace {

// Which devices offer a control.
constexpr unsigned kKeyboard = 1;
// These are bit flags. A control's groups may combine them, while GroupOf gives one flag per
// product, so a control is offered when the two share a bit.
constexpr unsigned kEightInput = 2;
constexpr unsigned kFootswitches = 4;

struct ControlRow {
    KzMIDIControlSpec control;
    unsigned groups;
};
// The order of this table is the order of the grid rows for every device. The footswitch rows are
// the only ones that carry all three group bits.
constexpr ControlRow kControls[] = {
    {{u"Mod Wheel", KZ_CONTROL_MOD_WHEEL, 0}, kKeyboard},
    {{u"Sound Select Prev", KZ_CONTROL_SOUND_PREV, 0}, kKeyboard},
    {{u"Sound Select Next", KZ_CONTROL_SOUND_NEXT, 0}, kKeyboard},
    {{u"Knob 1", KZ_CONTROL_KNOB, 0}, kKeyboard},
    {{u"Knob 2", KZ_CONTROL_KNOB, 1}, kKeyboard},
    {{u"Knob 3", KZ_CONTROL_KNOB, 2}, kKeyboard},
    {{u"Knob 4", KZ_CONTROL_KNOB, 3}, kKeyboard},
    {{u"Button 1", KZ_CONTROL_BUTTON, 0}, kKeyboard},
    {{u"Button 2", KZ_CONTROL_BUTTON, 1}, kKeyboard},
    {{u"Button 3", KZ_CONTROL_BUTTON, 2}, kKeyboard},
    {{u"Button 4", KZ_CONTROL_BUTTON, 3}, kKeyboard},
    {{u"Transport Rew", KZ_CONTROL_REWIND, 0}, kKeyboard},
    {{u"Transport Fwd", KZ_CONTROL_FORWARD, 0}, kKeyboard},
    {{u"Transport Stop", KZ_CONTROL_STOP, 0}, kKeyboard},
    {{u"Transport Play", KZ_CONTROL_PLAY, 0}, kKeyboard},
    {{u"Transport Rec", KZ_CONTROL_RECORD, 0}, kKeyboard},
    {{u"Expression Pedal", KZ_CONTROL_EXPRESSION, 0}, kKeyboard | kEightInput},
    {{u"Footswitch 1", KZ_CONTROL_FOOTSWITCH, 0}, kKeyboard | kEightInput | kFootswitches},
    {{u"Footswitch 2", KZ_CONTROL_FOOTSWITCH, 1}, kKeyboard | kEightInput | kFootswitches},
};

unsigned GroupOf(std::uint16_t pid) {
    switch (pid) {
        case KZ_PID_VELLOQ_OCHRE:
        case KZ_PID_VELLOQ_VERMIL:
        case KZ_PID_OCHRE:
            return kKeyboard;
        case KZ_PID_VELLOQ_TAWNY:
        case KZ_PID_TAWNY:
            return kEightInput;
        case KZ_PID_VELLOQ_SORREL:
        case KZ_PID_SORREL:
            return kFootswitches;
        default:
            // An unknown product has no group, so no control matches it and the grid shows no
            // control rows.
            return 0;
    }
}

constexpr std::size_t kNameRoom = 256;

}  // namespace

int KzMIDIControlsOf(std::uint16_t productId, KzMIDIControlSpec* out, int room) {
    const unsigned group = GroupOf(productId);
    int count = 0;
    for (const ControlRow& row : kControls) {
        // Controls past `room` are dropped instead of being written beyond `out`, so the count
        // returned is never more than room.
        if ((row.groups & group) != 0 && count < room) {
            out[count++] = row.control;
        }
    }
    return count;
}

void KzMIDIConfigModel::SetDevice(KzDeviceDescription* device, KzKEvService* service) {
    device_ = device;
    service_ = service;
}

void KzMIDIConfigModel::Attach(IKzWidgetStore* store) {
    deviceName_ = store->GetWidget(KZ_ID_MIDI_DEVICE_NAME);
    presets_ = store->GetWidget(KZ_ID_MIDI_PRESETS);
    save_ = store->GetWidget(KZ_ID_MIDI_SAVE);
    delete_ = store->GetWidget(KZ_ID_MIDI_DELETE);
    apply_ = store->GetWidget(KZ_ID_MIDI_APPLY);
    refresh_ = store->GetWidget(KZ_ID_MIDI_REFRESH);
    grid_ = store->GetWidget(KZ_ID_MIDI_GRID);

    if (device_ != nullptr) {
        char16_t name[kNameRoom] = {};
        // Widens each byte of the device name to one UTF-16 unit and stops one short of the room,
        // so the zeroed array stays terminated. The cast through unsigned char keeps bytes above
        // 127 from sign-extending.
        for (std::size_t i = 0; i + 1 < kNameRoom && device_->name[i] != 0; ++i) {
            name[i] = static_cast<unsigned char>(device_->name[i]);
        }
        deviceName_->SetText(name);
    }

    presets_->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    EnumPresetFiles(
        [](const WCHAR* name, void* context) {
            static_cast<KzMIDIConfigModel*>(context)->presets_->Command(
                KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(name), 0);
            return true;
        },
        this);
    presets_->SetText(u"");

    const std::uint16_t pid = device_ != nullptr ? device_->productId : 0;
    KzMIDIControlSpec controls[KZ_MAX_MAPPING_ROWS];
    const int offered = KzMIDIControlsOf(pid, controls, KZ_MAX_MAPPING_ROWS);
    const int gridRows = grid_->Command(KZ_GRID_ROW_COUNT, 0, 0, 0, 0, 0, 0);
    std::fill(std::begin(rows_), std::end(rows_), nullptr);
    rowCount_ = 0;
    // Rows are limited both by the grid's own row count and by the rows_ array, so controls beyond
    // either limit are not shown.
    for (int i = 0; i < offered && rowCount_ < gridRows && rowCount_ < KZ_MAX_MAPPING_ROWS; ++i) {
        rows_[rowCount_] = new KzMIDIControlRow(this, rowCount_, controls[i].kind,
                                                controls[i].index, controls[i].name);
        ++rowCount_;
    }
    const int columns = grid_->Command(KZ_GRID_COLUMN_COUNT, 0, 0, 0, 0, 0, 0);
    // Grid rows that are left without a control have all of their cells hidden.
    for (int r = rowCount_; r < gridRows; ++r) {
        for (int c = 0; c < columns; ++c) {
            IKzWidget* cell = nullptr;
            grid_->Command(KZ_GRID_CELL, r, c, 0, 0, reinterpret_cast<std::uintptr_t>(&cell), 0);
            KzWidgetPtr(cell)->Show(false);
        }
    }
    for (int r = 0; r < rowCount_; ++r) {
        rows_[r]->SyncWithDevice(true);
    }
    // This runs after the preset list is filled, because the stored name is looked up among the
    // combo's entries.
    ReadPresetName();
    presets_->SetValue(currentPreset_);
    // The callbacks are attached only after the selection above is set, so setting it does not
    // trigger a preset load.
    for (KzWidgetPtr* w : {&presets_, &save_, &delete_, &apply_, &refresh_}) {
        (*w)->SetCallback(&KzMIDIConfigModel::OnWidgetEvent, this);
    }
    UpdateApplyButton();
    UpdatePresetButtons();
}

void KzMIDIConfigModel::ReadPresetName() {
    currentPreset_ = -1;
    if (service_ == nullptr) {
        return;
    }
    KzEventMapEntry entry;
    std::memset(&entry, 0, sizeof entry);
    // The entry is zeroed before the read, so a service that leaves it untouched yields length 0,
    // which means no preset.
    service_->GetRecord(KZ_EVENT_PRESET_NAME, reinterpret_cast<std::uint8_t*>(&entry));
    if (entry.length == 0) {
        return;
    }
    // The name is UTF-16 in the data, terminated within the entry.
    char16_t name[KZ_EVENTRY_DATA_BYTES / 2 + 1] = {};
    // The whole data area is copied and a terminator is forced one unit past it, so a name that
    // fills the entry still ends.
    std::memcpy(name, entry.data, KZ_EVENTRY_DATA_BYTES);
    name[KZ_EVENTRY_DATA_BYTES / 2] = 0;
    if (name[0] == 0) {
        return;
    }
    currentPreset_ =
        presets_->Command(KZ_COMBO_FIND, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(name), 0);
    if (currentPreset_ < 0) {
        // Every negative result of KZ_COMBO_FIND collapses to -1, the "no preset" value that
        // LoadPreset and UpdatePresetButtons test.
        currentPreset_ = -1;
    }
}

// Frees the rows and detaches every callback, so no widget event can reach a model whose rows are
// gone.
void KzMIDIConfigModel::DeleteRows() {
    for (KzMIDIControlRow*& row : rows_) {
        delete row;
        row = nullptr;
    }
    rowCount_ = 0;
    for (KzWidgetPtr* w : {&presets_, &save_, &delete_, &apply_, &refresh_}) {
        (*w)->SetCallback(nullptr, nullptr);
    }
}

void KzMIDIConfigModel::OnWidgetEvent(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                                      void* context) {
    auto* model = static_cast<KzMIDIConfigModel*>(context);
    if (model == nullptr) {
        return;
    }
    // Each event clears the last error before it acts.
    model->ClearError();
    if (event == KZ_WIDGET_CHANGED && widget == model->presets_.Raw()) {
        // A change with flag 1 begins an edit that is detached from any stored preset. Any other
        // change loads the selected entry.
        if (flag == 1) {
            model->BeginPresetEdit();
        } else {
            model->LoadPreset();
        }
    } else if (event == KZ_WIDGET_CLICKED) {
        if (widget == model->refresh_.Raw()) {
            model->Refresh();
        } else if (widget == model->delete_.Raw()) {
            model->DeletePreset();
        } else if (widget == model->apply_.Raw()) {
            model->Apply();
        } else if (widget == model->save_.Raw()) {
            model->SavePreset();
        }
    }
}

void KzMIDIConfigModel::OnRowEdited() {
    modified_ = true;
    UpdateApplyButton();
    UpdatePresetButtons();
}

// The terminator is forced at the last unit, so a text that fills the buffer still ends there.
void KzMIDIConfigModel::PresetText(char16_t (&text)[256]) {
    std::uint32_t length = 256;
    text[0] = 0;
    presets_->GetText(text, &length);
    text[255] = 0;
}

void KzMIDIConfigModel::LoadPreset() {
    const int s = presets_->GetValue();
    // Choosing the preset that is already current only refreshes the buttons. A selection of -1
    // becomes current without loading anything.
    if (s != currentPreset_) {
        if (s != -1) {
            char16_t name[256] = {};
            presets_->Command(KZ_COMBO_READ, s, 256, 0, 0, reinterpret_cast<std::uintptr_t>(name),
                              0);
            name[255] = 0;
            if (ReadPresetFile(name, &KzMIDIConfigModel::TakePresetRecord, this)) {
                modified_ = false;
            } else {
                // Rows may already hold records taken before the read failed, and modified_ keeps
                // its earlier value.
                error_ = KZ_MIDI_ERROR_LOAD;
            }
        }
        currentPreset_ = s;
    }
    UpdateApplyButton();
    UpdatePresetButtons();
}

bool KzMIDIConfigModel::TakePresetRecord(KzMIDIMappingRecord* record, void* context) {
    auto* model = static_cast<KzMIDIConfigModel*>(context);
    // Each record goes to every row in turn, and a part other than the two is ignored. The true
    // return means the read never stops here.
    for (int r = 0; r < model->rowCount_; ++r) {
        if (record->part == KZ_MAPPART_ORBLY) {
            model->rows_[r]->ApplyTargetRecord(record);
        } else if (record->part == KZ_MAPPART_MIDI_OUT) {
            model->rows_[r]->ApplyMidiRecord(record);
        }
    }
    return true;
}

void KzMIDIConfigModel::BeginPresetEdit() {
    // The text no longer names a stored preset, so there is no current preset. Save becomes
    // possible once there is text.
    currentPreset_ = -1;
    modified_ = true;
    UpdatePresetButtons();
}

void KzMIDIConfigModel::SavePreset() {
    // The cursor restarts, so NextPresetRecord begins with row 0's target record.
    cursor_ = 0;
    char16_t name[256];
    PresetText(name);
    if (name[0] == 0) {
        return;
    }
    if (!WritePresetFile(name, &KzMIDIConfigModel::NextPresetRecord, this)) {
        error_ = KZ_MIDI_ERROR_SAVE;
        return;
    }
    // A name that is already listed is not inserted again; a new one is placed first in the box.
    if (presets_->Command(KZ_COMBO_FIND, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(name), 0) <
        0) {
        presets_->Command(KZ_COMBO_INSERT, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(name), 0);
        // Current first: the selection's change must not load what was just written.
        currentPreset_ = 0;
        presets_->SetValue(0);
    }
    modified_ = false;
    UpdatePresetButtons();
}

bool KzMIDIConfigModel::NextPresetRecord(KzMIDIMappingRecord* record, void* context) {
    auto* model = static_cast<KzMIDIConfigModel*>(context);
    // There are two records per row: an even cursor gives the target record and an odd one the
    // MIDI record. For example, cursor 5 is row 2's MIDI record, and with 3 rows the write ends at
    // cursor 6.
    const int row = model->cursor_ / 2;
    if (row >= model->rowCount_) {
        return false;
    }
    if (model->cursor_ % 2 == 0) {
        model->rows_[row]->BuildTargetRecord(record);
    } else {
        model->rows_[row]->BuildMidiRecord(record);
    }
    ++model->cursor_;
    return true;
}

void KzMIDIConfigModel::DeletePreset() {
    char16_t name[256];
    PresetText(name);
    if (name[0] == 0) {
        return;
    }
    if (!DeletePresetFile(name)) {
        error_ = KZ_MIDI_ERROR_DELETE;
        return;
    }
    const int listed =
        presets_->Command(KZ_COMBO_FIND, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(name), 0);
    if (listed >= 0) {
        presets_->Command(KZ_COMBO_DELETE, listed, 0, 0, 0, 0, 0);
        presets_->SetValue(-1);
        presets_->SetText(u"");
        currentPreset_ = -1;
        delete_->Enable(false);
    }
}

void KzMIDIConfigModel::Apply() {
    for (int r = 0; r < rowCount_; ++r) {
        if (rows_[r]->Changed()) {
            // Only changed rows are written back. The preset name is written afterwards.
            rows_[r]->SyncWithDevice(false);
        }
    }
    WritePresetName();
    UpdateApplyButton();
}

void KzMIDIConfigModel::WritePresetName() {
    if (service_ == nullptr) {
        return;
    }
    KzEventMapEntry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.type = KZ_EVENTRY_MIDI;
    // A name is stored only when the mapping is unmodified and a preset is selected. Otherwise the
    // entry goes out with length 0, which ReadPresetName treats as no preset.
    if (!modified_ && currentPreset_ >= 0) {
        char16_t name[256] = {};
        presets_->Command(KZ_COMBO_READ, currentPreset_, 256, 0, 0,
                          reinterpret_cast<std::uintptr_t>(name), 0);
        name[255] = 0;
        std::size_t chars = 0;
        while (name[chars] != 0) {
            ++chars;
        }
        const std::size_t bytes = (chars + 1) * sizeof(char16_t);
        // The byte count includes the terminator and must stay below the data size. A name that
        // does not fit is not stored at all rather than cut.
        if (chars > 0 && bytes < KZ_EVENTRY_DATA_BYTES) {
            entry.length = static_cast<std::uint32_t>(bytes);
            std::memcpy(entry.data, name, bytes);
        }
    }
    service_->SetRecord(KZ_EVENT_PRESET_NAME, reinterpret_cast<const std::uint8_t*>(&entry));
}

void KzMIDIConfigModel::Refresh() {
    for (int r = 0; r < rowCount_; ++r) {
        rows_[r]->SyncWithDevice(true);
    }
    UpdateApplyButton();
}

void KzMIDIConfigModel::UpdateApplyButton() {
    bool changed = false;
    for (int r = 0; r < rowCount_; ++r) {
        // Once one row reports a change, the short-circuit skips Changed() on the rows after it.
        changed = changed || rows_[r]->Changed();
    }
    apply_->Enable(changed);
}

void KzMIDIConfigModel::UpdatePresetButtons() {
    char16_t name[256];
    PresetText(name);
    // Save needs unsaved edits and a non-empty name, and Delete needs a listed preset to be
    // current.
    save_->Enable(modified_ && name[0] != 0);
    delete_->Enable(currentPreset_ >= 0);
}
