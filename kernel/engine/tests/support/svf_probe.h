// Reads and sets a controlled state-variable filter's state (a friend of the class), for the
// tests that compare filters run different ways.
#pragma once

#include "kernel/blocks/filters/controlled_svf_block.h"

struct KzSvfSeriesProbe {
    static float Band(const KzBlock& b) {
        return static_cast<const KzControlledSvfBlock&>(b).band_;
    }
    static float Low(const KzBlock& b) { return static_cast<const KzControlledSvfBlock&>(b).low_; }
    static void SetState(KzBlock& b, float band, float low) {
        static_cast<KzControlledSvfBlock&>(b).band_ = band;
        static_cast<KzControlledSvfBlock&>(b).low_ = low;
    }
};
