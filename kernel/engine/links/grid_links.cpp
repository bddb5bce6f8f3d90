/*
 * Interpolates a grid of float-coded words over two or three source values. OnSource stores the
 * value of a matching source and, for any source, evaluates from the stored values. GridHalf
 * splits each coordinate into a cell and an offset, the cell's corners are weighted by products of
 * those offsets, and the sum is scaled up because the offsets span only half a unit. Sanitize
 * answers with the number of stored values and grid words replaced under the finite-float rule.
 */
#include "kernel/engine/links/grid_links.h"

namespace {

// Splits a source value into its half of the grid (0 below 0.5, else 1) and the offset within
// that half. The half is chosen by a comparison, so no value is ever converted to an index.
std::uint32_t GridHalf(double& v) {
    // For example 0.7 gives half 1 and offset 0.2, and 0.3 gives half 0 and offset 0.3. Values
    // below 0 or above 1 keep their offsets outside [0, 0.5], so the edge cell is extrapolated
    // linearly.
    if (v >= 0.5) {
        v -= 0.5;
        return 1;
    }
    return 0;
}

double GridPoint(const std::uint32_t* grid, std::uint32_t i) {
    return KzFloatFromBits(grid[i]);
}

}  // namespace

void KzBilinearLink::SetPoint(std::uint32_t index, std::uint32_t value) {
    if (index < kPoints) {
        grid[index] = value;
    }
}

std::uint32_t KzBilinearLink::OnSource(std::uint32_t source, float value) {
    if (source == sourceA) {
        valueA = value;
    } else if (source == sourceB) {
        valueB = value;
    }
    double a = valueA;
    double b = valueB;
    const std::uint32_t ia = GridHalf(a);
    const std::uint32_t ib = GridHalf(b);
    // With ia and ib at most 1, i is at most 4, so i + 4 stays within the nine points.
    const std::uint32_t i = 3 * ib + ia;
    const double sum = (0.5 - a) * (0.5 - b) * GridPoint(grid, i) +
                       a * (0.5 - b) * GridPoint(grid, i + 1) +
                       (0.5 - a) * b * GridPoint(grid, i + 3) + a * b * GridPoint(grid, i + 4);
    // The four weights sum to 0.25. For sources 0.7 and 0.1 (a = 0.2, b = 0.1, i = 1) they are
    // 0.12, 0.08, 0.03 and 0.02, which become 0.48, 0.32, 0.12 and 0.08 after scaling.
    const float result = static_cast<float>(4.0 * sum);
    return SendToTarget(&result);
}

std::uint32_t KzBilinearLink::Sanitize() {
    std::uint32_t count = KzSanitizeValue(valueA, 0.0f) + KzSanitizeValue(valueB, 0.0f);
    for (std::uint32_t& g : grid) {
        count += KzLinkSanitizeWord(g);
    }
    return count;
}

void KzTrilinearLink::SetPoint(std::uint32_t index, std::uint32_t value) {
    if (index < kPoints) {
        grid[index] = value;
    }
}

std::uint32_t KzTrilinearLink::OnSource(std::uint32_t source, float value) {
    if (source == sourceA) {
        valueA = value;
    } else if (source == sourceB) {
        valueB = value;
    } else if (source == sourceC) {
        valueC = value;
    }
    double a = valueA;
    double b = valueB;
    double c = valueC;
    const std::uint32_t ia = GridHalf(a);
    const std::uint32_t ib = GridHalf(b);
    const std::uint32_t ic = GridHalf(c);
    // The base is at most 13, and the farthest corner adds 13, reaching the last point, 26.
    const std::uint32_t base = 9 * ic + 3 * ib + ia;
    double sum = 0.0;
    // Bits 0, 1 and 2 of the corner number pick the upper side of a, b and c, each moving the
    // index by 1, 3 or 9.
    for (std::uint32_t corner = 0; corner < 8; ++corner) {
        const bool hiA = (corner & 1u) != 0;
        const bool hiB = (corner & 2u) != 0;
        const bool hiC = (corner & 4u) != 0;
        const double w = (hiA ? a : 0.5 - a) * (hiB ? b : 0.5 - b) * (hiC ? c : 0.5 - c);
        const std::uint32_t index = base + (hiA ? 1u : 0u) + (hiB ? 3u : 0u) + (hiC ? 9u : 0u);
        sum += w * GridPoint(grid, index);
    }
    // The eight weights sum to 0.125, hence the factor of 8.
    const float result = static_cast<float>(8.0 * sum);
    return SendToTarget(&result);
}

std::uint32_t KzTrilinearLink::Sanitize() {
    std::uint32_t count = KzSanitizeValue(valueA, 0.0f) + KzSanitizeValue(valueB, 0.0f) +
                          KzSanitizeValue(valueC, 0.0f);
    for (std::uint32_t& g : grid) {
        count += KzLinkSanitizeWord(g);
    }
    return count;
}
