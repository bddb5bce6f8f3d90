/*
 * Drives the record page of the multi-input model. Each input has a type combo and a level LED,
 * each input pair a stereo-link check, and the page also holds the clock and meter sources, the
 * send list and a Restore Defaults button. User changes go to the driver at once and set bits in
 * modified_; ApplyOrRevert then saves or restores the widgets' remembered values. While the page
 * is active, Poll updates the LEDs on every call. Every two seconds it follows the running
 * applications. RefreshRoutingState maps the driver's routing mode to send-row text and to the
 * inputs and 1-2 link an application owns, which it locks and follows.
 */
#include "controlpanel/main/kz_tawny_record_tab_controller.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "controlpanel/main/kz_main_dlg_controller.h"
#include "controlpanel/mixer/kz_driver_messages.h"
#include "controlpanel/widgets/kz_basic_adapters.h"
#include "controlpanel/widgets/kz_combo_adapter.h"

namespace {

constexpr std::uint32_t kTawnyPollIntervalMs = 2000;
// Peak and clip hold times handed to every input's LED filter in Attach.
constexpr std::uint32_t kPeakHoldMs = 250;
constexpr std::uint32_t kClipHoldMs = 500;
// Number of UpdateLeds calls after a reset during which the LEDs are forced dark.
constexpr int kTawnyWarmUpPolls = 3;
// Frame shown while a clip is held: one past 14, the highest frame KzLevelToLedFrame returns from
// fifteen thresholds.
constexpr int kClipFrame = 15;
// Lies below the first threshold (-80), so the warm-up level maps to frame 0.
constexpr float kWarmUpDb = -300.0f;

// Modified bits: input 1, input 2 and the 1-2 link each have their own, so
// that adopting what an application set clears exactly that change.
constexpr std::uint32_t kOtherBit = 1;
constexpr std::uint32_t kInput1Bit = 2;
constexpr std::uint32_t kInput2Bit = 4;
constexpr std::uint32_t kPair12Bit = 8;

// Indexed by input n; input n belongs to pair n / 2 and is partnered with input n ^ 1.
constexpr int kInputIds[KZ_TAWNY_INPUT_COUNT] = {1072, 1071, 1076, 1075, 1085, 1084, 1088, 1087};
constexpr int kLedIds[KZ_TAWNY_INPUT_COUNT] = {1107, 1095, 1096, 1097, 1098, 1099, 1100, 1101};
constexpr int kLinkIds[KZ_TAWNY_PAIR_COUNT] = {1073, 1077, 1086, 1089};
constexpr int kSendsId = 1092;
constexpr int kClockId = 1066;
constexpr int kMetersId = 1067;
constexpr int kNoteId = 1039;
constexpr int kTawnyRestoreId = 1113;

struct Choice {
    const char* name;
    std::uint8_t data;
};
// Inputs 0 and 1 get all four types and the rest only Mic and Line. data is the type byte for
// DrvSetInput, so index and type differ: Mic is index 0 but type 1 in kAnalogueTypes.
constexpr Choice kAllTypes[] = {{"Instrument", 0}, {"Mic", 1}, {"Line", 2}, {"S/PDIF", 3}};
constexpr Choice kAnalogueTypes[] = {{"Mic", 1}, {"Line", 2}};
constexpr Choice kClockSources[] = {{"Internal", 0}, {"S/PDIF", 1}};

// Restore Defaults values: inputs 0-1 Instrument and the rest Line; pair 0 unlinked and the other
// pairs linked.
constexpr std::uint8_t kDefaultTypes[KZ_TAWNY_INPUT_COUNT] = {0, 0, 2, 2, 2, 2, 2, 2};
constexpr std::uint8_t kDefaultLinks[KZ_TAWNY_PAIR_COUNT] = {0, 1, 1, 1};

// Lower edge in dB of each LED frame; it must stay ascending for KzLevelToLedFrame's scan.
constexpr float kLedThresholds[] = {-80.0f, -65.0f, -50.0f, -35.0f, -20.0f, -15.0f, -11.0f, -7.0f,
                                    -4.0f,  -3.0f,  -2.0f,  -1.0f,  -0.8f,  -0.5f,  -0.2f};

template <std::size_t N>
void Widen(const char* narrow, WCHAR (&wide)[N]) {
    std::size_t i = 0;
    // Each byte is zero-extended into a WCHAR; text is cut at N-1 characters and always
    // terminated.
    for (; i + 1 < N && narrow[i] != '\0'; ++i) {
        wide[i] = static_cast<unsigned char>(narrow[i]);
    }
    wide[i] = 0;
}

// One "%d"/"%d-%d" pattern filled with one or two numbers.
template <std::size_t N>
void Format(WCHAR (&wide)[N], const char* pattern, int a, int b = 0) {
    // The narrow buffer also has N characters, so the result fits the wide one. Patterns with a
    // single %d ignore `b`.
    char text[N] = {};
    std::snprintf(text, sizeof text, pattern, a, b);
    Widen(text, wide);
}

void AddTawnyEntry(KzWidgetPtr& combo, const char* name, std::uint32_t data) {
    WCHAR text[64];
    Widen(name, text);
    combo->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(text), data);
}

