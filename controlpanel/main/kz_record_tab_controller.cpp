/*
 * Drives the Inputs & Recording page. Attach binds the page's widgets and installs callbacks on
 * the input combo, the meter combo and the level slider. OnDeviceChanged refills the combos for
 * the current product and reads their values back from the config service or the driver. Poll,
 * every two seconds, follows the modeller and host application flags and, while the modeller runs,
 * the device's selected input. User changes reach the device at once through OnWidgetEvent and set
 * modified_; ApplyOrRevert then saves or restores the widgets' remembered values. Raising busy_
 * mutes the callbacks while the code sets widget values itself.
 */
#include "controlpanel/main/kz_record_tab_controller.h"

#include "controlpanel/main/kz_device_models.h"
#include "controlpanel/main/kz_driver_tab_controller.h"
#include "controlpanel/main/kz_main_dlg_controller.h"
#include "controlpanel/main/kz_record_send_names.h"
#include "controlpanel/mixer/kz_driver_messages.h"
#include "controlpanel/mixer/kz_level_laws.h"
#include "controlpanel/mixer/kz_strip_meter.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_level_adapters.h"
#include "devmgr/control/kz_service_ids.h"
#include "devmgr/services/kz_command_services.h"
#include "shared/kz_device_ids.h"

namespace {

// Elapsed answers true only once more than this many ms have passed.
constexpr std::uint32_t kPollIntervalMs = 2000;
// Means no combo selection; it matches no entry of kInputNames or the send-names table.
constexpr std::uint32_t kNoInput = 0xFFFFFFFF;
// Fallback when the config service cannot report the input; code 9 is "Instrument" in kInputNames.
constexpr std::uint32_t kInstrument = 9;
// Returned by KzMeterSourceIndex for an unknown pair and turned into combo selection -1.
constexpr std::uint32_t kNoSelection = 0xFF;

struct InputName {
    std::uint32_t code;
    const char* name;
};
// Names only; the combo's entry order comes from the model's row->inputs, not from this table.
constexpr InputName kInputNames[] = {{0, "Line 1"},
                                     {1, "Line 2"},
                                     {2, "Line Stereo"},
                                     {3, "Line 1 & 2"},
                                     {11, "Line 1 Dual Tone"},
                                     {12, "Line 2 Dual Tone"},
                                     {4, "Mic 1"},
                                     {5, "Mic 2"},
                                     {6, "Mic Stereo"},
                                     {7, "Mic 1 & 2"},
                                     {13, "Mic 1 Dual Tone"},
                                     {14, "Mic 2 Dual Tone"},
                                     {8, "Inst. & Mic 1"},
                                     {9, "Instrument"},
                                     {10, "Instrument Dual Tone"}};

struct MeterChoice {
    const char* name;
    std::uint8_t left;
    std::uint8_t right;
};
// The table index is the meter combo's item data. left and right are the pair passed to
// SelectHardwareMeters and matched when a pair is read back.
constexpr MeterChoice kMeterChoices[] = {{"Input", 0, 1},
                                         {"Send 1-2", 6, 7},
                                         {"Send 3-4", 8, 9},
                                         {"Monitor", 10, 11},
                                         {"Output", 14, 15}};

// A set top bit counts as failure, as in the HRESULT convention.
bool RecordTabFailed(std::uint32_t result) {
    return (result & 0x80000000u) != 0;
}

// Widens the way SetCell does, but cuts at 63 characters; `data` is stored as the entry's item
// data.
void AddEntry(KzWidgetPtr& combo, const char* narrow, std::uint32_t data) {
    WCHAR text[64];
    std::size_t i = 0;
    for (; i + 1 < std::size(text) && narrow[i] != '\0'; ++i) {
        text[i] = static_cast<unsigned char>(narrow[i]);
    }
    text[i] = 0;
    combo->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(text), data);
}

// An unknown code gets an empty name, so the combo still holds an entry that carries the code.
const char* InputNameOf(std::uint32_t code) {
    for (const InputName& entry : kInputNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return "";
}

// The dual-tone codes show as their plain input.
std::uint32_t PlainInput(std::uint32_t code) {
    // Example: code 13 becomes 4, so RefreshSelectedInput selects and relabels with "Mic 1" rather
    // than the dual-tone entry.
    switch (code) {
        case 10:
            return 9;
        case 11:
            return 0;
        case 12:
            return 1;
        case 13:
            return 4;
        case 14:
            return 5;
        default:
            return code;
    }
}

// Only these four ids show the meter-source combo and its label.
bool HasMeterSource(std::uint16_t pid) {
    return pid == KZ_PID_VELLOQ_SORREL || pid == KZ_PID_VELLOQ_OCHRE || pid == KZ_PID_SORREL ||
           pid == KZ_PID_OCHRE;
}

// For these ids the input combo is hidden and the monitor level slider is shown, and Poll returns
// early.
bool IsZ5Generation(std::uint16_t pid) {
    return IsZ5FamilyPid(pid) || pid == KZ_PID_CATRIX_JALO5;
}

}  // namespace

