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

// Under the planner's lock.
fftw_plan MakePlanLocked(std::size_t size, bool forward) {
    // FFTW_ESTIMATE neither reads nor writes the arrays: they only give the plan its alignment
    // and out-of-place form, and their pages are never touched.
    double* real = fftw_alloc_real(size);
    fftw_complex* complex = fftw_alloc_complex(size / 2 + 1);
    const int n = static_cast<int>(size);
    fftw_plan plan = forward ? fftw_plan_dft_r2c_1d(n, real, complex, FFTW_ESTIMATE)
                             : fftw_plan_dft_c2r_1d(n, complex, real, FFTW_ESTIMATE);
    fftw_free(real);
    fftw_free(complex);
    return plan;
}

fftw_plan SharedPlanFor(std::size_t size, bool forward) {
    std::lock_guard hold(PlannerLock());
    for (const SharedPlan& p : Plans()) {
        if (p.size == size && p.forward == forward) {
            return p.plan;
        }
    }
    static bool wisdomTaken = false;
    if (!wisdomTaken) {
        wisdomTaken = true;
        // A text FFTW cannot read may have left part of itself behind: none of it is kept.
        if (kKzFftWisdom[0] != '\0' && fftw_import_wisdom_from_string(kKzFftWisdom) == 0) {
            fftw_forget_wisdom();
        }
    }
    fftw_plan plan = MakePlanLocked(size, forward);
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

fftw_plan KzMakeRealPlan(std::size_t size, bool forward) {
    std::lock_guard hold(PlannerLock());
    return MakePlanLocked(size, forward);
}
