// The builds of the filter loops this CPU runs, best first.
#include "camera/filters/filter_kernels.h"

namespace Quorvex {

extern const FilterKernels kBaselineFilterKernels;
#if defined(__x86_64__)
extern const FilterKernels kX86V3FilterKernels;
#endif

std::vector<const FilterKernels *> filterKernelTargets() {
    std::vector<const FilterKernels *> targets;
#if defined(__x86_64__)
    // x86-64-v3: AVX2, FMA, BMI1/2, F16C, LZCNT, MOVBE.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
        __builtin_cpu_supports("bmi2")) {
        targets.push_back(&kX86V3FilterKernels);
    }
#endif
    targets.push_back(&kBaselineFilterKernels);
    return targets;
}

const FilterKernels &bestFilterKernels() {
    static const FilterKernels *const best = filterKernelTargets().front();
    return *best;
}

}  // namespace Quorvex
