// Loops built a second time for processors with AVX-512F and its VL extension: with them the
// compiler has 32 vector registers for the same 128-bit operations (xmm16 to xmm31), where SSE2
// has 16, so a loop that steps several recursions side by side keeps all their states in
// registers. The build names no processor and compiles without contraction into fused
// multiply-add (-ffp-contract=off holds for these functions too, and the attribute adds no FMA
// extension), so such a loop gives the bits of the SSE2 loop it stands for. A block chooses
// once, when it is built, whether to run it.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define KZ_WIDE_VECTORS_BUILT 1
#define KZ_WIDE_VECTORS __attribute__((target("avx512f,avx512vl")))
#else
#define KZ_WIDE_VECTORS_BUILT 0
#define KZ_WIDE_VECTORS
#endif

// Whether this processor and its system run the loops marked KZ_WIDE_VECTORS.
inline bool KzWideVectorsAvailable() {
#if KZ_WIDE_VECTORS_BUILT
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

// A block's choice of its loops built for AVX-512 processors, made when it is built; the tests
// turn it off to run the SSE2 loops on the same processor.
class KzWideVectorChoice {
  public:
    void AllowWideVectors(bool allow) { wide_ = allow && KzWideVectorsAvailable(); }

  protected:
    bool wide_ = KzWideVectorsAvailable();
};
