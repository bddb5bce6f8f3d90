/*
 * Drives the monitor page's widgets and its per-input and application strips against the driver's
 * monitor mixer. Attach fetches the widgets and hooks the selector, volume and restore callbacks;
 * OnDeviceChanged rebuilds the strips when the product id changes, then reads every pair's output
 * gain, strip state and stereo links into the page. Poll feeds the two output meters and, after a
 * short warm-up, the strips. The busy_ counter is raised around every programmatic widget update
 * so OnWidgetEvent ignores the echoes. currentVolume_ tracks what the device has now and
 * rememberedVolume_ the baseline that ApplyOrRevert commits to or restores from.
 */
#include "controlpanel/main/kz_monitor_tab_controller.h"

#include <cstdio>

#include "controlpanel/main/kz_main_dlg_controller.h"
#include "controlpanel/mixer/kz_driver_messages.h"
#include "controlpanel/mixer/kz_level_laws.h"
#include "controlpanel/widgets/kz_combo_adapter.h"
#include "controlpanel/widgets/kz_grid_adapter.h"
#include "controlpanel/widgets/kz_level_adapters.h"
#include "shared/kz_device_ids.h"

namespace {

// Widget ids looked up in the page's store; the four pair icons use consecutive ids starting at
// kFirstPairIconId.
constexpr int kSelectorId = 1077;
constexpr int kGridId = 1078;
constexpr int kVolumeId = 1095;
constexpr int kLeftMeterId = 1102;
constexpr int kRightMeterId = 1103;
constexpr int kLeftLedId = 1105;
constexpr int kRightLedId = 1106;
constexpr int kFirstPairIconId = 1107;
constexpr int kLegendIconId = 1111;
constexpr int kLegendTextId = 1112;
constexpr int kRestoreId = 1113;

// Strip counts for an eight-input device: hardware strips fill grid rows 0 to 7, so the two
// application strips start at row 8.
constexpr std::uint32_t kHwStrips = 8;
constexpr std::uint32_t kAppStrips = 2;
constexpr int kAppStripFirstRow = 8;
// Grid columns whose headers SetMeterHeadings renames after the selected pair's two outputs.
constexpr int kLeftMeterColumn = 4;
constexpr int kRightMeterColumn = 5;
// The meters show silence for this many polls after a device change; the
// strips start polling after it.
constexpr std::uint32_t kWarmUpPolls = 3;
// Level the output meters are fed while warmUp_ is below kWarmUpPolls.
constexpr float kWarmUpLevel = -300.0f;

// Only these two product ids get strips, pairs and selector entries; any other device, or none (id
// 0), leaves every count at zero.
bool IsEightInput(std::uint16_t pid) {
    return pid == KZ_PID_VELLOQ_TAWNY || pid == KZ_PID_TAWNY;
}

// Keeps only the low eight bits, e.g. 257 becomes 1.
std::uint8_t Byte(std::uint32_t value) {
    return static_cast<std::uint8_t>(value);
}

// Copies each byte as one UTF-16 unit, zero-extended through unsigned char, stopping at the
// terminator or at capacity - 1 characters; the result is always terminated.
void Widen(const char* narrow, WCHAR* wide, std::size_t capacity) {
    std::size_t i = 0;
    for (; i + 1 < capacity && narrow[i] != '\0'; ++i) {
        wide[i] = static_cast<unsigned char>(narrow[i]);
    }
    wide[i] = 0;
}

// The factory mix: every value a linear factor.
constexpr float kFactoryOutputLevel = 1.0f;

// Same-parity routing: input 0 feeds outputs 0, 2, 4 and 6 at unity, input 3 feeds 1, 3, 5 and 7,
// and every other cross-point is 0.
float FactoryHwGain(std::uint32_t input, std::uint32_t output) {
    return input % 2 == output % 2 ? 1.0f : 0.0f;
}

// Every hardware cross-point is muted in the factory mix.
constexpr bool kFactoryHwMute = true;

// Application strips reach only outputs 0 and 1 at unity; FactoryAppMute mutes all the others.
float FactoryAppGain(std::uint32_t output) {
    return output < 2 ? 1.0f : 0.0f;
}

bool FactoryAppMute(std::uint32_t output) {
    return output >= 2;
}

}  // namespace