void KzMeterSourcePair(std::uint32_t index, std::uint8_t* left, std::uint8_t* right) {
    // Index 0 or anything outside 1-4 yields the Input pair; this includes no selection, since -1
    // cast to unsigned is out of range.
    const MeterChoice& choice = index >= 1 && index <= 4 ? kMeterChoices[index] : kMeterChoices[0];
    *left = choice.left;
    *right = choice.right;
}

// Linear search in which the first matching pair wins; a pair not in the table gives kNoSelection.
std::uint32_t KzMeterSourceIndex(std::uint8_t left, std::uint8_t right) {
    for (std::uint32_t i = 0; i < std::size(kMeterChoices); ++i) {
        if (kMeterChoices[i].left == left && kMeterChoices[i].right == right) {
            return i;
        }
    }
    return kNoSelection;
}

// Both directions go through the level-law helpers, so the slider and the tooltip use one mapping.
float KzMonitorLevelDb(int position) {
    return AppGainToDb(position);
}

int KzMonitorLevelPosition(float dB) {
    return AppDbToGain(dB);
}

// Null when the owner has no such service; every caller checks before use.
KzStudioCatrixConfigService* KzRecordTabController::Config() const {
    return static_cast<KzStudioCatrixConfigService*>(
        owner_->Service(KZ_SERVICE_STUDIOCATRIX_CONFIG));
}

// Gives 0 without a current device, which makes FormatRecordSendName empty the list.
std::uint16_t KzRecordTabController::ProductId() const {
    const KzDeviceDescription* device = owner_->CurrentDevice();
    return device != nullptr ? device->productId : 0;
}

// busy_ stays raised for the whole bind, so notifications raised meanwhile are dropped. Both
// application flags are read before ApplyVisibility uses them.
void KzRecordTabController::Attach(IKzWidgetStore* store) {
    ++busy_;
    modellerRunning_ = owner_->QornRunning();
    hostRunning_ = owner_->LumoraRunning();
    input_ = store->GetWidget(1088);
    inputLabel_ = store->GetWidget(1114);
    sends_ = store->GetWidget(1089);
    sendsLabel_ = store->GetWidget(1120);
    asioNote_ = store->GetWidget(1121);
    modellerNote_ = store->GetWidget(1090);
    hostNote_ = store->GetWidget(1122);
    meters_ = store->GetWidget(1091);
    metersLabel_ = store->GetWidget(1115);
    levelLabel_ = store->GetWidget(1117);
    level_ = store->GetWidget(1118);
    // Enables the slider's tooltip; SetLevelTooltip supplies its text.
    level_->Command(KZ_WIDGET_TOOLTIP_ON, 1, 0, 0, 0, 0, 0);
    for (KzWidgetPtr* w : {&input_, &meters_, &level_}) {
        (*w)->SetCallback(&KzRecordTabController::OnWidgetEvent, this);
    }
    ApplyVisibility();
    --busy_;
}

// Clears exactly the three callbacks Attach installed.
void KzRecordTabController::Detach() {
    for (KzWidgetPtr* w : {&input_, &meters_, &level_}) {
        (*w)->SetCallback(nullptr, nullptr);
    }
}

void KzRecordTabController::ApplyVisibility() {
    // With the host application running, the input and sends widgets are hidden and only the host
    // note shows, whatever the modeller state.
    if (hostRunning_) {
        for (KzWidgetPtr* w : {&input_, &inputLabel_, &sends_, &sendsLabel_, &asioNote_}) {
            (*w)->Show(false);
        }
        hostNote_->Show(true);
        return;
    }
    // The input combo is disabled and the modeller note shown while the modeller runs.
    input_->Enable(!modellerRunning_);
    modellerNote_->Show(modellerRunning_);
    for (KzWidgetPtr* w : {&inputLabel_, &input_, &sends_, &sendsLabel_, &asioNote_}) {
        (*w)->Show(true);
    }
    hostNote_->Show(false);
}

