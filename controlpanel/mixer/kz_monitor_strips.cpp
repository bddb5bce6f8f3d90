/*
 * Drives grid rows as monitor mixer strips. Each row has mute, gain and pan widgets, two meters,
 * and stored values for up to KZ_STRIP_MAX_PAIRS output pairs, of which only the pair in selected_
 * is shown. Widget callbacks write the shown pair to the driver through the Drv wrappers; Refresh
 * reads every pair back, inverts the pan law into slider positions and redisplays; Poll feeds the
 * meters. KzAppMonitorStrip uses the second monitor mix and the balance law. KzHwMonitorStrip uses
 * the hardware matrix and the constant-power law, with a partner strip that mirrors mute and gain
 * while linked.
 */
#include "controlpanel/mixer/kz_monitor_strips.h"

#include <cstdio>

#include "controlpanel/mixer/kz_driver_messages.h"
#include "controlpanel/mixer/kz_level_laws.h"
#include "controlpanel/widgets/kz_grid_adapter.h"
#include "controlpanel/widgets/kz_level_adapters.h"

namespace {

enum StripColumn : int {
    kName = 0,
    kMute = 1,
    kGain = 2,
    kPan = 3,
    kLeftMeter = 4,
    kRightMeter = 5
};

constexpr int kHwUnityGain = 71;
constexpr int kPanCentre = 20;
constexpr int kStickyPixels = 5;

// Asks the grid for the widget in a cell, passing the address of cell as the out argument. A null
// grid, or a query that writes nothing, leaves nullptr, which every helper below tolerates.
IKzWidget* Cell(IKzWidget* grid, int row, int column) {
    IKzWidget* cell = nullptr;
    if (grid != nullptr) {
        grid->Command(KZ_GRID_CELL, row, column, 0, 0, reinterpret_cast<std::uintptr_t>(&cell), 0);
    }
    return cell;
}

// Widens byte by byte and stops at 31 characters, so the zero-initialised last element stays the
// terminator.
void SetName(IKzWidget* widget, const char* narrow) {
    WCHAR text[32] = {};
    for (std::size_t i = 0; i + 1 < std::size(text) && narrow[i] != '\0'; ++i) {
        text[i] = static_cast<unsigned char>(narrow[i]);
    }
    if (widget != nullptr) {
        widget->SetText(text);
    }
}

int ValueOf(IKzWidget* widget) {
    return widget != nullptr ? widget->GetValue() : 0;
}

void SetValueOf(IKzWidget* widget, int value) {
    if (widget != nullptr) {
        widget->SetValue(value);
    }
}

// Keeps only the low 8 bits of a channel or pair index.
std::uint8_t Byte(std::uint32_t value) {
    return static_cast<std::uint8_t>(value);
}

// Both channels of one output pair as the driver holds them; a failed read
// leaves its channel not muted and at 0 dB.
struct PairReading {
    bool muted = false;
    float left = 0.0f;
    float right = 0.0f;
};

// Reads both channels of the pair, 2 * pair and 2 * pair + 1, so pair 2 reads channels 4 and 5.
// Results are ignored, because the getters write only on success. The pair counts as muted if
// either side is.
PairReading ReadPair(KzResult (*getMute)(std::uint8_t, std::uint8_t, bool*),
                     KzResult (*getGain)(std::uint8_t, std::uint8_t, float*), std::uint8_t source,
                     std::uint32_t pair) {
    PairReading reading;
    bool muteL = false;
    bool muteR = false;
    getMute(source, Byte(2 * pair), &muteL);
    getMute(source, Byte(2 * pair + 1), &muteR);
    getGain(source, Byte(2 * pair), &reading.left);
    getGain(source, Byte(2 * pair + 1), &reading.right);
    reading.muted = muteL || muteR;
    return reading;
}

}  // namespace

// --- both strips ---------------------------------------------------------------------------

KzMonitorStripRow::KzMonitorStripRow(KzStripOwner* owner, IKzWidget* grid, int row,
                                     std::uint32_t pairCount)
    : owner_(owner), pairCount_(pairCount < KZ_STRIP_MAX_PAIRS ? pairCount : KZ_STRIP_MAX_PAIRS) {
    // Cells missing from the grid stay null; the helpers and loops below skip null widgets.
    name_ = Cell(grid, row, kName);
    mute_ = Cell(grid, row, kMute);
    gain_ = Cell(grid, row, kGain);
    pan_ = Cell(grid, row, kPan);
    left_.Attach(Cell(grid, row, kLeftMeter), nullptr);
    right_.Attach(Cell(grid, row, kRightMeter), nullptr);
    for (IKzWidget* slider : {gain_, pan_}) {
        if (slider != nullptr) {
            slider->Command(KZ_WIDGET_TOOLTIP_ON, 1, 0, 0, 0, 0, 0);
        }
    }
}