float VolumePositionToDb(std::int32_t position) {
    return AppGainToDb(position);
}

std::int32_t VolumeDbToPosition(float dB) {
    return AppDbToGain(dB);
}

KzMonitorTabController::KzMonitorTabController(KzMainDlgController* owner, std::uint32_t dialogId)
    : KzTabController(owner, dialogId) {}

KzMonitorTabController::~KzMonitorTabController() = default;

// busy_ stays raised for the whole setup, so no event from a widget being configured reaches the
// page's handlers.
void KzMonitorTabController::Attach(IKzWidgetStore* store) {
    ++busy_;
    selector_ = store->GetWidget(kSelectorId);
    grid_ = store->GetWidget(kGridId);
    volume_ = store->GetWidget(kVolumeId);
    restore_ = store->GetWidget(kRestoreId);
    legendIcon_ = store->GetWidget(kLegendIconId);
    legendText_ = store->GetWidget(kLegendTextId);
    for (std::size_t q = 0; q < pairIcons_.size(); ++q) {
        pairIcons_[q] = store->GetWidget(kFirstPairIconId + static_cast<int>(q));
    }
    volume_->Command(KZ_WIDGET_TOOLTIP_ON, 1, 0, 0, 0, 0, 0);
    leftMeter_.Attach(store->GetWidget(kLeftMeterId), store->GetWidget(kLeftLedId));
    rightMeter_.Attach(store->GetWidget(kRightMeterId), store->GetWidget(kRightLedId));
    // All pair icons start hidden with no pair marked linked; OnDeviceChanged reads the real
    // links.
    for (std::size_t q = 0; q < pairIcons_.size(); ++q) {
        pairIcons_[q]->Show(false);
        pairLinked_[q] = 0;
    }
    legendIcon_->Show(false);
    legendText_->Show(false);
    // Only these three widgets report to the page; Detach unhooks the same three before the strips
    // go.
    for (KzWidgetPtr* w : {&selector_, &volume_, &restore_}) {
        (*w)->SetCallback(&KzMonitorTabController::OnWidgetEvent, this);
    }
    --busy_;
}

void KzMonitorTabController::Detach() {
    for (KzWidgetPtr* w : {&selector_, &volume_, &restore_}) {
        (*w)->SetCallback(nullptr, nullptr);
    }
    DeleteStrips();
}

// Resets all slots, not just the first hwCount_ and appCount_, so no strip from a previous device
// survives.
void KzMonitorTabController::DeleteStrips() {
    for (auto& strip : hwStrips_) {
        strip.reset();
    }
    for (auto& strip : appStrips_) {
        strip.reset();
    }
}

// Called by a strip after a user edit; the owner re-evaluates its Apply and Cancel buttons from
// modified_.
void KzMonitorTabController::OnStripChanged() {
    modified_ = 1;
    owner_->UpdateApplyButtons();
}

// Static callback: context is the page passed to SetCallback. Events arriving while busy_ is
// raised come from the page's own SetValue calls and are dropped.
void KzMonitorTabController::OnWidgetEvent(std::uint32_t event, std::uint32_t, IKzWidget* widget,
                                           void* context) {
    auto* page = static_cast<KzMonitorTabController*>(context);
    if (page == nullptr || page->busy_ >= 1) {
        return;
    }
    if (event == KZ_WIDGET_CHANGED && widget == page->selector_.Raw()) {
        page->SelectOutputPair();
    } else if (event == KZ_WIDGET_CHANGED && widget == page->volume_.Raw()) {
        page->OnVolumeChanged();
    } else if (event == KZ_WIDGET_CLICKED && widget == page->restore_.Raw()) {
        page->RestoreDefaults();
    }
}

void KzMonitorTabController::SetVolumeTooltip(float dB) {
    KzFormatDbText(volumeTip_, dB);
    volume_->Command(KZ_WIDGET_TOOLTIP_TEXT, 0, 0, 0, 0,
                     reinterpret_cast<std::uintptr_t>(volumeTip_), 0);
}

