// The MIDI page's controller.
#include "controlpanel/midi/kz_midi_tab_controller.h"

#include <cstring>

#include "controlpanel/main/kz_main_dlg_controller.h"
#include "controlpanel/midi/kz_event_map_entry.h"
#include "controlpanel/midi/kz_preset_files.h"
#include "controlpanel/midi/kz_velocity_curves.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "devmgr/control/kz_service_ids.h"
#include "devmgr/kmsg/kz_direct_midi.h"
#include "devmgr/services/kz_command_services.h"
#include "platform/shell/file_dialog.h"
#include "shared/kz_device_ids.h"

namespace {

// These ids must match the ones Attach fetches, because OnWidgetEvent tells the senders apart only
// by comparing GetID against them.
constexpr int kPresetBox = 1029;
constexpr int kSettings = 1052;
constexpr int kChannel = 1050;
constexpr int kPanic = 1031;
constexpr int kVelocity = 1061;
// "No Mapping" is always inserted first, so it sits at index 0, the index ApplyPreset treats as
// "clear every control".
constexpr std::uint32_t kNoMapping = 0;
constexpr std::size_t kTextRoom = 256;  // the preset box's text, with its terminator
// The preset name's room in its entry: its UTF-16 bytes with the terminator stay below 256.
constexpr std::size_t kNameEntryBytes = 256;
// ClearAllControls walks kind numbers 0 through 14 and asks ClearedControls how many controls each
// kind has.
constexpr std::uint32_t kControlKinds = 15;  // every kind number the maps could know

// A result with its top bit set counts as a failure; any other value, zero included, counts as
// success.
bool MidiTabFailed(std::uint32_t result) {
    return (result & 0x80000000u) != 0;
}

// Gives the raw byte view of an entry that the event-map service reads and writes; the pointer is
// only valid while the entry lives.
std::uint8_t* Bytes(KzEventMapEntry& entry) {
    return reinterpret_cast<std::uint8_t*>(&entry);
}

// The controls of a kind that "No Mapping" clears: four knobs and buttons,
// two footswitches, one of every other kind.
std::uint32_t ClearedControls(std::uint32_t kind) {
    if (kind == KZ_CONTROL_KNOB || kind == KZ_CONTROL_BUTTON) {
        return 4;
    }
    return kind == KZ_CONTROL_FOOTSWITCH ? 2 : 1;
}

// The preset name a device entry holds, at most 127 characters and always
// terminated, whatever length the device reports.
void EntryName(const KzEventMapEntry& entry, char16_t (&name)[kNameEntryBytes / 2]) {
    // Entry length is in bytes, two per UTF-16 unit. A length of 10 gives 5 units; a length above
    // 256, say 300, is taken as 128 units, which the next check trims to 127 so that name[127]
    // stays free for the terminator.
    std::size_t units = entry.length <= kNameEntryBytes ? entry.length / 2 : kNameEntryBytes / 2;
    if (units > kNameEntryBytes / 2 - 1) {
        units = kNameEntryBytes / 2 - 1;
    }
    std::size_t i = 0;
    for (; i < units; ++i) {
        // Units are stored low byte first, the same order ApplyPreset writes them in.
        const char16_t c = static_cast<char16_t>(entry.data[2 * i] | (entry.data[2 * i + 1] << 8));
        // A zero unit ends the name early, so padding after a shorter name is never copied.
        if (c == 0) {
            break;
        }
        name[i] = c;
    }
    name[i] = 0;
}

}  // namespace

KzMIDITabController::KzMIDITabController(KzMainDlgController* owner, std::uint32_t dialogId)
    : KzTabController(owner, dialogId) {}

// The service can be absent; every caller checks the result for null before using it.
KzKEvService* KzMIDITabController::EventMaps() const {
    return static_cast<KzKEvService*>(owner_->Service(KZ_SERVICE_KEV));
}

KzDirectMidiService* KzMIDITabController::Midi() const {
    return static_cast<KzDirectMidiService*>(owner_->Service(KZ_SERVICE_DIRECT_MIDI));
}

