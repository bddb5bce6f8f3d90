// Parameter smoothers in lane loops: whether a smoother has settled (its gain is then its state
// for the whole block), and a glide's steps for one lane of frames.
#pragma once

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/engine/param_smoother.h"

// True when a step maps the smoother's state onto itself: every later step gives the same bits.
inline bool KzSmootherSettled(const KzParamSmoother& s) {
    return KzSameBits(s.state * s.coefficient + s.increment, s.state);
}

// The same for a glide held in locals (KzSmootherGlide), which carries the aim it loaded.
inline bool KzGlideSettled(const KzSmootherGlide& s) {
    return KzSameBits(s.state * s.coefficient + s.increment, s.state);
}

// A glide's next step for each frame of a lane (four in order, or one).
template <typename V>
inline V KzStepGlideLane(KzSmootherGlide& s) {
    if constexpr (sizeof(V) == sizeof(float)) {
        return s.Step();
    } else {
        const float g0 = s.Step();
        const float g1 = s.Step();
        const float g2 = s.Step();
        const float g3 = s.Step();
        return V{g0, g1, g2, g3};
    }
}
