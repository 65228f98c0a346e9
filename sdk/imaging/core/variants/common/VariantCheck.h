#pragma once
// Each code variant is built in translation units of its own with only its
// own instruction-set flags; these checks stop a build whose flags drifted.
// (avx2/ holds no variant of its own: the 256-bit kernels of variant 4.)

#if defined(QM_IMAGING_VARIANT_GENERIC) || defined(QM_IMAGING_VARIANT_SSE)
#if defined(__SSE3__) || defined(__SSSE3__) || defined(__SSE4_1__) || defined(__AVX__)
#error "generic and SSE variants must not be built with SSE3 or newer instructions"
#endif
#endif
#if defined(QM_IMAGING_VARIANT_SSE2)
#if !defined(__SSE2__) || defined(__SSE3__) || defined(__SSSE3__) || defined(__AVX__)
#error "the SSE2 variant is built with SSE2 and nothing newer"
#endif
#endif
#if defined(QM_IMAGING_VARIANT_SSE3)
#if !defined(__SSE3__) || defined(__SSSE3__) || defined(__AVX__)
#error "the SSE3 variant is built with SSE3 and nothing newer"
#endif
#endif
#if defined(QM_IMAGING_VARIANT_SSSE3)
#if !defined(__SSSE3__) || defined(__SSE4_1__) || defined(__AVX__)
#error "the SSSE3 variant is built with SSSE3 and nothing newer"
#endif
#endif
#if defined(QM_IMAGING_VARIANT_AVX2)
#if !defined(__AVX2__) || defined(__AVX512F__) || defined(__FMA__) || defined(__BMI__)
#error "the AVX2 kernels are built with AVX2 and nothing newer"
#endif
#endif
#if !defined(QM_IMAGING_VARIANT_GENERIC) && !defined(QM_IMAGING_VARIANT_SSE) && \
    !defined(QM_IMAGING_VARIANT_SSE2) && !defined(QM_IMAGING_VARIANT_SSE3) && !defined(QM_IMAGING_VARIANT_SSSE3) && \
    !defined(QM_IMAGING_VARIANT_AVX2)
#error "a variant translation unit needs its QM_IMAGING_VARIANT_* definition"
#endif