template <std::size_t N>
void Fill(KzWidgetPtr& combo, const Choice (&choices)[N]) {
    // Entries are cleared, then added in table order, so an entry's index equals its table
    // position.
    combo->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    for (const Choice& choice : choices) {
        AddTawnyEntry(combo, choice.name, choice.data);
    }
}

void FillMeterSources(KzWidgetPtr& combo) {
    combo->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    WCHAR text[64];
    for (const char* pattern : {"Input %d-%d", "Output %d-%d"}) {
        // Input pairs carry data from 0 and Output pairs data from 6: "Output 3-4" carries 7. The
        // Processed entries carry 4 and 5, so list order differs from data order and selection
        // goes through IndexOf.
        const std::uint32_t base = pattern[0] == 'I' ? 0 : 6;
        for (int p = 0; p < KZ_TAWNY_PAIR_COUNT; ++p) {
            Format(text, pattern, 2 * p + 1, 2 * p + 2);
            combo->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(text),
                           base + static_cast<std::uint32_t>(p));
        }
    }
    Format(text, "Processed %d-%d", 9, 10);
    combo->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(text), 4);
    Format(text, "Processed %d-%d", 11, 12);
    combo->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(text), 5);
}

void SetTawnyCell(KzWidgetPtr& list, int row, int column, const WCHAR* text) {
    list->Command(KZ_LIST_SET_TEXT, row, column, 0, 0, reinterpret_cast<std::uintptr_t>(text), 0);
}

// Six rows, "1-2" to "11-12". Column 1 is named here only for rows below KZ_TAWNY_PAIR_COUNT; rows
// 4 and 5 get their text from RefreshRoutingState.
void FillSends(KzWidgetPtr& list) {
    list->Command(KZ_LIST_DELETE, -1, 0, 0, 0, 0, 0);
    WCHAR text[64];
    for (int row = 0; row < 6; ++row) {
        list->Command(KZ_LIST_INSERT, -1, 0, 0, 0, 0, 0);
        Format(text, "%d-%d", 2 * row + 1, 2 * row + 2);
        SetTawnyCell(list, row, 0, text);
        if (row < KZ_TAWNY_PAIR_COUNT) {
            Format(text, "Input %d-%d", 2 * row + 1, 2 * row + 2);
            SetTawnyCell(list, row, 1, text);
        }
    }
}

// The item data of the selected entry, or `none` without a selection.
std::uint32_t SelectedData(KzWidgetPtr& combo, std::uint32_t none) {
    // A failed KZ_COMBO_READ also yields `none`.
    const int index = combo->GetValue();
    std::uintptr_t data = none;
    if (index < 0 || combo->Command(KZ_COMBO_READ, index, 0, 0, 0, 0,
                                    reinterpret_cast<std::uintptr_t>(&data)) != 1) {
        return none;
    }
    return static_cast<std::uint32_t>(data);
}

int IndexOf(KzWidgetPtr& combo, std::uint32_t data) {
    // Maps a device value to the index of the entry whose item data equals it.
    return combo->Command(KZ_COMBO_FIND, 1, 0, 0, 0, 0, data);
}

std::uint32_t InputBit(int input) {
    // Inputs 0 and 1 have bits of their own; every other input shares kOtherBit.
    return input == 0 ? kInput1Bit : input == 1 ? kInput2Bit : kOtherBit;
}

}  // namespace

int KzLevelToLedFrame(float dB) {
    // Example: -3.5 dB is not below -4 but is below -3, giving frame 8. 0 dB passes every edge and
    // gives 14. NaN and anything under -80 give 0.
    if (std::isnan(dB) || dB < kLedThresholds[0]) {
        return 0;
    }
    constexpr int kLast = static_cast<int>(std::size(kLedThresholds)) - 1;
    for (int i = 0; i < kLast; ++i) {
        if (dB < kLedThresholds[i + 1]) {
            return i;
        }
    }
    return kLast;
}