KzMonitorStripRow::~KzMonitorStripRow() {
    // Unhooks the widget callbacks, so no notification arrives with a context pointer to a
    // destroyed strip.
    Install(nullptr);
}

void KzMonitorStripRow::Install(KzWidgetCallback callback) {
    for (IKzWidget* widget : {mute_, gain_, pan_}) {
        if (widget != nullptr) {
            // Removing the callback also clears its context pointer.
            widget->SetCallback(callback, callback != nullptr ? this : nullptr);
        }
    }
}

void KzMonitorStripRow::ShowSelected() {
    SetValueOf(mute_, current_[selected_].mute);
    SetValueOf(gain_, current_[selected_].gain);
    SetValueOf(pan_, current_[selected_].pan);
}

void KzMonitorStripRow::SelectOutputPair(std::uint32_t pair) {
    if (pair >= pairCount_) {
        return;
    }
    selected_ = pair;
    // busy_ is raised so the callbacks ignore the values ShowSelected sets, instead of writing
    // them back to the driver.
    ++busy_;
    ShowSelected();
    --busy_;
}

void KzMonitorStripRow::ApplyOrRevert(bool revert) {
    if (!revert) {
        // Apply makes the current values the new revert point. Revert restores every pair, but
        // only the selected one is redisplayed.
        remembered_ = current_;
    } else {
        current_ = remembered_;
        // Not busy: each widget whose value changes writes it to the driver.
        const KzStripValues shown = current_[selected_];
        SetValueOf(mute_, shown.mute);
        SetValueOf(gain_, shown.gain);
        SetValueOf(pan_, shown.pan);
    }
    modified_ = 0;
}

void KzMonitorStripRow::SetGainTooltip(float dB) {
    // The tooltip command receives the address of the member buffer gainTip_, not of a temporary.
    KzFormatDbText(gainTip_, dB);
    if (gain_ != nullptr) {
        gain_->Command(KZ_WIDGET_TOOLTIP_TEXT, 0, 0, 0, 0,
                       reinterpret_cast<std::uintptr_t>(gainTip_), 0);
    }
}

void KzMonitorStripRow::SetPanTooltip(std::int32_t pan) {
    const std::string text = FormatPanText(pan);
    std::size_t i = 0;
    // Copies at most size - 1 characters, so i always leaves room for the terminator written next.
    for (; i + 1 < std::size(panTip_) && i < text.size(); ++i) {
        panTip_[i] = static_cast<unsigned char>(text[i]);
    }
    panTip_[i] = 0;
    if (pan_ != nullptr) {
        pan_->Command(KZ_WIDGET_TOOLTIP_TEXT, 0, 0, 0, 0, reinterpret_cast<std::uintptr_t>(panTip_),
                      0);
    }
}

bool KzMonitorStripRow::Store(std::uint32_t pair, const KzStripValues& read, bool snapshot) {
    const bool changed = !(current_[pair] == read);
    current_[pair] = read;
    // A snapshot also moves the revert point, so this reading is what ApplyOrRevert(true)
    // restores.
    if (snapshot) {
        remembered_[pair] = read;
    }
    return changed;
}

void KzMonitorStripRow::EndRefresh(bool snapshot, bool changed, float gainDb) {
    ++busy_;
    ShowSelected();
    SetGainTooltip(gainDb);
    SetPanTooltip(current_[selected_].pan);
    --busy_;
    // A snapshot refresh always clears modified_. Otherwise the flag follows whether this read
    // found any pair different, so a matching refresh clears an earlier user change.
    modified_ = snapshot ? 0 : (changed ? 1 : 0);
}

bool KzMonitorStripRow::ResetMetersWhenMuted() {
    // A muted strip shows cleared meters, and Poll skips its driver reads.
    if (ValueOf(mute_) == 0) {
        return false;
    }
    left_.Reset();
    right_.Reset();
    return true;
}

void KzMonitorStripRow::Changed() {
    modified_ = 1;
    if (owner_ != nullptr) {
        owner_->OnStripChanged();
    }
}

// --- application strip -----------------------------------------------------------------------

KzAppMonitorStrip::KzAppMonitorStrip(KzStripOwner* owner, IKzWidget* grid, int row,
                                     std::uint32_t processedPair, std::uint32_t pairCount)
    : KzMonitorStripRow(owner, grid, row, pairCount), processedPair_(processedPair) {
    // Only processed pairs 0 and 1 have names; any other index leaves the name cell blank.
    SetName(name_, processedPair == 0   ? "Processed(9-10)"
                   : processedPair == 1 ? "Processed(11-12)"
                                        : "");
    Install(&KzAppMonitorStrip::OnWidgetEvent);
}

