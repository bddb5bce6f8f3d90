// The runner's transforms planned with the wisdom made at build time against the same transforms
// planned from none, as every run planned them before: the same plan (FFTW's description of it)
// and the same bits from the same input, for the lengths the wisdom holds and lengths beside
// them, whose sub-problems it partly holds.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/kzrun/fft_plans.h"

namespace {

std::string Described(fftw_plan plan) {
    char* text = fftw_sprint_plan(plan);
    std::string described = text != nullptr ? text : "";
    std::free(text);
    return described;
}

// The plan's output from a fixed input (a chirp with an offset, the same for both plans).
std::string Transformed(fftw_plan plan, std::size_t size, bool forward) {
    const std::size_t bins = size / 2 + 1;
    double* real = fftw_alloc_real(size);
    fftw_complex* complex = fftw_alloc_complex(bins);
    std::string bits;
    if (forward) {
        for (std::size_t i = 0; i < size; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(size);
            real[i] = std::sin(2000.0 * t * t) + 0.125;
        }
        fftw_execute_dft_r2c(plan, real, complex);
        bits.assign(reinterpret_cast<const char*>(complex), bins * sizeof(fftw_complex));
    } else {
        for (std::size_t k = 0; k < bins; ++k) {
            complex[k][0] = std::cos(0.001 * static_cast<double>(k * k)) / (1.0 + k);
            complex[k][1] = k == 0 || k == bins - 1 ? 0.0 : std::sin(0.37 * static_cast<double>(k));
        }
        fftw_execute_dft_c2r(plan, complex, real);
        bits.assign(reinterpret_cast<const char*>(real), size * sizeof(double));
    }
    fftw_free(real);
    fftw_free(complex);
    return bits;
}

TEST(FftWisdomIdentity, PlansAndBitsMatchPlanningFromNothing) {
    ASSERT_NE(kKzFftWisdom[0], '\0');
    for (std::size_t size : {4096u, 8192u, 65536u, 131072u, 262144u, 524288u}) {
        for (bool forward : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (forward ? " forward" : " backward"));
            fftw_forget_wisdom();
            fftw_plan fresh = KzMakeRealPlan(size, forward);
            fftw_forget_wisdom();
            ASSERT_NE(fftw_import_wisdom_from_string(kKzFftWisdom), 0);
            fftw_plan wise = KzMakeRealPlan(size, forward);
            ASSERT_NE(fresh, nullptr);
            ASSERT_NE(wise, nullptr);
            EXPECT_EQ(Described(wise), Described(fresh));
            EXPECT_TRUE(Transformed(wise, size, forward) == Transformed(fresh, size, forward));
            fftw_destroy_plan(fresh);
            fftw_destroy_plan(wise);
        }
    }
}

}  // namespace