void KzMIDITabController::Attach(IKzWidgetStore* store) {
    // While busy_ is raised, OnWidgetEvent drops every notification, so filling the preset box
    // here cannot send a preset to the device.
    ++busy_;
    mappingGroup_ = store->GetWidget(1056);
    mappingText_ = store->GetWidget(1057);
    presets_ = store->GetWidget(kPresetBox);
    settings_ = store->GetWidget(kSettings);
    keyboardGroup_ = store->GetWidget(1058);
    channelText_ = store->GetWidget(1059);
    channel_ = store->GetWidget(kChannel);
    panicText_ = store->GetWidget(1060);
    panic_ = store->GetWidget(kPanic);
    velocity_ = store->GetWidget(kVelocity);
    // Only the five interactive widgets get the callback, with this controller as its context;
    // Detach clears the same five.
    for (KzWidgetPtr* w : {&channel_, &panic_, &presets_, &settings_, &velocity_}) {
        (*w)->SetCallback(&KzMIDITabController::OnWidgetEvent, this);
    }
    FillPresetList();
    --busy_;
}

void KzMIDITabController::Detach() {
    for (KzWidgetPtr* w : {&channel_, &panic_, &presets_, &settings_, &velocity_}) {
        (*w)->SetCallback(nullptr, nullptr);
    }
}

void KzMIDITabController::FillPresetList() {
    presets_->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    // Inserted before any preset file, so it keeps index 0 whatever files exist.
    presets_->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(u"No Mapping"),
                      kNoMapping);
    EnumPresetFiles(
        [](const WCHAR* name, void* context) {
            // The context is the address of presets_ passed below, so each file name is appended
            // after "No Mapping" in the order the enumeration reports them.
            auto* box = static_cast<KzWidgetPtr*>(context);
            (*box)->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(name),
                            0);
            return true;
        },
        &presets_);
}

void KzMIDITabController::ApplyOrRevert(bool apply) {
    // Nothing is saved or restored while the page is unavailable or before a change has marked it
    // modified.
    if (!available_ || modified_ == 0) {
        return;
    }
    // Apply passes false, which makes the shown values the new restore point; revert passes true,
    // which puts the remembered ones back.
    presets_->SaveRestoreValue(!apply);
    channel_->SaveRestoreValue(!apply);
    // The flag is cleared before UpdateApplyButtons so that the owner sees the page as unmodified.
    modified_ = 0;
    owner_->UpdateApplyButtons();
}

int KzMIDITabController::FindDevicePreset() {
    KzKEvService* maps = EventMaps();
    if (maps == nullptr) {
        return -1;
    }
    // Zeroed first: if the read writes nothing, the length stays 0, the name comes out empty and
    // the answer is -1.
    KzEventMapEntry entry{};
    maps->GetRecord(KZ_EVENT_PRESET_NAME, Bytes(entry));
    char16_t name[kNameEntryBytes / 2] = {};
    EntryName(entry, name);
    if (name[0] == 0) {
        return -1;
    }
    // The box is searched by its UTF-16 text from index 0.
    return presets_->Command(KZ_COMBO_FIND, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(name), 0);
}

void KzMIDITabController::OnDeviceChanged() {
    if (!available_) {
        return;
    }
    // busy_ keeps the SetValue calls below from firing ApplyPreset or SetNoteChannel back at the
    // device.
    ++busy_;
    const KzDeviceDescription* device = owner_->CurrentDevice();
    // Only these two products show the keyboard group and the Panic button.
    const bool keyboard = device != nullptr && (device->productId == KZ_PID_VELLOQ_OCHRE ||
                                                device->productId == KZ_PID_OCHRE);
    keyboardGroup_->Show(keyboard);
    panicText_->Show(keyboard);
    panic_->Show(keyboard);
    if (KzKEvService* maps = EventMaps()) {
        KzEventMapEntry entry{};
        // Channel 1 is the fallback when the read fails or returns an empty entry.
        int channel = 1;
        if (!MidiTabFailed(maps->GetBlock(KZ_EVENT_NOTE_CHANNEL, Bytes(entry))) &&
            entry.length != 0) {
            // The low nibble of the stored status is the zero-based channel: a stored 0x93 shows
            // channel 4, the inverse of SetNoteChannel.
            channel = (entry.data[0] & 0x0F) + 1;
        }
        channel_->SetValue(channel);
        // Calling SaveRestoreValue(false) right after SetValue makes the device's own values the
        // ones that revert returns to.
        channel_->SaveRestoreValue(false);
        const int preset = FindDevicePreset();
        // The value is -1 when the device names no preset or when its name is not in the list.
        presets_->SetValue(preset);
        presets_->SaveRestoreValue(false);
    }
    // A newly shown device starts unmodified even though values were set above.
    modified_ = 0;
    owner_->UpdateApplyButtons();
    --busy_;
}

