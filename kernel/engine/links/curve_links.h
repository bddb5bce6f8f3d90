// The one-dimensional links: a curve of nine points, two curves combined, and a table of steps.
#pragma once

#include <cstdint>

#include "kernel/engine/links/param_link.h"

// Kind 0: the target follows a curve of nine points over source A.
class KzCurveLink : public KzParamLink {
  public:
    static constexpr std::uint32_t kPoints = 9;

    KzCurveLink(KzBlock* target, std::uint32_t slot, KzParamId paramId,
                const std::uint32_t sources[3])
        : KzParamLink(KZ_LINK_CURVE, target, slot, paramId, sources) {}

    void SetPoint(std::uint32_t index, std::uint32_t value) override;
    std::uint32_t OnSource(std::uint32_t source, float value) override;
    std::uint32_t Sanitize() override;

    std::uint32_t points[kPoints] = {};
};

// Kind 1: curve 1 over source A and curve 2 over source B, summed (mode 1), multiplied (mode 2)
// or, in any other mode, replaced by curve 1's first point.
class KzDualCurveLink : public KzParamLink {
  public:
    static constexpr std::uint32_t kPoints = 9;

    KzDualCurveLink(KzBlock* target, std::uint32_t slot, KzParamId paramId,
                    const std::uint32_t sources[3])
        : KzParamLink(KZ_LINK_DUAL_CURVE, target, slot, paramId, sources) {}

    // Index 0 the mode; 1 to 9 curve 1; 10 to 18 curve 2. Both outputs restart from the curves'
    // first points after every call.
    void SetPoint(std::uint32_t index, std::uint32_t value) override;
    std::uint32_t OnSource(std::uint32_t source, float value) override;
    std::uint32_t Sanitize() override;

    std::uint32_t curve1[kPoints] = {};
    std::uint32_t curve2[kPoints] = {};
    float output1 = 0.0f;
    float output2 = 0.0f;
    std::uint32_t mode = 0;
};

// Kind 2: eight steps over source A (a ninth value is stored but not used). The step values are
// sent as the 32-bit words they were given, so a step table can drive an integer parameter (a
// type or a mode) as well as a float one. Sanitize treats all nine like the other tables: a word
// that fails the finite-float rule becomes 0.
class KzStepTableLink : public KzParamLink {
  public:
    static constexpr std::uint32_t kValues = 9;
    static constexpr std::uint32_t kSteps = 8;

    KzStepTableLink(KzBlock* target, std::uint32_t slot, KzParamId paramId,
                    const std::uint32_t sources[3])
        : KzParamLink(KZ_LINK_STEP_TABLE, target, slot, paramId, sources) {}

    void SetPoint(std::uint32_t index, std::uint32_t value) override;
    std::uint32_t OnSource(std::uint32_t source, float value) override;
    std::uint32_t Sanitize() override;

    std::uint32_t steps[kValues] = {};
};
