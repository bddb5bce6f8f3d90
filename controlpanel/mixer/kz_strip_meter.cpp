/*
 * Drives one meter widget and its optional clip LED through the level filter. Update runs each
 * reading through the filter, then sets the segments for the displayed level, lights the LED while
 * a clip is held, and writes the held peak into the tooltip. Reset empties both widgets and
 * restarts the filter. Widgets that were never attached are skipped.
 */
#include "controlpanel/mixer/kz_strip_meter.h"

#include <cstdio>

#include "controlpanel/mixer/kz_level_laws.h"
#include "controlpanel/widgets/kz_level_adapters.h"

namespace {

template <std::size_t N>
void Widen(WCHAR (&text)[N], const char* narrow) {
    std::size_t i = 0;
    // Copies at most N - 1 characters, so the terminator always fits: a 20-character text put into
    // 16 slots keeps 15 characters and then ends.
    for (; i + 1 < N && narrow[i] != '\0'; ++i) {
        text[i] = static_cast<unsigned char>(narrow[i]);
    }
    text[i] = 0;
}

}  // namespace

void KzFormatDbText(WCHAR (&text)[16], float dB) {
    char narrow[16];
    std::snprintf(narrow, sizeof narrow, "%+.1f dB", static_cast<double>(dB));
    Widen(text, narrow);
}

KzStripMeter::KzStripMeter(std::uint32_t clipHoldMs, std::uint32_t peakHoldMs) {
    filter_.SetClipHold(clipHoldMs);
    filter_.SetPeakHold(peakHoldMs);
}

void KzStripMeter::Attach(IKzWidget* meter, IKzWidget* led) {
    meter_ = meter;
    led_ = led;
}

void KzStripMeter::Update(std::uint32_t ticks, float dB, bool clip) {
    filter_.Update(ticks, dB, clip);
    if (meter_ != nullptr) {
        meter_->SetValue(DbToMeterSegments(filter_.DisplayedLevel()));
        KzFormatDbText(tooltip_, filter_.Peak());
        // The tooltip widget keeps only a pointer, so the text must live in the member buffer
        // rather than on the stack.
        meter_->Command(KZ_WIDGET_TOOLTIP_TEXT, 0, 0, 0, 0,
                        reinterpret_cast<std::uintptr_t>(tooltip_), 0);
    }
    if (led_ != nullptr) {
        led_->SetValue(filter_.ClipHeld() ? 1 : 0);
    }
}

void KzStripMeter::Reset() {
    if (meter_ != nullptr) {
        meter_->SetValue(0);
        Widen(tooltip_, "-inf");
        meter_->Command(KZ_WIDGET_TOOLTIP_TEXT, 0, 0, 0, 0,
                        reinterpret_cast<std::uintptr_t>(tooltip_), 0);
    }
    if (led_ != nullptr) {
        led_->SetValue(0);
    }
    filter_.Reset();
}