KzTawnyRoutingState KzTawnyRouting(std::uint8_t mode, bool modellerRunning, bool hostRunning) {
    // The host application owns both inputs and writes its own rows whatever the mode. Otherwise
    // the mode chooses the text, and only modes 0-3 depend on the modeller flag. Example: mode 1
    // without the modeller reads "No Application (sending Input 2)" and owns nothing.
    KzTawnyRoutingState s{};
    const bool proc = modellerRunning;
    const char* none = "No Application (sending Input %d)";
    const char* nonePair = "No Application (sending Input %d-%d)";
    if (hostRunning) {
        s.input1Owned = s.input2Owned = true;
        Format(s.row5, "Lumora Rec Send %d-%d", 9, 10);
        Format(s.row6, "Lumora Rec Send %d-%d", 11, 12);
        return s;
    }
    switch (mode) {
        case 0:
        case 1: {
            s.input1Owned = mode == 0 && proc;
            s.input2Owned = mode == 1 && proc;
            // Mode 0 names Input 1 and mode 1 names Input 2.
            const int input = mode + 1;
            Format(s.row5, proc ? "Processed (Input %d)" : none, input);
            Format(s.row6, proc ? "Semi-processed (Input %d)" : none, input);
            break;
        }
        case 2:
            s.input1Owned = s.input2Owned = proc;
            Format(s.row5, proc ? "Processed (Input %d-%d)" : nonePair, 1, 2);
            Format(s.row6, proc ? "Semi-processed (Input %d-%d)" : nonePair, 1, 2);
            break;
        case 3:
            s.input1Owned = s.input2Owned = proc;
            Format(s.row5, proc ? "Processed Tone %d" : none, 1);
            Format(s.row6, proc ? "Processed Tone %d" : none, 2);
            break;
        case 4:
            // Mode 4 owns both inputs even when the modeller is not running.
            s.input1Owned = s.input2Owned = true;
            Format(s.row5, "Lumora Tone %d", 1);
            Format(s.row6, "Lumora Tone %d", 2);
            break;
        // Unknown modes own no input, so both input combos stay enabled.
        default:
            Widen("Unknown", s.row5);
            Widen("Unknown", s.row6);
            break;
    }
    return s;
}

void KzTawnyRecordTabController::Attach(IKzWidgetStore* store) {
    // Callbacks are installed before the combos are filled; busy_ keeps the fills from reaching
    // the handlers.
    ++busy_;
    modellerRunning_ = owner_->QornRunning();
    hostRunning_ = owner_->LumoraRunning();
    input1Owned_ = input2Owned_ = false;
    for (int n = 0; n < KZ_TAWNY_INPUT_COUNT; ++n) {
        inputs_[n] = store->GetWidget(kInputIds[n]);
        leds_[n] = store->GetWidget(kLedIds[n]);
        inputs_[n]->SetCallback(&KzTawnyRecordTabController::OnWidgetEvent, this);
        if (n < 2) {
            Fill(inputs_[n], kAllTypes);
        } else {
            Fill(inputs_[n], kAnalogueTypes);
        }
        filters_[n].SetPeakHold(kPeakHoldMs);
        filters_[n].SetClipHold(kClipHoldMs);
    }
    for (int p = 0; p < KZ_TAWNY_PAIR_COUNT; ++p) {
        links_[p] = store->GetWidget(kLinkIds[p]);
        links_[p]->SetCallback(&KzTawnyRecordTabController::OnWidgetEvent, this);
    }
    sends_ = store->GetWidget(kSendsId);
    clock_ = store->GetWidget(kClockId);
    meters_ = store->GetWidget(kMetersId);
    note_ = store->GetWidget(kNoteId);
    restore_ = store->GetWidget(kTawnyRestoreId);
    for (KzWidgetPtr* w : {&clock_, &meters_, &restore_}) {
        (*w)->SetCallback(&KzTawnyRecordTabController::OnWidgetEvent, this);
    }
    Fill(clock_, kClockSources);
    FillSends(sends_);
    // FillSends emptied rows 4 and 5, so the next RefreshRoutingState must write them whatever the
    // mode.
    rowsWritten_ = false;
    FillMeterSources(meters_);
    --busy_;
}

