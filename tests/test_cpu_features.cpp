// The CPU probe against the compiler's own: both ways of probing (the C library's
// published answers, and CPUID asked directly) must agree with it, or a SIMD path could
// run on a processor without its instructions, or be left unused where it would run.
#include <gtest/gtest.h>

#include "base/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)

namespace {

CpuFeatures compilers_answer() {
    __builtin_cpu_init();
    CpuFeatures f;
    f.sse2 = __builtin_cpu_supports("sse2");
    f.avx2 = __builtin_cpu_supports("avx2");
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(0x80000001u), "c"(0));
    const bool lzcnt = (ecx >> 5 & 1u) != 0;
    f.avx2_bmi2 = f.avx2 && lzcnt && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return f;
}

}  // namespace

TEST(CpuFeatures, BothProbesAgreeWithTheCompilers) {
    const CpuFeatures expected = compilers_answer();
    for (const CpuFeatures& f : {cpu_features(), probe_cpu_with_cpuid()}) {
        EXPECT_EQ(f.sse2, expected.sse2);
        EXPECT_EQ(f.avx2, expected.avx2);
        EXPECT_EQ(f.avx2_bmi2, expected.avx2_bmi2);
    }
}

#endif
