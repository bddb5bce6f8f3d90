/*
 * Reads of the peak meter: ReadDb reports and resets the whole interval, and ReadAndClear resets
 * the peak only.
 */
#include "kernel/engine/audio/peak_meter.h"

#include <cmath>

KzResult KzPeakMeter::ReadDb(KzMeterEntry* entry) {
    if (entry == nullptr) {
        return KZ_E_INVALIDARG;
    }
    entry->clip = (entry->clip & 0xFFFFFF00u) | clip_;
    // A peak of 0.5 gives 20 x log10(0.5), about -6.02 dB, and a zero peak gives the floor.
    entry->db = peak_ > 0.0f ? 20.0f * std::log10(peak_) : KZ_METER_FLOOR_DB;
    clip_ = 0;
    peak_ = 0.0f;
    return KZ_S_OK;
}

std::int32_t KzPeakMeter::ReadAndClear() {
    float level = static_cast<float>(static_cast<double>(peak_) * 32767.0);
    if (level > 32767.0f) {
        level = 32767.0f;
    } else if (level < -32767.0f) {
        level = -32767.0f;
    }
    peak_ = 0.0f;
    return static_cast<std::int32_t>(level);
}
