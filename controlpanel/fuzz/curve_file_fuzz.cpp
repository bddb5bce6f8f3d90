// Any bytes as a velocity-curve text file: the parser must take or refuse
// them without reading outside the text, and whatever it takes stays a MIDI
// data byte.
#include <cstddef>
#include <cstdint>

#include "controlpanel/midi/kz_velocity_curves.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KzVelocityCurves curves;
    if (ParseVelocityCurves(data, size, curves)) {
        for (const auto& curve : curves) {
            for (std::uint8_t value : curve) {
                if (value > KZ_VELOCITY_MAX) {
                    __builtin_trap();
                }
            }
        }
    }
    return 0;
}
