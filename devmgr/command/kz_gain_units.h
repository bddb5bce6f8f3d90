// Gains in dB as the driver's gain banks take them: signed fixed-point
// integers (the clients use 65536 steps a dB, the device services 65535, as
// the applet always has). A value that is not a number or infinite has no
// integer: it is refused before any conversion; a finite value beyond the
// integer's range stands at its end.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

inline bool KzGainToFixed(double dB, double stepsPerDb, std::int32_t* fixed) {
    if (!std::isfinite(dB)) {
        return false;
    }
    const double steps = std::trunc(dB * stepsPerDb);
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    *fixed = steps <= kLowest    ? std::numeric_limits<std::int32_t>::min()
             : steps >= kHighest ? std::numeric_limits<std::int32_t>::max()
                                 : static_cast<std::int32_t>(steps);
    return true;
}
