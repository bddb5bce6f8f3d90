/*
 * Sets every coefficient that fails the finite-float rule to 0, across all sets, and returns how
 * many changed.
 */
#include "kernel/blocks/fir/sparse_fir.h"

#include "kernel/blocks/common/sanitize_span.h"

std::uint32_t KzSparseFirBank::Sanitize() {
    std::uint32_t replaced = 0;
    for (auto& set : coefficients) {
        replaced += KzSanitizeSpan(set, 0.0f);
    }
    return replaced;
}
