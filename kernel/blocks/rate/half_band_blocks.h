// KzDecimatorBlock (type 0x201) and KzInterpolatorBlock (0x202): the blocks that take a signal
// from the engine rate to half of it and back, so that the half-rate blocks of a graph run on
// half as many frames. Neither has parameters (SetParam answers 1) or rate-dependent
// coefficients (Update answers 0 and changes nothing).
//
// Process(n) always receives the engine's frame count n: the decimator reads n frames of input 0
// and writes the half-rate frames to the front of output 0; the interpolator reads the half-rate
// frames it needs from the front of input 0 and writes n frames. Both carry an odd frame between
// calls (see half_band_decimator.h and half_band_interpolator.h). Input and output may be the
// same bus.
#pragma once

#include <cstdint>

#include "kernel/blocks/rate/half_band_decimator.h"
#include "kernel/blocks/rate/half_band_interpolator.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzDecimatorBlock : public KzBlock {
  public:
    // The decimated signal fades in over 2.5 ms (to within e^-4) after every Reset; the fade's
    // coefficient is set at construction, for the rate the block is built at.
    static constexpr float kFadeSeconds = 0.0025f;
    static constexpr float kFadeTimeConstants = 4.0f;

    KzDecimatorBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    // No carried frame; waiting frame and filter state 1e-15; the fade restarts from 1e-15.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override { return KZ_ENGINE_OK; }

  private:
    friend struct KzDecimatorReferenceLoop;

    KzHalfBandDecimator decimator_;
    KzParamSmoother fade_;
};

class KzInterpolatorBlock : public KzBlock {
  public:
    KzInterpolatorBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    // No carry; pending frame and history 1e-15.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override { return KZ_ENGINE_OK; }

  private:
    KzHalfBandInterpolator interpolator_;
};
