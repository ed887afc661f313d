// The one CPU probe of the program.
//
// Where the C library publishes what it found when it probed the processor at start-up
// (for its own string functions), its answers are read: they take the operating
// system's support for the AVX registers into account, and reading them runs no CPUID
// instruction, each of which leaves a virtual machine and costs microseconds there.
// Elsewhere the probe asks CPUID itself.
#include "base/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
// (The C library's header is C: it spells its booleans _Bool, which only GCC takes in
// C++. Clang builds, the fuzzing ones, ask CPUID.)
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define TK_LIBC_CPU_FEATURES 1
#endif
#endif

namespace {

[[maybe_unused]] bool bit(unsigned word, int n) { return (word >> n & 1u) != 0; }

CpuFeatures probe() {
#if defined(TK_LIBC_CPU_FEATURES)
    CpuFeatures f;
    f.sse2 = CPU_FEATURE_ACTIVE(SSE2);
    f.avx2 = CPU_FEATURE_ACTIVE(AVX2);
    f.avx2_bmi2 = f.avx2 && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(LZCNT);
    return f;
#else
    return probe_cpu_with_cpuid();
#endif
}

}  // namespace

CpuFeatures probe_cpu_with_cpuid() {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    f.sse2 = bit(edx, 26);
    // AVX registers: the CPU has them (AVX) and the system saves them (OSXSAVE, and
    // XCR0 with the SSE and AVX state).
    bool avx_state = false;
    if (bit(ecx, 27) && bit(ecx, 28)) {
        unsigned xcr0_low = 0, xcr0_high = 0;
        __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        avx_state = (xcr0_low & 6u) == 6u;
    }
    if (!avx_state || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return f;
    f.avx2 = bit(ebx, 5);
    const bool bmi = bit(ebx, 3) && bit(ebx, 8);
    const bool lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && bit(ecx, 5);
    f.avx2_bmi2 = f.avx2 && bmi && lzcnt;
#endif
    return f;
}

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = probe();
    return features;
}