void KzTawnyRecordTabController::Detach() {
    for (KzWidgetPtr& w : inputs_) {
        w->SetCallback(nullptr, nullptr);
    }
    for (KzWidgetPtr& w : links_) {
        w->SetCallback(nullptr, nullptr);
    }
    for (KzWidgetPtr* w : {&clock_, &meters_, &restore_}) {
        (*w)->SetCallback(nullptr, nullptr);
    }
}

void KzTawnyRecordTabController::OnWidgetEvent(std::uint32_t event, std::uint32_t,
                                               IKzWidget* widget, void* context) {
    auto* page = static_cast<KzTawnyRecordTabController*>(context);
    // Both clicks and changes are dropped while busy_ > 0; a click matters only on the restore
    // button.
    if (page == nullptr || page->busy_ > 0) {
        return;
    }
    if (event == KZ_WIDGET_CLICKED) {
        if (widget == page->restore_.Raw()) {
            page->RestoreDefaults();
        }
        return;
    }
    if (event != KZ_WIDGET_CHANGED) {
        return;
    }
    for (int n = 0; n < KZ_TAWNY_INPUT_COUNT; ++n) {
        if (widget == page->inputs_[n].Raw()) {
            page->OnInputSourceChanged(n);
            return;
        }
    }
    for (int p = 0; p < KZ_TAWNY_PAIR_COUNT; ++p) {
        if (widget == page->links_[p].Raw()) {
            page->OnStereoLinkChanged(p);
            return;
        }
    }
    if (widget == page->clock_.Raw()) {
        page->OnClockSourceChanged();
    } else if (widget == page->meters_.Raw()) {
        page->OnMeterSourceChanged();
    }
}

void KzTawnyRecordTabController::MarkModified(std::uint32_t bits) {
    modified_ |= bits;
    owner_->UpdateApplyButtons();
}

void KzTawnyRecordTabController::ResetLed(int input) {
    filters_[input].Reset();
    leds_[input]->SetValue(0);
}

void KzTawnyRecordTabController::OnInputSourceChanged(int n) {
    const int selected = inputs_[n]->GetValue();
    // On a linked pair the partner is set to the same entry, for example input 5 copying onto 4.
    // syncing_ keeps the partner's handler from copying back.
    if (!syncing_ && links_[n / 2]->GetValue() == 1) {
        // The partner takes the same entry; its own handler sends its type.
        syncing_ = true;
        inputs_[n ^ 1]->SetValue(selected);
        syncing_ = false;
    }
    // Without a selection, type 0 is sent.
    const auto type = static_cast<std::uint8_t>(SelectedData(inputs_[n], 0));
    DrvSetInput(static_cast<std::uint8_t>(n), type);
    MarkModified(InputBit(n));
    // After a source change the LED starts dark, with cleared peak and clip holds.
    ResetLed(n);
}

void KzTawnyRecordTabController::OnStereoLinkChanged(int p) {
    const int linked = links_[p]->GetValue();
    if (linked == 1) {
        // Linking makes the pair's second input show the first input's entry.
        inputs_[2 * p + 1]->SetValue(inputs_[2 * p]->GetValue());
    }
    owner_->PostEvent(KZ_EVENT_STEREO_LINK, static_cast<KzEventWord>(p),
                      static_cast<KzEventWord>(linked), 0, 0);
    DrvSetStereoInputPair(static_cast<std::uint8_t>(p), linked == 1 ? 1 : 0);
    // Pair 0 has its own bit, which RefreshRoutingState clears when an application takes the link.
    MarkModified(p == 0 ? kPair12Bit : kOtherBit);
}

void KzTawnyRecordTabController::OnClockSourceChanged() {
    // With no selection nothing is sent and nothing is marked.
    if (clock_->GetValue() < 0) {
        return;
    }
    DrvSetClockSource(static_cast<std::uint8_t>(SelectedData(clock_, 0)));
    MarkModified(kOtherBit);
}

void KzTawnyRecordTabController::OnMeterSourceChanged() {
    if (meters_->GetValue() < 0) {
        return;
    }
    DrvSetVuSource(static_cast<std::uint8_t>(SelectedData(meters_, 0)));
    MarkModified(kOtherBit);
}