// send is handed through unchanged; OnVolumeChanged passes true, the read-back paths pass false
// because the device already holds the value.
void KzMonitorTabController::SetAppOutputLevel(float dB, std::uint32_t pair, bool send) {
    for (std::uint32_t k = 0; k < appCount_; ++k) {
        appStrips_[k]->SetOutputLevel(pair, dB, send);
    }
}

// Pair 1, for example, titles the meter columns "Output 3 Level" and "Output 4 Level".
void KzMonitorTabController::SetMeterHeadings(std::uint32_t pair) {
    for (std::uint32_t side = 0; side < 2; ++side) {
        char narrow[32];
        std::snprintf(narrow, sizeof narrow, "Output %u Level", 2 * pair + 1 + side);
        WCHAR text[32];
        Widen(narrow, text, std::size(text));
        grid_->Command(KZ_GRID_SET_HEADER, static_cast<int>(kLeftMeterColumn + side), 0, 0, 0,
                       reinterpret_cast<std::uintptr_t>(text), 0);
    }
}

// Every odd hardware strip gets the strip before it as partner, e.g. strip 3 pairs with 2; the
// loop runs upward so that partner already exists. A device that is not eight-input ends with no
// strips and an empty selector.
void KzMonitorTabController::BuildStrips(std::uint16_t productId) {
    productId_ = productId;
    DeleteStrips();
    const bool eightInput = IsEightInput(productId);
    hwCount_ = eightInput ? kHwStrips : 0;
    appCount_ = eightInput ? kAppStrips : 0;
    pairCount_ = eightInput ? KZ_MONITOR_OUTPUT_PAIRS : 0;
    for (std::uint32_t i = 0; i < hwCount_; ++i) {
        KzHwMonitorStrip* partner = i % 2 == 1 ? hwStrips_[i - 1].get() : nullptr;
        hwStrips_[i] = std::make_unique<KzHwMonitorStrip>(this, grid_.Raw(), static_cast<int>(i), i,
                                                          pairCount_, partner);
    }
    for (std::uint32_t k = 0; k < appCount_; ++k) {
        appStrips_[k] = std::make_unique<KzAppMonitorStrip>(
            this, grid_.Raw(), kAppStripFirstRow + static_cast<int>(k), k, pairCount_);
    }
    selector_->Command(KZ_COMBO_DELETE, -1, 0, 0, 0, 0, 0);
    // One entry per pair, e.g. pair 2 reads "Outputs 5-6".
    for (std::uint32_t p = 0; p < pairCount_; ++p) {
        char narrow[32];
        std::snprintf(narrow, sizeof narrow, "Outputs %u-%u", 2 * p + 1, 2 * p + 2);
        WCHAR text[32];
        Widen(narrow, text, std::size(text));
        selector_->Command(KZ_COMBO_INSERT, -1, 0, 0, 0, reinterpret_cast<std::uintptr_t>(text), 0);
    }
    selected_ = 0;
    selector_->SetValue(0);
    SetMeterHeadings(0);
}

// Unavailable pages are left untouched. Resetting warmUp_ makes the meters show silence for the
// next kWarmUpPolls polls. Strips are rebuilt only when the product id differs, so reconnecting
// the same model keeps the existing strip objects.
void KzMonitorTabController::OnDeviceChanged() {
    if (!available_) {
        return;
    }
    ++busy_;
    warmUp_ = 0;
    const KzDeviceDescription* device = owner_->CurrentDevice();
    const std::uint16_t pid = device != nullptr ? device->productId : 0;
    if (pid != productId_) {
        BuildStrips(pid);
    }
    for (std::uint32_t p = 0; p < pairCount_; ++p) {
        // A failed read leaves 0 dB: the slider at the top.
        float dB = 0.0f;
        // Each pair's gain is read from its left channel (2p) and becomes both the current value
        // and the baseline.
        DrvGetMonitorOutputGain(Byte(2 * p), &dB);
        currentVolume_[p] = rememberedVolume_[p] = VolumeDbToPosition(dB);
        SetAppOutputLevel(dB, p, false);
    }
    volume_->SetValue(currentVolume_[selected_]);
    SetVolumeTooltip(VolumePositionToDb(currentVolume_[selected_]));
    for (std::uint32_t i = 0; i < hwCount_; ++i) {
        hwStrips_[i]->Refresh(true);
    }
    for (std::uint32_t k = 0; k < appCount_; ++k) {
        appStrips_[k]->Refresh(true);
    }
    // hwCount_ / 2 input pairs; apply is false because the link state comes from the device.
    for (std::uint32_t q = 0; q < hwCount_ / 2; ++q) {
        std::uint8_t linked = 0;
        DrvGetStereoInputPair(Byte(q), &linked);
        SetStereoPair(q, linked != 0, false);
    }
    // A fresh read is the new baseline, so nothing is pending.
    modified_ = 0;
    owner_->UpdateApplyButtons();
    --busy_;
}

