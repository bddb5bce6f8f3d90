#include "tools/kzrun/fft_plans.h"

#include <mutex>
#include <vector>

namespace {

struct SharedPlan {
    std::size_t size;
    bool forward;
    fftw_plan plan;
};

// FFTW's planner is not reentrant: every plan of the runner is made under this lock. The plans
// are never destroyed (they are reachable from here until the process ends).
std::mutex& PlannerLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::vector<SharedPlan>& Plans() {
    static auto* plans = new std::vector<SharedPlan>;
    return *plans;
}

fftw_plan SharedPlanFor(std::size_t size, bool forward) {
    std::lock_guard hold(PlannerLock());
    for (const SharedPlan& p : Plans()) {
        if (p.size == size && p.forward == forward) {
            return p.plan;
        }
    }
    // FFTW_ESTIMATE neither reads nor writes the arrays: they only give the plan its alignment
    // and out-of-place form, and their pages are never touched.
    double* real = fftw_alloc_real(size);
    fftw_complex* complex = fftw_alloc_complex(size / 2 + 1);
    const int n = static_cast<int>(size);
    fftw_plan plan = forward ? fftw_plan_dft_r2c_1d(n, real, complex, FFTW_ESTIMATE)
                             : fftw_plan_dft_c2r_1d(n, complex, real, FFTW_ESTIMATE);
    fftw_free(real);
    fftw_free(complex);
    Plans().push_back({size, forward, plan});
    return plan;
}

}  // namespace

fftw_plan KzRealForwardPlan(std::size_t size) {
    return SharedPlanFor(size, true);
}

fftw_plan KzRealBackwardPlan(std::size_t size) {
    return SharedPlanFor(size, false);
}
