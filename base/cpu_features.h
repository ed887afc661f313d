// What this processor can run: probed once, for every choice of a SIMD path.
#pragma once

struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false;
    // AVX2 with BMI, BMI2 and LZCNT: the instruction set of the fast entropy coder.
    bool avx2_bmi2 = false;
};

// The probe's result; the first call probes (safe before static constructors run).
const CpuFeatures& cpu_features();

// The same, asked of CPUID directly: what cpu_features() falls back on where the C
// library does not publish its own probe.
CpuFeatures probe_cpu_with_cpuid();