// The 1-2 link belongs to whichever application runs, as its locked check
// box shows: Restore Defaults leaves it alone while either runs, as it leaves
// the inputs that application owns.
void KzTawnyRecordTabController::RestoreDefaults() {
    for (int n = 0; n < KZ_TAWNY_INPUT_COUNT; ++n) {
        if ((n == 0 && input1Owned_) || (n == 1 && input2Owned_)) {
            continue;
        }
        DrvSetInput(static_cast<std::uint8_t>(n), kDefaultTypes[n]);
    }
    for (int p = 0; p < KZ_TAWNY_PAIR_COUNT; ++p) {
        if (p == 0 && ApplicationRunning()) {
            continue;
        }
        DrvSetStereoInputPair(static_cast<std::uint8_t>(p), kDefaultLinks[p]);
    }
    DrvSetClockSource(0);
    DrvSetVuSource(0);
    // ReadFromDevice(false) selects the restored values and marks the changed ones modified, so
    // Cancel can still undo the restore.
    ReadFromDevice(false);
    owner_->UpdateApplyButtons();
}

void KzTawnyRecordTabController::FollowOwnedInput(int n, std::uint32_t bit) {
    std::uint8_t type = 0;
    // On a driver failure the widget and its modified bit stay as they were.
    if (KzFailed(DrvGetInput(static_cast<std::uint8_t>(n), &type))) {
        return;
    }
    const int index = IndexOf(inputs_[n], type);
    if (index >= 0 && index != inputs_[n]->GetValue()) {
        inputs_[n]->SetValue(index);
    }
    // Remembered and unmarked even when it already showed: Cancel must never
    // send back a value the application set.
    inputs_[n]->SaveRestoreValue(false);
    modified_ &= ~bit;
}

void KzTawnyRecordTabController::RefreshRoutingState() {
    std::uint8_t mode = 0;
    // A failed read is treated as mode 0.
    if (KzFailed(DrvGetRouting(&mode))) {
        mode = 0;
    }
    const KzTawnyRoutingState state = KzTawnyRouting(mode, modellerRunning_, hostRunning_);
    input1Owned_ = state.input1Owned;
    input2Owned_ = state.input2Owned;

    ++busy_;
    // Rows 4 and 5 are rewritten only on the first call, or when the mode or the
    // application-running state differs from the last write.
    if (!rowsWritten_ || mode != rowsMode_ || ApplicationRunning() != rowsForApplication_) {
        SetTawnyCell(sends_, 4, 1, state.row5);
        SetTawnyCell(sends_, 5, 1, state.row6);
        rowsWritten_ = true;
        rowsMode_ = mode;
        rowsForApplication_ = ApplicationRunning();
    }
    note_->Show(ApplicationRunning());

    inputs_[0]->Enable(!input1Owned_);
    if (input1Owned_) {
        FollowOwnedInput(0, kInput1Bit);
    }
    inputs_[1]->Enable(!input2Owned_);
    if (input2Owned_) {
        // In mode 4 input 2 mirrors input 1's entry instead of reading the driver, and that entry
        // becomes its baseline.
        if (mode == 4) {
            inputs_[1]->SetValue(inputs_[0]->GetValue());
            inputs_[1]->SaveRestoreValue(false);
            modified_ &= ~kInput2Bit;
        } else {
            FollowOwnedInput(1, kInput2Bit);
        }
    }

    // The 1-2 link is locked while any application runs, and is forced linked only in mode 2. The
    // event is posted only when the check actually flips.
    links_[0]->Enable(!ApplicationRunning());
    if (ApplicationRunning()) {
        const int linked = mode == 2 ? 1 : 0;
        if (links_[0]->GetValue() != linked) {
            links_[0]->SetValue(linked);
            owner_->PostEvent(KZ_EVENT_STEREO_LINK, 0, static_cast<KzEventWord>(linked), 0, 0);
        }
        links_[0]->SaveRestoreValue(false);
        modified_ &= ~kPair12Bit;
    }
    --busy_;
    owner_->UpdateApplyButtons();
}

