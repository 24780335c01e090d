// Highway's choice of instruction set at run time, for a program linked statically where the
// system's Highway comes as a shared library only (Debian 12's libhwy-dev has no libhwy.a).
// Highway's dispatch tables need two functions from its library: the set of targets this
// processor supports, and the process's one chosen target. The processor's features come from
// the compiler's own detection (__builtin_cpu_supports, which also checks that the system saves
// the vector registers); a target counts only when every feature its code is compiled for is
// there, the lists of Highway's targets for x86 (set_macros-inl.h). Elsewhere only the baseline
// target is claimed, which is always safe.
#include <hwy/targets.h>

#if HWY_ARCH_X86_64 || HWY_ARCH_X86_32
#include <cpuid.h>
#endif

namespace hwy {

int64_t SupportedTargets() {
  int64_t targets = HWY_STATIC_TARGET;
#if HWY_ARCH_X86_64 || HWY_ARCH_X86_32
  __builtin_cpu_init();
  // clang's __builtin_cpu_supports does not know F16C: its bit of CPUID leaf 1, which AVX's
  // own check of the saved registers covers.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
  const bool ssse3 = __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
  const bool sse4 = ssse3 && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2") &&
                    __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
  const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("fma") && f16c;
  const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") &&
                    __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512bw");
  if (ssse3) targets |= HWY_SSSE3;
  if (sse4) targets |= HWY_SSE4;
  if (avx2) targets |= HWY_AVX2;
  if (avx3) targets |= HWY_AVX3;
#endif
  return targets;
}

ChosenTarget& GetChosenTarget() {
  static ChosenTarget chosen;
  return chosen;
}

}  // namespace hwy
