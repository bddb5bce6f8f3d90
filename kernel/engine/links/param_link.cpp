/*
 * Builds and evaluates parameter links. The base constructor stores the sources a kind uses,
 * KzNewParamLink picks the concrete link class for a kind number, and KzEvaluateCurve maps a
 * source value through an evenly spaced table of point words. Next picks which next-pointer chains
 * the link into a given source's list, and SendToTarget turns an evaluated float into the word the
 * target's SetParam takes.
 */
#include "kernel/engine/links/param_link.h"

#include <new>

#include "kernel/engine/links/curve_links.h"
#include "kernel/engine/links/grid_links.h"

KzParamLink::KzParamLink(std::uint32_t kind, KzBlock* target, std::uint32_t slot, KzParamId paramId,
                         const std::uint32_t sources[3])
    : kind(kind), target(target), slot(slot), paramId(paramId) {
    // Sources a kind does not use are kept as 0.
    const std::uint32_t used = KzLinkSourcesUsed(kind);
    sourceA = sources[0];
    sourceB = used >= 2 ? sources[1] : 0;
    sourceC = used >= 3 ? sources[2] : 0;
}

// Kinds 0 and 2, and any unknown number, fall to the default of one source.
std::uint32_t KzLinkSourcesUsed(std::uint32_t kind) {
    switch (kind) {
        case KZ_LINK_DUAL_CURVE:
        case KZ_LINK_BILINEAR:
            return 2;
        case KZ_LINK_TRILINEAR:
            return 3;
        default:
            return 1;
    }
}

std::uint32_t KzParamLink::SourceCountUsed() const {
    return KzLinkSourcesUsed(kind);
}

// The first of A, B and C equal to the source wins, so a source named twice uses its earlier
// member; an unused source stored as 0 also matches source 0.
KzParamLink** KzParamLink::Next(std::uint32_t source) {
    if (source == sourceA) {
        return &nextA;
    }
    if (source == sourceB) {
        return &nextB;
    }
    if (source == sourceC) {
        return &nextC;
    }
    return &nextA;
}

std::uint32_t KzParamLink::SendToTarget(const float* value) {
    if (target == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    // The value travels as its 32-bit pattern, the same word form the tables keep their points in.
    const std::uint32_t bits = KzBitsFromFloat(*value);
    return target->SetParam(paramId, &bits);
}

float KzEvaluateCurve(float x, const std::uint32_t* points, std::uint32_t n) {
    if (n == 1) {
        return KzFloatFromBits(points[0]);
    }
    // Example: n = 5 and x = 0.6 give pos = 2.4 and i = 2, so the result is p2 + 0.4 (p3 - p2); x
    // = -0.1 gives pos = -0.4, i = 0 and weight -0.4 on the first segment.
    const double last = static_cast<double>(n - 1);
    const double pos = static_cast<double>(x) * last;
    // Tested as a float value before it becomes an index, so that no input (however large, or
    // NaN) reaches the integer conversion out of range. Positions in (-1, 0) truncate to 0 and
    // extend the first segment, as truncation toward zero gives.
    if (!(pos > -1.0)) {
        return KzFloatFromBits(points[0]);
    }
    if (pos >= last) {
        return KzFloatFromBits(points[n - 1]);
    }
    const auto i = static_cast<std::uint32_t>(pos);
    const double p0 = KzFloatFromBits(points[i]);
    const double p1 = KzFloatFromBits(points[i + 1]);
    return static_cast<float>(p0 + (p1 - p0) * (pos - static_cast<double>(i)));
}

KzParamLink* KzNewParamLink(std::uint32_t kind, KzBlock* target, std::uint32_t slot,
                            KzParamId paramId, const std::uint32_t sources[3]) {
    switch (kind) {
        case KZ_LINK_CURVE:
            return new (std::nothrow) KzCurveLink(target, slot, paramId, sources);
        case KZ_LINK_DUAL_CURVE:
            return new (std::nothrow) KzDualCurveLink(target, slot, paramId, sources);
        case KZ_LINK_STEP_TABLE:
            return new (std::nothrow) KzStepTableLink(target, slot, paramId, sources);
        case KZ_LINK_TRILINEAR:
            return new (std::nothrow) KzTrilinearLink(target, slot, paramId, sources);
        case KZ_LINK_BILINEAR:
            return new (std::nothrow) KzBilinearLink(target, slot, paramId, sources);
        default:
            return nullptr;
    }
}