void KzRecordTabController::RelabelSends(std::uint32_t code) {
    // modellerRunning_ is passed as the processed flag, so send names switch to "Processed ..."
    // while the modeller runs.
    FormatRecordSendName(sends_.Get(), ProductId(), code, modellerRunning_);
}

// Reads the item data of the selected entry through KZ_COMBO_READ; no selection, or a read result
// other than 1, gives kNoInput.
std::uint32_t KzRecordTabController::SelectedInputCode() {
    const int index = input_->GetValue();
    if (index < 0) {
        return kNoInput;
    }
    std::uintptr_t data = kNoInput;
    if (input_->Command(KZ_COMBO_READ, index, 0, 0, 0, 0,
                        reinterpret_cast<std::uintptr_t>(&data)) != 1) {
        return kNoInput;
    }
    return static_cast<std::uint32_t>(data);
}

void KzRecordTabController::SetLevelTooltip(float dB) {
    // The tooltip is handed a pointer to the member levelTip_, which stays valid while the
    // controller lives.
    KzFormatDbText(levelTip_, dB);
    level_->Command(KZ_WIDGET_TOOLTIP_TEXT, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(levelTip_),
                    0);
}

void KzRecordTabController::Modified() {
    // Any user change sets modified_ to 1 and refreshes the Apply buttons.
    modified_ = 1;
    owner_->UpdateApplyButtons();
}

// Static trampoline: context is the controller given to SetCallback. Nothing is done while busy_ >
// 0, so values the code sets itself are neither sent nor marked modified.
void KzRecordTabController::OnWidgetEvent(std::uint32_t event, std::uint32_t, IKzWidget* widget,
                                          void* context) {
    auto* page = static_cast<KzRecordTabController*>(context);
    if (page == nullptr || page->busy_ > 0 || event != KZ_WIDGET_CHANGED) {
        return;
    }
    if (widget == page->input_.Raw()) {
        page->OnInputSelected();
    } else if (widget == page->meters_.Raw()) {
        page->OnMetersSelected();
    } else if (widget == page->level_.Raw()) {
        page->OnMonitorLevelChanged();
    }
}

// The send list is relabelled before the device is told, and the change is marked even without a
// config service.
void KzRecordTabController::OnInputSelected() {
    const std::uint32_t code = SelectedInputCode();
    RelabelSends(code);
    if (KzStudioCatrixConfigService* config = Config(); config != nullptr) {
        config->SelectInput(static_cast<std::uint8_t>(code));
    }
    Modified();
}

void KzRecordTabController::OnMetersSelected() {
    std::uint8_t left = 0;
    std::uint8_t right = 0;
    // The combo index is used as the kMeterChoices index, since entries were added in table order
    // with the index as data.
    KzMeterSourcePair(static_cast<std::uint32_t>(meters_->GetValue()), &left, &right);
    if (KzStudioCatrixConfigService* config = Config(); config != nullptr) {
        config->SelectHardwareMeters(left, right);
    }
    Modified();
}

void KzRecordTabController::OnMonitorLevelChanged() {
    // The slider position is converted to dB, sent to the driver and shown in the tooltip.
    const float dB = KzMonitorLevelDb(level_->GetValue());
    DrvSetOnboardMonitorLevel(dB);
    SetLevelTooltip(dB);
    Modified();
}

// Takes the device's input (Instrument on failure or without a service). It selects it only if it
// differs from the combo. A selection made here becomes the remembered value and clears modified_,
// so a later Cancel restores the device's value.
void KzRecordTabController::RefreshSelectedInput() {
    ++busy_;
    std::uint32_t code = kInstrument;
    if (KzStudioCatrixConfigService* config = Config(); config != nullptr) {
        std::uint8_t selected = 0;
        code = RecordTabFailed(config->GetSelectedInput(&selected)) ? kInstrument : selected;
    }
    code = PlainInput(code);
    if (SelectedInputCode() != code) {
        // Finds the entry carrying `code`; when the model's combo lacks it, the selection stays as
        // it was but the sends are still relabelled.
        const int index = input_->Command(KZ_COMBO_FIND, 1, 0, 0, 0, 0, code);
        if (index >= 0) {
            input_->SetValue(index);
            input_->SaveRestoreValue(false);
            modified_ = 0;
            owner_->UpdateApplyButtons();
        }
        RelabelSends(code);
    }
    --busy_;
}

