// Helpers shared by the block library's simple blocks: binding a block at construction, the
// dB-to-linear law and the 3 ms smoother setting. (Parameter values are read with KzBlock's
// ReadFloatParam and ReadIntegerParam.)
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

// Gives a freshly constructed block its host context and its sixteen bus
// pointers (either set may be null: that side stays unbound).
inline void KzAttachBlock(KzBlock& block, const KzEngineContext* host, float* const* inputs,
                          float* const* outputs) {
    block.host = host;
    block.KzBlock::BindBuses(inputs, outputs);  // the base copy: the block is not built yet
}

// 10^(dB/20) with no floor: the dB-to-linear law of the mixers and of every block that takes a
// level, threshold or gain in dB.
inline float KzGainFromDbNoFloor(float db) {
    return std::pow(10.0f, db / 20.0f);
}

// The common 3 ms smoothing: the state settles to within e^-4 of a new target in 3 ms.
inline constexpr float KZ_SMOOTH_3MS_TIME = 0.003f;
inline constexpr float KZ_SMOOTH_3MS_FACTOR = 4.0f;

inline void KzApply3msSetting(KzParamSmoother& smoother) {
    smoother.SetTimeConstant(KZ_SMOOTH_3MS_TIME, KZ_SMOOTH_3MS_FACTOR);
}

// Gives a smoother the host context, its initial target and the 3 ms setting.
inline void KzInit3msSmoother(KzParamSmoother& smoother, const KzEngineContext* host,
                              float target) {
    smoother.SetHost(host);
    smoother.SetTarget(target);
    KzApply3msSetting(smoother);  // also recomputes the increment for the target
}
