/*
 * Evaluates the one-dimensional links. Their tables arrive as raw 32-bit words through SetPoint
 * and are read as floats when a source value comes in through OnSource. Each OnSource stores the
 * value of a source it uses, computes a result and answers with what SendToTarget answers, or with
 * KZ_ENGINE_ERR_UNSUPPORTED for any other source. Sanitize answers with the number of stored
 * values and table words replaced under the finite-float rule.
 */
#include "kernel/engine/links/curve_links.h"

void KzCurveLink::SetPoint(std::uint32_t index, std::uint32_t value) {
    // An index past the table is ignored without an error.
    if (index < kPoints) {
        points[index] = value;
    }
}

std::uint32_t KzCurveLink::OnSource(std::uint32_t source, float value) {
    if (source != sourceA) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    valueA = value;
    // The curve is evaluated over the stored words, so a point set later takes effect on the next
    // source value.
    const float result = KzEvaluateCurve(value, points, kPoints);
    return SendToTarget(&result);
}

std::uint32_t KzCurveLink::Sanitize() {
    std::uint32_t count = KzSanitizeValue(valueA, 0.0f);
    for (std::uint32_t& p : points) {
        count += KzLinkSanitizeWord(p);
    }
    return count;
}

void KzDualCurveLink::SetPoint(std::uint32_t index, std::uint32_t value) {
    // For example index 9 writes curve1[8] and index 10 writes curve2[0]; an index above 18
    // changes nothing, but the outputs below are still reset.
    if (index == 0) {
        mode = value;
    } else if (index <= kPoints) {
        curve1[index - 1] = value;
    } else if (index <= 2 * kPoints) {
        curve2[index - 1 - kPoints] = value;
    }
    output1 = KzFloatFromBits(curve1[0]);
    output2 = KzFloatFromBits(curve2[0]);
}

std::uint32_t KzDualCurveLink::OnSource(std::uint32_t source, float value) {
    if (source == sourceA) {
        valueA = value;
        output1 = KzEvaluateCurve(value, curve1, kPoints);
    } else if (source == sourceB) {
        valueB = value;
        output2 = KzEvaluateCurve(value, curve2, kPoints);
    } else {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    float result;
    // In mode 1 or 2 the other output is whatever it last held: its latest evaluation, or its
    // curve's first point if SetPoint has run since.
    switch (mode) {
        case 1:
            result = output2 + output1;
            break;
        case 2:
            result = output2 * output1;
            break;
        default:
            result = KzFloatFromBits(curve1[0]);
            break;
    }
    return SendToTarget(&result);
}

std::uint32_t KzDualCurveLink::Sanitize() {
    std::uint32_t count = KzSanitizeValue(valueA, 0.0f) + KzSanitizeValue(valueB, 0.0f);
    for (std::uint32_t i = 0; i < kPoints; ++i) {
        count += KzLinkSanitizeWord(curve1[i]) + KzLinkSanitizeWord(curve2[i]);
    }
    // The outputs are sanitized too, since the next call in mode 1 or 2 combines them.
    count += KzSanitizeValue(output1, 0.0f) + KzSanitizeValue(output2, 0.0f);
    return count;
}

void KzStepTableLink::SetPoint(std::uint32_t index, std::uint32_t value) {
    if (index < kValues) {
        steps[index] = value;
    }
}

std::uint32_t KzStepTableLink::OnSource(std::uint32_t source, float value) {
    if (source != sourceA) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    valueA = value;
    // The step number is decided in float before it becomes an index: values at or beyond the
    // ends (and NaN) take the end steps.
    const float pos = value * static_cast<float>(kSteps);
    std::uint32_t step;
    if (pos >= static_cast<float>(kSteps)) {
        step = kSteps - 1;
    } else if (!(pos > -1.0f)) {
        step = 0;
    } else {
        // Truncation toward zero: 0.3 gives pos 2.4 and step 2; -0.05 gives pos -0.4 and step 0;
        // 1.0 gives pos 8 and step 7 through the first branch.
        step = static_cast<std::uint32_t>(static_cast<std::int32_t>(pos));
    }
    // The step word reaches the target bit for bit (it may be an integer parameter value).
    const float result = KzFloatFromBits(steps[step]);
    return SendToTarget(&result);
}

std::uint32_t KzStepTableLink::Sanitize() {
    // All nine words are checked, the ninth included, even though no step reads it.
    std::uint32_t count = KzSanitizeValue(valueA, 0.0f);
    for (std::uint32_t& s : steps) {
        count += KzLinkSanitizeWord(s);
    }
    return count;
}
