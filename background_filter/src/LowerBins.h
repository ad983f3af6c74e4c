#pragma once

#include <cstdint>
#include <limits>

#include <background_filter/BackgroundFilter.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The plain free-space step over a run of model bins: each bin's background probability lowered
// by the step and held at 0 from below, its count of lowering updates raised by one (16 bits,
// wrapping). The bound is taken without a branch (whether a bin reaches 0 varies from bin to bin):
// maxss(0, x) where the build has SSE, which is 0 > x ? 0 : x, as the plain form, so a NaN or -0
// result stays. No locked bins may be among them (the caller knows). A vector form over four bins
// (three vectors) was measured: more instructions per point and no faster on the runs of a few
// bins the update lowers; two bins as two 8-byte pairs in one vector take fewer.
//
// Threading: none; the caller owns the bins. Failures: none.

namespace varnello {
namespace detail {

// count ≥ 0: the bins [0, count) of a ray.
inline void lowerBinRun(BackgroundFilter::Bin* bins, std::int32_t count, float step) {
#if defined(__SSE2__)
    // Two bins a step, each bin's probability and intensity as one 8-byte pair, the four lanes
    // (p, i, p', i') in one vector: the intensity lanes take x - 0 and max(-inf, x), which give x
    // back unchanged whatever x is (NaN and -0 included). The pairs' end is set once, so that the
    // loop tests one pointer.
    const __m128 steps = _mm_set_ps(0.0f, step, 0.0f, step);
    const __m128 bounds =
        _mm_set_ps(-std::numeric_limits<float>::infinity(), 0.0f, -std::numeric_limits<float>::infinity(), 0.0f);
    const std::uint32_t n = static_cast<std::uint32_t>(count);
    BackgroundFilter::Bin* const pairsEnd = bins + (n & ~std::uint32_t{1});
    BackgroundFilter::Bin* pair = bins;
    for (; pair != pairsEnd; pair += 2) {
        float* first = &pair[0].backgroundProbability;
        float* second = &pair[1].backgroundProbability;
        __m128 values = _mm_castsi128_ps(_mm_loadu_si64(first));
        values = _mm_loadh_pi(values, reinterpret_cast<const __m64*>(second));
        values = _mm_max_ps(bounds, _mm_sub_ps(values, steps));
        _mm_storel_pi(reinterpret_cast<__m64*>(first), values);
        _mm_storeh_pi(reinterpret_cast<__m64*>(second), values);
        pair[0].foregroundCount = static_cast<std::uint16_t>(pair[0].foregroundCount + 1);
        pair[1].foregroundCount = static_cast<std::uint16_t>(pair[1].foregroundCount + 1);
    }
    if ((n & 1) != 0) {
        BackgroundFilter::Bin& bin = *pair;
        const __m128 lowered = _mm_sub_ss(_mm_set_ss(bin.backgroundProbability), steps);
        bin.backgroundProbability = _mm_cvtss_f32(_mm_max_ss(_mm_setzero_ps(), lowered));
        bin.foregroundCount = static_cast<std::uint16_t>(bin.foregroundCount + 1);
    }
#else
    for (std::int32_t j = 0; j < count; ++j) {
        BackgroundFilter::Bin& bin = bins[j];
        const float lowered = bin.backgroundProbability - step;
        bin.backgroundProbability = lowered < 0.0f ? 0.0f : lowered;
        bin.foregroundCount = static_cast<std::uint16_t>(bin.foregroundCount + 1);
    }
#endif
}

}  // namespace detail
}  // namespace varnello
