/* What the processor can run, as the C library's loader found it at start. */
#include "core_internal.h"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif

namespace tavo::core {

const CpuFeatures &Cpu() {
  static const CpuFeatures features = [] {
    CpuFeatures f;
#if defined(CPU_FEATURE_ACTIVE)
    f.avx2 = CPU_FEATURE_ACTIVE(AVX2);
    f.bmi1 = CPU_FEATURE_ACTIVE(BMI1);
    f.bmi2 = CPU_FEATURE_ACTIVE(BMI2);
    f.popcnt = CPU_FEATURE_ACTIVE(POPCNT);
#elif defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2");
    f.bmi1 = __builtin_cpu_supports("bmi");
    f.bmi2 = __builtin_cpu_supports("bmi2");
    f.popcnt = __builtin_cpu_supports("popcnt");
#endif
    return f;
  }();
  return features;
}

}  // namespace tavo::core