void KzTawnyRecordTabController::ReadFromDevice(bool remember) {
    ++busy_;
    // Routing goes first so the owned flags are current; owned inputs and the application's 1-2
    // link are skipped below.
    RefreshRoutingState();
    // Selects `index` when it differs; then remembers it, or marks it
    // modified when it changed.
    auto adopt = [&](KzWidgetPtr& widget, int index, std::uint32_t bit) {
        // With remember, every value becomes the baseline; without it, only changed widgets set
        // their bit, so Apply and Cancel see them.
        const bool changed = widget->GetValue() != index;
        if (changed) {
            widget->SetValue(index);
        }
        if (remember) {
            widget->SaveRestoreValue(false);
        } else if (changed) {
            modified_ |= bit;
        }
        return changed;
    };
    for (int n = 0; n < KZ_TAWNY_INPUT_COUNT; ++n) {
        if ((n == 0 && input1Owned_) || (n == 1 && input2Owned_)) {
            continue;
        }
        std::uint8_t type = 0;
        if (KzSucceeded(DrvGetInput(static_cast<std::uint8_t>(n), &type))) {
            adopt(inputs_[n], IndexOf(inputs_[n], type), InputBit(n));
        }
    }
    for (int p = 0; p < KZ_TAWNY_PAIR_COUNT; ++p) {
        if (p == 0 && ApplicationRunning()) {
            continue;
        }
        std::uint8_t linked = 0;
        if (KzSucceeded(DrvGetStereoInputPair(static_cast<std::uint8_t>(p), &linked))) {
            const int value = linked != 0 ? 1 : 0;
            // The link event is posted only when the check changed.
            if (adopt(links_[p], value, p == 0 ? kPair12Bit : kOtherBit)) {
                owner_->PostEvent(KZ_EVENT_STEREO_LINK, static_cast<KzEventWord>(p),
                                  static_cast<KzEventWord>(value), 0, 0);
            }
        }
    }
    std::uint8_t source = 0;
    if (KzSucceeded(DrvGetClockSource(&source))) {
        adopt(clock_, IndexOf(clock_, source), kOtherBit);
    }
    if (KzSucceeded(DrvGetVuSource(&source))) {
        adopt(meters_, IndexOf(meters_, source), kOtherBit);
    }
    if (remember) {
        // Bits the adopt calls set are discarded here because everything was just remembered.
        modified_ = 0;
    }
    --busy_;
}

void KzTawnyRecordTabController::OnDeviceChanged() {
    if (!available_) {
        return;
    }
    // Restarts the dark warm-up and clears every LED before the settings are read as the new
    // baseline.
    warmUp_ = 0;
    for (int n = 0; n < KZ_TAWNY_INPUT_COUNT; ++n) {
        ResetLed(n);
    }
    ReadFromDevice(true);
    RefreshRoutingState();
    owner_->UpdateApplyButtons();
}

void KzTawnyRecordTabController::UpdateLeds(std::uint32_t ticks) {
    for (int n = 0; n < KZ_TAWNY_INPUT_COUNT; ++n) {
        float dB = 0.0f;
        bool clip = false;
        // A failed meter read leaves that LED as it was.
        if (KzFailed(DrvGetInputMeter(static_cast<std::uint32_t>(n), &dB, &clip))) {
            continue;
        }
        if (warmUp_ < kTawnyWarmUpPolls) {
            // The unit's first replies after a change are stale: stay dark.
            dB = kWarmUpDb;
            clip = false;
        }
        filters_[n].Update(ticks, dB, clip);
        // A held clip shows frame 15 over any level.
        leds_[n]->SetValue(filters_[n].ClipHeld() ? kClipFrame
                                                  : KzLevelToLedFrame(filters_[n].Peak()));
    }
    // Counted per call for all inputs together, so the LEDs stay dark for three calls after a
    // reset.
    if (warmUp_ < kTawnyWarmUpPolls) {
        ++warmUp_;
    }
}

void KzTawnyRecordTabController::Poll(std::uint32_t ticks) {
    if (!available_) {
        return;
    }
    // LEDs update on every poll while the page is active; the routing check below waits for the
    // interval.
    if (active_) {
        UpdateLeds(ticks);
    }
    if (!Elapsed(ticks, kTawnyPollIntervalMs)) {
        return;
    }
    const bool changed =
        owner_->QornRunning() != modellerRunning_ || owner_->LumoraRunning() != hostRunning_;
    modellerRunning_ = owner_->QornRunning();
    hostRunning_ = owner_->LumoraRunning();
    // Routing is refreshed when an application starts or stops, and on every interval while one
    // runs, to follow what it owns.
    if (changed || ApplicationRunning()) {
        RefreshRoutingState();
    }
}

// The links go back before the inputs: an input restored while its pair is
// still linked the other way would be copied onto its partner, and the
// partner's own remembered type lost.
void KzTawnyRecordTabController::ApplyOrRevert(bool apply) {
    // Nothing happens unless a change is pending; the links are handled first, then the inputs,
    // then both source combos.
    if (!available_ || modified_ == 0) {
        return;
    }
    for (KzWidgetPtr& w : links_) {
        w->SaveRestoreValue(!apply);
    }
    for (KzWidgetPtr& w : inputs_) {
        w->SaveRestoreValue(!apply);
    }
    clock_->SaveRestoreValue(!apply);
    meters_->SaveRestoreValue(!apply);
    modified_ = 0;
    owner_->UpdateApplyButtons();
}