void KzRecordTabController::OnDeviceChanged() {
    if (!available_) {
        return;
    }
    const std::uint16_t pid = ProductId();
    meters_->Show(HasMeterSource(pid));
    metersLabel_->Show(HasMeterSource(pid));
    // Z5 generation: no input choice; the send list gets its fixed rows and the slider loads the
    // driver's monitor level.
    if (IsZ5Generation(pid)) {
        input_->Show(false);
        inputLabel_->Show(false);
        RelabelSends(kNoInput);
        levelLabel_->Show(true);
        level_->Show(true);
        // busy_ keeps SetValue from running OnMonitorLevelChanged, which would send the level back
        // and mark the page modified.
        ++busy_;
        float dB = 0.0f;
        DrvGetOnboardMonitorLevel(&dB);
        level_->SetValue(KzMonitorLevelPosition(dB));
        SetLevelTooltip(dB);
        // The loaded level becomes the remembered value that Cancel returns to.
        level_->SaveRestoreValue(false);
        --busy_;
        return;
    }
    levelLabel_->Show(false);
    level_->Show(false);
    ++busy_;
    // row->inputs gives the model's codes in combo order, ending at KZ_LIST_END or at the array's
    // end.
    const KzDeviceModelRow* row = KzFindDeviceModel(pid);
    input_->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    if (row != nullptr) {
        for (std::uint32_t code : row->inputs) {
            if (code == KZ_LIST_END) {
                break;
            }
            AddEntry(input_, InputNameOf(code), code);
        }
    }
    // A Z5 device shown earlier may have hidden these; they return only when the host application
    // is not running.
    if (!hostRunning_) {
        input_->Show(true);
        inputLabel_->Show(true);
    }
    // Clearing the selection makes SelectedInputCode return kNoInput, which never equals a
    // refreshed code, so RefreshSelectedInput always selects and relabels.
    input_->SetValue(-1);
    RefreshSelectedInput();

    meters_->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    // Meter choices are added only for models found in the model table, with the kMeterChoices
    // index as item data.
    if (row != nullptr) {
        for (std::uint32_t i = 0; i < std::size(kMeterChoices); ++i) {
            AddEntry(meters_, kMeterChoices[i].name, i);
        }
    }
    std::uint32_t selection = kNoSelection;
    if (KzStudioCatrixConfigService* config = Config(); config != nullptr) {
        std::uint8_t pair[2] = {};
        // A failed read selects entry 0 (Input); a pair not in the table leaves no selection.
        selection = RecordTabFailed(config->GetMonitorLevel(pair))
                        ? 0
                        : KzMeterSourceIndex(pair[0], pair[1]);
    }
    meters_->SetValue(selection == kNoSelection ? -1 : static_cast<int>(selection));
    // The loaded values become the baseline and modified_ clears, so a device switch leaves
    // nothing to apply.
    input_->SaveRestoreValue(false);
    meters_->SaveRestoreValue(false);
    modified_ = 0;
    owner_->UpdateApplyButtons();
    --busy_;
}

void KzRecordTabController::Poll(std::uint32_t ticks) {
    // Runs at most once per interval and never for Z5-generation ids, which have no input combo to
    // follow.
    if (!available_ || !Elapsed(ticks, kPollIntervalMs) || IsZ5Generation(ProductId())) {
        return;
    }
    // When either application starts or stops, visibility is reapplied and the sends are
    // relabelled if shown. The input's current value then becomes the baseline, and modified_
    // clears.
    if (owner_->QornRunning() != modellerRunning_ || owner_->LumoraRunning() != hostRunning_) {
        modellerRunning_ = owner_->QornRunning();
        hostRunning_ = owner_->LumoraRunning();
        ++busy_;
        ApplyVisibility();
        if (sends_->IsVisible()) {
            RelabelSends(SelectedInputCode());
        }
        input_->SaveRestoreValue(false);
        modified_ = 0;
        owner_->UpdateApplyButtons();
        --busy_;
    }
    // While the modeller runs it can change the input, so the combo follows the device on each
    // interval.
    if (modellerRunning_) {
        RefreshSelectedInput();
    }
}

void KzRecordTabController::ApplyOrRevert(bool apply) {
    // Nothing happens unless a change is pending. Apply saves the widgets' current values; revert
    // restores the saved ones.
    if (!available_ || modified_ == 0) {
        return;
    }
    for (KzWidgetPtr* w : {&input_, &meters_, &level_}) {
        (*w)->SaveRestoreValue(!apply);
    }
    modified_ = 0;
    owner_->UpdateApplyButtons();
}
