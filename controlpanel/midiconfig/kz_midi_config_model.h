// KzMIDIConfigModel: the logic of the MIDI Control Settings dialog. It builds
// one KzMIDIControlRow per physical control of the selected device (the
// keyboards, the eight-input interfaces and the two-footswitch models each
// offer their own controls), shows the device's event maps in them, writes
// changed rows back (Apply), reads them again (Refresh) and saves, loads and
// deletes presets through the preset files. It reaches the dialog only
// through widgets and the device only through its event-map service.
#pragma once

#include <cstdint>

#include "controlpanel/midi/kz_mapping_record.h"
#include "controlpanel/midiconfig/kz_midi_control_row.h"
#include "controlpanel/widgets/kz_widget_ptr.h"

class KzKEvService;
struct KzDeviceDescription;

inline constexpr int KZ_MAX_MAPPING_ROWS = 19;

// The dialog's controls the model uses.
inline constexpr int KZ_ID_MIDI_DEVICE_NAME = 1048;
inline constexpr int KZ_ID_MIDI_PRESETS = 1053;
inline constexpr int KZ_ID_MIDI_SAVE = 1030;
inline constexpr int KZ_ID_MIDI_DELETE = 1049;
inline constexpr int KZ_ID_MIDI_APPLY = 3;
inline constexpr int KZ_ID_MIDI_REFRESH = 1054;
inline constexpr int KZ_ID_MIDI_GRID = 101;

// Errors the dialog reports after a command.
inline constexpr int KZ_MIDI_ERROR_LOAD = 1;
inline constexpr int KZ_MIDI_ERROR_SAVE = 2;
inline constexpr int KZ_MIDI_ERROR_DELETE = 3;

// The row names and controls a device of the product id offers, in grid order.
struct KzMIDIControlSpec {
    const char16_t* name;
    std::uint32_t kind;
    std::uint32_t index;
};
int KzMIDIControlsOf(std::uint16_t productId, KzMIDIControlSpec* out, int room);

class KzMIDIConfigModel {
  public:
    KzMIDIConfigModel() = default;
    ~KzMIDIConfigModel() = default;
    KzMIDIConfigModel(const KzMIDIConfigModel&) = delete;
    KzMIDIConfigModel& operator=(const KzMIDIConfigModel&) = delete;

    // The selected device and its event-map service (either may be null).
    void SetDevice(KzDeviceDescription* device, KzKEvService* service);
    void Attach(IKzWidgetStore* store);
    static void OnWidgetEvent(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                              void* context);
    void Apply();
    void Refresh();
    void LoadPreset();
    void SavePreset();
    void DeletePreset();
    void BeginPresetEdit();
    void OnRowEdited();
    void DeleteRows();

    int Error() const { return error_; }
    void ClearError() { error_ = 0; }
    KzKEvService* Service() const { return service_; }
    IKzWidget* Grid() const { return grid_.Get(); }
    int RowCount() const { return rowCount_; }
    int CurrentPreset() const { return currentPreset_; }
    bool Modified() const { return modified_; }

  private:
    static bool TakePresetRecord(KzMIDIMappingRecord* record, void* context);
    static bool NextPresetRecord(KzMIDIMappingRecord* record, void* context);
    void UpdateApplyButton();
    void UpdatePresetButtons();
    void ReadPresetName();
    void WritePresetName();
    // The preset box's text (at most 255 characters), terminated.
    void PresetText(char16_t (&text)[256]);

    KzMIDIControlRow* rows_[KZ_MAX_MAPPING_ROWS] = {};
    int rowCount_ = 0;
    int cursor_ = 0;
    int currentPreset_ = -1;
    bool modified_ = false;
    int error_ = 0;
    KzWidgetPtr deviceName_, presets_, save_, delete_, apply_, refresh_, grid_;
    KzDeviceDescription* device_ = nullptr;
    KzKEvService* service_ = nullptr;
};