void KzMIDITabController::OnWidgetEvent(std::uint32_t event, std::uint32_t, IKzWidget* widget,
                                        void* context) {
    auto* self = static_cast<KzMIDITabController*>(context);
    // Events raised while busy_ is above zero come from the controller's own SetValue calls and
    // are ignored.
    if (self == nullptr || self->busy_ > 0 || widget == nullptr) {
        return;
    }
    const int id = widget->GetID();
    // Change events are handled only from the preset box and the channel control, clicks only from
    // the three buttons; any other pairing is ignored.
    if (event == KZ_WIDGET_CHANGED) {
        if (id == kPresetBox) {
            self->ApplyPreset();
        } else if (id == kChannel) {
            self->SetNoteChannel();
        }
    } else if (event == KZ_WIDGET_CLICKED) {
        if (id == kPanic) {
            self->Panic();
        } else if (id == kSettings) {
            self->RefreshPresetList();
        } else if (id == kVelocity) {
            self->LoadVelocityCurves();
        }
    }
}

bool KzMIDITabController::SendMappingRecord(KzMIDIMappingRecord* record, void* context) {
    auto* self = static_cast<KzMIDITabController*>(context);
    // The function answers true on every path, including when nothing is written.
    KzKEvService* maps = self != nullptr ? self->EventMaps() : nullptr;
    if (maps == nullptr || record == nullptr) {
        return true;
    }
    std::uint32_t indices[4];
    // Fills indices with the control's four map keys, one for each entry the record decodes to.
    GetEventKeys(record->kind, record->index, indices);
    KzEventMapEntry entries[4] = {};
    if (!DecodeMappingRecord(record, entries)) {
        return true;  // a record that does not fit its entries is left out
    }
    for (int i = 0; i < 4; ++i) {
        // A part without a message is written as an empty entry of type NONE.
        if (entries[i].length == 0) {
            entries[i].type = KZ_EVENTRY_NONE;
        }
        // Parts without an index of their own land on index 0, which belongs to no control.
        if (record->part == KZ_MAPPART_ORBLY) {
            // The primary map is written through SetRecord; any part other than KZ_MAPPART_ORBLY
            // goes to the MIDI-out map through SetBlock.
            maps->SetRecord(indices[i], Bytes(entries[i]));
        } else {
            maps->SetBlock(indices[i], Bytes(entries[i]));
        }
    }
    return true;
}

void KzMIDITabController::ClearAllControls() {
    // Only kind, index and part are set, so every control is sent a record without messages, once
    // for each of the two maps.
    KzMIDIMappingRecord record{};
    for (std::uint32_t kind = 0; kind < kControlKinds; ++kind) {
        for (std::uint32_t index = 0; index < ClearedControls(kind); ++index) {
            record.kind = static_cast<std::uint16_t>(kind);
            record.index = static_cast<std::uint16_t>(index);
            for (std::uint16_t part : {KZ_MAPPART_ORBLY, KZ_MAPPART_MIDI_OUT}) {
                record.part = part;
                SendMappingRecord(&record, this);
            }
        }
    }
}