// outputLevel_ is a dB offset added to both gains this strip sends for that pair and subtracted
// again in Refresh. An out-of-range pair is not stored, but send still rewrites the selected pair.
void KzAppMonitorStrip::SetOutputLevel(std::uint32_t pair, float dB, bool send) {
    if (pair < KZ_STRIP_MAX_PAIRS) {
        outputLevel_[pair] = dB;
    }
    if (send) {
        SendGains();
    }
}

void KzAppMonitorStrip::OnWidgetEvent(std::uint32_t event, std::uint32_t, IKzWidget* widget,
                                      void* context) {
    auto* strip = static_cast<KzAppMonitorStrip*>(context);
    if (strip == nullptr || strip->busy_ >= 1 || event != KZ_WIDGET_CHANGED) {
        return;
    }
    const std::uint32_t s = strip->selected_;
    const std::uint8_t k = Byte(strip->processedPair_);
    if (widget == strip->mute_) {
        const bool m = ValueOf(strip->mute_) != 0;
        // The mute goes to both channels of the selected pair, as 1 or 0.
        DrvSetSecondMonitorMute(k, Byte(2 * s), m);
        DrvSetSecondMonitorMute(k, Byte(2 * s + 1), m);
        strip->current_[s].mute = m ? 1 : 0;
    } else if (widget == strip->gain_) {
        // SendGains reads the widgets directly, so it can run before current_ is updated.
        strip->SendGains();
        strip->current_[s].gain = ValueOf(strip->gain_);
        strip->SetGainTooltip(AppGainToDb(strip->current_[s].gain));
    } else if (widget == strip->pan_) {
        strip->SendGains();
        strip->current_[s].pan = ValueOf(strip->pan_);
        strip->SetPanTooltip(strip->current_[s].pan);
    } else {
        return;
    }
    strip->Changed();
}

void KzAppMonitorStrip::SendGains() {
    const std::uint32_t s = selected_;
    // Gain 100, pan 30 and an output level of -3 dB send -9.02 dB left and -3 dB right.
    const KzStereoDb db = LinearPanToDb(ValueOf(gain_), ValueOf(pan_));
    const std::uint8_t k = Byte(processedPair_);
    DrvSetSecondMonitorGain(k, Byte(2 * s), db.left + outputLevel_[s]);
    DrvSetSecondMonitorGain(k, Byte(2 * s + 1), db.right + outputLevel_[s]);
}

void KzAppMonitorStrip::Poll(std::uint32_t ticks) {
    if (ResetMetersWhenMuted()) {
        return;
    }
    float levelL = 0, levelR = 0;
    bool clipL = false, clipR = false;
    // Processed pair k uses levels 2k and 2k + 1. A failure on either skips the update, so both
    // meters keep their last state.
    if (KzFailed(DrvGetLevel(2 * processedPair_, &levelL, &clipL)) ||
        KzFailed(DrvGetLevel(2 * processedPair_ + 1, &levelR, &clipR))) {
        return;
    }
    // The meters are offset by the same balance law SendGains uses, so they show the level after
    // this strip's gain and pan.
    const KzStereoDb offset = LinearPanToDb(ValueOf(gain_), ValueOf(pan_));
    left_.Update(ticks, levelL + offset.left, clipL);
    right_.Update(ticks, levelR + offset.right, clipR);
}

void KzAppMonitorStrip::Refresh(bool snapshot) {
    bool changed = false;
    const std::uint8_t k = Byte(processedPair_);
    for (std::uint32_t i = 0; i < pairCount_; ++i) {
        const PairReading r = ReadPair(&DrvGetSecondMonitorMute, &DrvGetSecondMonitorGain, k, i);
        // Subtracting the output level first leaves only the strip's gain and pan to invert.
        // Readings of -9.02 and -3 with a level of -3 give gain 100 and pan 30 again.
        const KzGainPan gp = LinearPanFromDb(r.left - outputLevel_[i], r.right - outputLevel_[i]);
        changed |= Store(i, {r.muted ? 1 : 0, gp.gain, gp.pan}, snapshot);
    }
    EndRefresh(snapshot, changed, AppGainToDb(current_[selected_].gain));
}

// --- hardware strip -------------------------------------------------------------------------

KzHwMonitorStrip::KzHwMonitorStrip(KzStripOwner* owner, IKzWidget* grid, int row,
                                   std::uint32_t input, std::uint32_t pairCount,
                                   KzHwMonitorStrip* partner)
    : KzMonitorStripRow(owner, grid, row, pairCount), input_(input), partner_(partner) {
    char name[32];
    // Inputs are numbered from 1 in the name, so input 0 is "Input 1".
    std::snprintf(name, sizeof name, "Input %u", input + 1);
    SetName(name_, name);
    // 71 is the position HwGainToDb pins to exactly 0 dB.
    KzSliderSetDefaultPosition(gain_, kHwUnityGain, kStickyPixels);
    KzSliderSetDefaultPosition(pan_, kPanCentre, kStickyPixels);
    if (partner_ != nullptr) {
        // The pairing is made both ways, so the earlier strip also points back at this one.
        partner_->partner_ = this;
    }
    Install(&KzHwMonitorStrip::OnWidgetEvent);
}