// The driver is read even during warm-up; its level and clip are then replaced with silence, and
// the meter changes only when the read succeeded.
void KzMonitorTabController::PollMeter(KzStripMeter& meter, std::uint32_t channel,
                                       std::uint32_t ticks) {
    float level = 0.0f;
    bool clip = false;
    const KzResult result = DrvGetOutputMeter(channel, &level, &clip);
    if (warmUp_ < kWarmUpPolls) {
        level = kWarmUpLevel;
        clip = false;
    }
    if (KzSucceeded(result)) {
        meter.Update(ticks, level, clip);
    }
}

// Both meters follow the selected pair, e.g. pair 2 polls channels 4 and 5. The first kWarmUpPolls
// polls after a device change update only the meters; the strips start on the next one.
void KzMonitorTabController::Poll(std::uint32_t ticks) {
    if (!available_ || !active_) {
        return;
    }
    PollMeter(leftMeter_, 2 * selected_, ticks);
    PollMeter(rightMeter_, 2 * selected_ + 1, ticks);
    if (warmUp_ < kWarmUpPolls) {
        ++warmUp_;
        return;
    }
    for (std::uint32_t i = 0; i < hwCount_; ++i) {
        hwStrips_[i]->Poll(ticks);
    }
    for (std::uint32_t k = 0; k < appCount_; ++k) {
        appStrips_[k]->Poll(ticks);
    }
}

// An index outside 0..pairCount_ - 1 (such as -1 for no selection) keeps the previous pair.
void KzMonitorTabController::SelectOutputPair() {
    ++busy_;
    const int index = selector_->GetValue();
    if (index >= 0 && static_cast<std::uint32_t>(index) < pairCount_) {
        selected_ = static_cast<std::uint32_t>(index);
    }
    volume_->SetValue(currentVolume_[selected_]);
    volume_->Show(false);
    volume_->Show(true);
    for (std::uint32_t i = 0; i < hwCount_; ++i) {
        hwStrips_[i]->SelectOutputPair(selected_);
    }
    for (std::uint32_t k = 0; k < appCount_; ++k) {
        appStrips_[k]->SelectOutputPair(selected_);
    }
    SetMeterHeadings(selected_);
    --busy_;
}

// Both channels of the selected pair get the same dB value, and the application strips are told
// with send set.
void KzMonitorTabController::OnVolumeChanged() {
    const std::int32_t position = volume_->GetValue();
    const float dB = VolumePositionToDb(position);
    currentVolume_[selected_] = position;
    SetAppOutputLevel(dB, selected_, true);
    DrvSetMonitorOutputGain(Byte(2 * selected_), dB);
    DrvSetMonitorOutputGain(Byte(2 * selected_ + 1), dB);
    SetVolumeTooltip(dB);
    modified_ = 1;
    owner_->UpdateApplyButtons();
}

// A pair outside the hardware range updates no strip or icon, but the legend is still recomputed;
// it shows while at least one pair is linked.
void KzMonitorTabController::SetStereoPair(std::uint32_t pair, bool linked, bool apply) {
    if (pair < hwCount_ / 2) {
        hwStrips_[2 * pair]->SetLinked(linked, apply);
        hwStrips_[2 * pair + 1]->SetLinked(linked, apply);
        pairIcons_[pair]->Show(linked);
        pairLinked_[pair] = linked ? 1 : 0;
    }
    bool any = false;
    for (std::uint32_t q = 0; q < hwCount_ / 2 && q < pairLinked_.size(); ++q) {
        any = any || pairLinked_[q] != 0;
    }
    legendIcon_->Show(any);
    legendText_->Show(any);
}

