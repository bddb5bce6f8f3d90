/*
 * Turns a parameter's raw 32-bit word into what a table row's target receives, and gives the
 * answer when that cannot be done. KzParamTableOf::Apply calls KzReadParamValue for the first row
 * that covers the id and passes the filled KzParamArg to the row's apply only when this returns
 * true. When no row covers the id, Apply answers with KzUnknownParamAnswer instead. Contains is
 * the range test used by the float and dB kinds.
 */
#include "kernel/engine/block_params.h"

#include "kernel/engine/db_law.h"

bool KzParamRange::Contains(float v, const KzEngineContext* rateHost) const {
    // Each bound is tested as a negated comparison, so a NaN fails every test here.
    if (lowOpen ? !(v > low) : !(v >= low)) {
        return false;
    }
    if (highOpen ? !(v < high) : !(v <= high)) {
        return false;
    }
    if (belowHalfRate) {
        // At or above half the rate tan(pi f / fs) wraps to negative values, and a negative
        // frequency flips it: either puts the poles of a tangent design outside the unit circle.
        if (!(v >= 0.0f)) {
            return false;
        }
        // Half the rate is compared in double. At 48000 Hz, 23999 passes and 24000 is refused.
        // Without a host, only the sign is tested.
        if (rateHost != nullptr &&
            !(static_cast<double>(v) < 0.5 * static_cast<double>(rateHost->rate))) {
            return false;
        }
    }
    return true;
}

bool KzReadParamValue(KzParamKind kind, const KzParamRange& range, std::uint32_t refused,
                      std::uint32_t nonFinite, const std::uint32_t* raw,
                      const KzEngineContext* host, KzParamArg& arg, std::uint32_t& refusal) {
    switch (kind) {
        case KzParamKind::kRaw:
            return true;
        case KzParamKind::kInteger:
        case KzParamKind::kSwitch:
        case KzParamKind::kFlag:
            // Integer words travel as they are and skip the finite-float rule.
            if (raw == nullptr) {
                refusal = KZ_ENGINE_ERR_BAD_VALUE;
                return false;
            }
            // A switch reads a word of 2 as 0 (off), and a flag reads it as 1 (on).
            arg.word = kind == KzParamKind::kInteger  ? *raw
                       : kind == KzParamKind::kSwitch ? (*raw == 1u ? 1u : 0u)
                                                      : (*raw != 0u ? 1u : 0u);
            return true;
        case KzParamKind::kFloat:
        case KzParamKind::kDecibel:
        case KzParamKind::kDecibelFloor:
            break;
    }
    // The finite-float rule runs before the range, so a NaN answers nonFinite, never the row's
    // refused.
    if (raw == nullptr || !KzIsAcceptableFloatBits(*raw)) {
        refusal = nonFinite;
        return false;
    }
    const float v = KzFloatFromBits(*raw);
    if (!range.Contains(v, host)) {
        refusal = refused;
        return false;
    }
    // The dB kinds test their range on the dB value and convert to a gain only afterwards.
    arg.value = kind == KzParamKind::kFloat          ? v
                : kind == KzParamKind::kDecibelFloor ? KzGainFromDb(v)
                                                     : KzGainFromDbNoFloor(v);
    return true;
}

std::uint32_t KzUnknownParamAnswer(const KzParamPolicy& policy, const std::uint32_t* raw) {
    // With valueFirst, a bad float answers nonFinite even for an unknown id.
    if (policy.valueFirst && (raw == nullptr || !KzIsAcceptableFloatBits(*raw))) {
        return policy.nonFinite;
    }
    return policy.unknown;
}