void KzHwMonitorStrip::CopyToPartner(IKzWidget*(KzHwMonitorStrip::*cell), int value) {
    // Copies only while linked, while not already inside a copy made by the partner, and when a
    // partner exists.
    if (linked_ == 0 || syncing_ != 0 || partner_ == nullptr) {
        return;
    }
    // The partner's own notification writes the value for its input once.
    partner_->syncing_ = 1;
    // The partner's callback sees its own syncing_ set, so its CopyToPartner returns and the value
    // does not bounce back here.
    SetValueOf(partner_->*cell, value);
    partner_->syncing_ = 0;
}

void KzHwMonitorStrip::OnWidgetEvent(std::uint32_t event, std::uint32_t, IKzWidget* widget,
                                     void* context) {
    auto* strip = static_cast<KzHwMonitorStrip*>(context);
    if (strip == nullptr || strip->busy_ >= 1 || event != KZ_WIDGET_CHANGED) {
        return;
    }
    const std::uint32_t s = strip->selected_;
    const std::uint8_t n = Byte(strip->input_);
    if (widget == strip->mute_) {
        const bool m = ValueOf(strip->mute_) != 0;
        DrvSetMonitorMute(n, Byte(2 * s), m);
        DrvSetMonitorMute(n, Byte(2 * s + 1), m);
        strip->current_[s].mute = m ? 1 : 0;
        strip->CopyToPartner(&KzHwMonitorStrip::mute_, m ? 1 : 0);
    } else if (widget == strip->gain_) {
        strip->SendGains();
        strip->current_[s].gain = ValueOf(strip->gain_);
        strip->SetGainTooltip(HwGainToDb(strip->current_[s].gain));
        strip->CopyToPartner(&KzHwMonitorStrip::gain_, strip->current_[s].gain);
    } else if (widget == strip->pan_) {
        // The pan is each input's own, never copied.
        strip->SendGains();
        strip->current_[s].pan = ValueOf(strip->pan_);
        strip->SetPanTooltip(strip->current_[s].pan);
    } else {
        return;
    }
    strip->Changed();
}

void KzHwMonitorStrip::SendGains() {
    const std::uint32_t s = selected_;
    // Gain 71 at pan 20 sends -3.01 dB to each channel of the selected pair.
    const KzStereoDb db = ConstantPowerPanToDb(ValueOf(gain_), ValueOf(pan_));
    DrvSetMonitorGain(Byte(input_), Byte(2 * s), db.left);
    DrvSetMonitorGain(Byte(input_), Byte(2 * s + 1), db.right);
}

void KzHwMonitorStrip::SetLinked(bool linked, bool apply) {
    // When linking with apply, only the even input of a pair pushes its gain, so the odd partner
    // takes the even one's gain. linked_ is set first because CopyToPartner does nothing while
    // unlinked.
    if (linked && apply && input_ % 2 == 0) {
        linked_ = 1;
        CopyToPartner(&KzHwMonitorStrip::gain_, ValueOf(gain_));
    }
    linked_ = linked ? 1 : 0;
}

void KzHwMonitorStrip::Poll(std::uint32_t ticks) {
    if (ResetMetersWhenMuted()) {
        return;
    }
    float level = 0;
    bool clip = false;
    if (KzFailed(DrvGetInputMeter(input_, &level, &clip))) {
        return;
    }
    const KzStereoDb offset = ConstantPowerPanToDb(ValueOf(gain_), ValueOf(pan_));
    // Both meters get the same mono input level and clip flag, split by the constant-power
    // offsets. At gain 71 and pan 20 each meter reads 3 dB below the input.
    left_.Update(ticks, level + offset.left, clip);
    right_.Update(ticks, level + offset.right, clip);
}

void KzHwMonitorStrip::Refresh(bool snapshot) {
    bool changed = false;
    const std::uint8_t n = Byte(input_);
    for (std::uint32_t i = 0; i < pairCount_; ++i) {
        const PairReading r = ReadPair(&DrvGetMonitorMute, &DrvGetMonitorGain, n, i);
        // No output-level offset applies here. Both sides read at 0 dB give m = 1.414 (+3.01 dB),
        // gain HwDbToGain(3.01) = 84, and pan 20.
        const KzGainPan gp = ConstantPowerPanFromDb(r.left, r.right);
        changed |= Store(i, {r.muted ? 1 : 0, gp.gain, gp.pan}, snapshot);
    }
    EndRefresh(snapshot, changed, HwGainToDb(current_[selected_].gain));
}
