// One meter of a mixer strip or of the output page: a KzMETER widget with an
// optional clip LED, fed through the meter ballistics.
#pragma once

#include <cstdint>

#include "controlpanel/mixer/kz_meter_filter.h"
#include "controlpanel/widgets/kz_widget.h"

class KzStripMeter {
  public:
    KzStripMeter(std::uint32_t clipHoldMs, std::uint32_t peakHoldMs);
    // The meter and LED widgets; either may be null.
    void Attach(IKzWidget* meter, IKzWidget* led);
    // Runs the filter, lights the segments of the displayed level and the LED
    // while a clip is held; the tooltip shows the held peak.
    void Update(std::uint32_t ticks, float dB, bool clip);
    // Empty meter, LED out, tooltip "-inf", filter from -120 dB again.
    void Reset();
    const KzWren_MeterFilter& Filter() const { return filter_; }

  private:
    IKzWidget* meter_ = nullptr;
    IKzWidget* led_ = nullptr;
    KzWren_MeterFilter filter_;
    // The tooltip keeps a pointer to its text.
    WCHAR tooltip_[16] = {};
};

// "%+.1f dB" into a 16-character buffer (a text that does not fit is cut).
void KzFormatDbText(WCHAR (&text)[16], float dB);