// a carries the input pair and b is 1 for linked; apply is true so the strips act on the device's
// change.
void KzMonitorTabController::OnEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord,
                                     KzEventWord) {
    if (available_ && code == KZ_EVENT_STEREO_LINK) {
        SetStereoPair(static_cast<std::uint8_t>(a), b == 1, true);
    }
}

// Writes the factory mix straight to the driver for all pairs, inputs and outputs, then reads it
// back. rememberedVolume_ and the strips' baselines are left alone, so Cancel can still undo the
// restore.
void KzMonitorTabController::RestoreDefaults() {
    if (!IsEightInput(productId_)) {
        return;
    }
    const float outputDb = LinearToDb(kFactoryOutputLevel);
    for (std::uint32_t p = 0; p < KZ_MONITOR_OUTPUT_PAIRS; ++p) {
        DrvSetMonitorOutputGain(Byte(2 * p), outputDb);
        DrvSetMonitorOutputGain(Byte(2 * p + 1), outputDb);
    }
    for (std::uint32_t i = 0; i < kHwStrips; ++i) {
        for (std::uint32_t j = 0; j < 2 * KZ_MONITOR_OUTPUT_PAIRS; ++j) {
            DrvSetMonitorGain(Byte(i), Byte(j), LinearToDb(FactoryHwGain(i, j)));
            DrvSetMonitorMute(Byte(i), Byte(j), kFactoryHwMute ? 1 : 0);
        }
    }
    for (std::uint32_t a = 0; a < kAppStrips; ++a) {
        for (std::uint32_t j = 0; j < 2 * KZ_MONITOR_OUTPUT_PAIRS; ++j) {
            DrvSetSecondMonitorGain(Byte(a), Byte(j), LinearToDb(FactoryAppGain(j)) + outputDb);
            DrvSetSecondMonitorMute(Byte(a), Byte(j), FactoryAppMute(j) ? 1 : 0);
        }
    }
    ++busy_;
    for (std::uint32_t p = 0; p < pairCount_; ++p) {
        float dB = 0.0f;
        // A pair whose gain cannot be read keeps its current volume and is not marked modified.
        if (KzFailed(DrvGetMonitorOutputGain(Byte(2 * p), &dB))) {
            continue;
        }
        const std::int32_t position = VolumeDbToPosition(dB);
        if (position != currentVolume_[p]) {
            currentVolume_[p] = position;
            modified_ = 1;
        }
        SetAppOutputLevel(dB, p, false);
        if (p == selected_) {
            volume_->SetValue(currentVolume_[p]);
            SetVolumeTooltip(dB);
        }
    }
    // A strip that now differs from its baseline marks the page modified.
    for (std::uint32_t i = 0; i < hwCount_; ++i) {
        hwStrips_[i]->Refresh(false);
        if (hwStrips_[i]->IsModified()) {
            modified_ = 1;
        }
    }
    for (std::uint32_t k = 0; k < appCount_; ++k) {
        appStrips_[k]->Refresh(false);
        if (appStrips_[k]->IsModified()) {
            modified_ = 1;
        }
    }
    --busy_;
    owner_->UpdateApplyButtons();
}

// Does nothing while nothing is pending. Apply copies the current volumes into the baseline;
// revert copies the baseline back. Strips receive the opposite flag, true meaning revert.
void KzMonitorTabController::ApplyOrRevert(bool apply) {
    if (!available_ || modified_ == 0) {
        return;
    }
    for (std::uint32_t p = 0; p < pairCount_; ++p) {
        if (apply) {
            rememberedVolume_[p] = currentVolume_[p];
        } else {
            currentVolume_[p] = rememberedVolume_[p];
        }
    }
    if (!apply) {
        // The slider's own notification writes the restored volume.
        volume_->SetValue(currentVolume_[selected_]);
    }
    for (std::uint32_t i = 0; i < hwCount_; ++i) {
        hwStrips_[i]->ApplyOrRevert(!apply);
    }
    for (std::uint32_t k = 0; k < appCount_; ++k) {
        appStrips_[k]->ApplyOrRevert(!apply);
    }
    modified_ = 0;
    owner_->UpdateApplyButtons();
}