void KzMIDITabController::ApplyPreset() {
    if (KzKEvService* maps = EventMaps()) {
        // The name entry starts empty, so "No Mapping", no selection or a name too long for the
        // entry each store an empty preset name, which FindDevicePreset reads as no preset.
        KzEventMapEntry name{};
        name.type = KZ_EVENTRY_MIDI;
        // Index 0 is "No Mapping"; -1 means nothing is selected, and then text stays empty.
        const int chosen = presets_->GetValue();
        if (chosen == 0) {
            ClearAllControls();
        } else {
            WCHAR text[kTextRoom] = {};
            if (chosen >= 0) {
                // A name longer than the room reads as empty, never cut.
                presets_->Command(KZ_COMBO_READ, chosen, static_cast<int>(kTextRoom), 0, 0,
                                  reinterpret_cast<std::uintptr_t>(text), 0);
                // Forces a terminator even when the box filled the whole buffer.
                text[kTextRoom - 1] = 0;
            }
            // Each record read from the file is sent to the device as it is read, through
            // SendMappingRecord.
            ReadPresetFile(text, &KzMIDITabController::SendMappingRecord, this);
            std::size_t units = 0;
            while (text[units] != 0) {
                ++units;
            }
            // The byte count includes the terminator and must stay below 256, so at most 126 units
            // fit: 127 units would need (127 + 1) × 2 = 256 bytes.
            const std::size_t bytes = (units + 1) * sizeof(WCHAR);
            if (units != 0 && bytes < kNameEntryBytes) {
                name.length = static_cast<std::uint32_t>(bytes);
                for (std::size_t i = 0; i <= units; ++i) {
                    // Written low byte first, the order EntryName reads back; i runs up to units
                    // so the terminator is copied too.
                    name.data[2 * i] = static_cast<std::uint8_t>(text[i]);
                    name.data[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
                }
            }
        }
        maps->SetRecord(KZ_EVENT_PRESET_NAME, Bytes(name));
    }
    // The page is marked modified even when the service is absent.
    MarkModified();
}

void KzMIDITabController::SetNoteChannel() {
    KzKEvService* maps = EventMaps();
    const int channel = channel_->GetValue();
    // An out-of-range value or a missing service writes nothing, but the page is still marked
    // modified.
    if (maps != nullptr && channel >= 1 && channel <= 16) {
        KzEventMapEntry entry{};
        entry.type = KZ_EVENTRY_MIDI;
        entry.length = 3;
        // A note-on status for the channel: channel 1 gives 0x90 and channel 16 gives 0x9F. The
        // other two bytes stay zero from the zeroed entry.
        entry.data[0] = static_cast<std::uint8_t>(0x90 + channel - 1);
        maps->SetBlock(KZ_EVENT_NOTE_CHANNEL, Bytes(entry));
    }
    MarkModified();
}

void KzMIDITabController::Panic() {
    KzDirectMidiService* midi = Midi();
    // If opening the output fails, nothing is sent, and CloseOut is reached only after a
    // successful open.
    if (midi == nullptr || MidiTabFailed(midi->OpenOut())) {
        return;
    }
    // For each of the 16 channels, controller 123 (All Notes Off) is sent and then a note-off for
    // each of the 128 notes: 16 × 129 = 2064 three-byte messages.
    for (std::uint8_t c = 0; c < 16; ++c) {
        const std::uint8_t allNotesOff[3] = {static_cast<std::uint8_t>(0xB0 | c), 0x7B, 0x7F};
        midi->Send(allNotesOff, 3);
        for (std::uint8_t note = 0; note < 128; ++note) {
            const std::uint8_t noteOff[3] = {static_cast<std::uint8_t>(0x80 | c), note, 0};
            midi->Send(noteOff, 3);
        }
    }
    midi->CloseOut();
}

void KzMIDITabController::LoadVelocityCurves() {
    KzKEvService* maps = EventMaps();
    if (maps == nullptr) {
        return;
    }
    char file[256] = {};
    OPENFILENAMEA request{};
    request.lStructSize = sizeof(request);
    request.lpstrFile = file;
    // For the ANSI dialog, nMaxFile counts chars, so it equals the buffer's byte size.
    request.nMaxFile = sizeof(file);
    request.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameA(&request)) {
        return;
    }
    // Forces a terminator on the path before it is handed on.
    file[sizeof(file) - 1] = 0;
    // The whole file is checked before anything is written: a refused file changes nothing.
    KzVelocityCurves curves;
    if (!ReadVelocityCurveFile(file, curves)) {
        return;
    }
    // Curve i goes to entry KZ_EVENT_VELOCITY_CURVES + i, each exactly KZ_VELOCITY_CURVE_BYTES
    // long. This path never calls MarkModified.
    for (std::uint32_t i = 0; i < KZ_EVENT_VELOCITY_CURVE_COUNT; ++i) {
        KzEventMapEntry entry{};
        entry.type = KZ_EVENTRY_MIDI;
        entry.length = KZ_VELOCITY_CURVE_BYTES;
        std::memcpy(entry.data, curves[i], KZ_VELOCITY_CURVE_BYTES);
        maps->SetBlock(KZ_EVENT_VELOCITY_CURVES + i, Bytes(entry));
    }
}

void KzMIDITabController::RefreshPresetList() {
    // Not busy: selecting the device's preset fires the box's change, which sends it again.
    FillPresetList();
    // Selecting the preset the device names, or -1, after the list has been rebuilt.
    presets_->SetValue(FindDevicePreset());
}

void KzMIDITabController::MarkModified() {
    // Every change sets the flag; only ApplyOrRevert and OnDeviceChanged clear it.
    modified_ = 1;
    owner_->UpdateApplyButtons();
}
