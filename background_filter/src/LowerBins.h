#pragma once

#include <cstdint>

#include <background_filter/BackgroundFilter.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The plain free-space step over a run of model bins: each bin's background probability lowered
// by the step and held at 0 from below, its count of lowering updates raised by one (16 bits,
// wrapping). The result is that of the scalar loop bit for bit: the same single IEEE subtraction
// and comparison per bin. No locked bins may be among them (the caller knows). Four bins (three
// vectors) at a time with SSE2, where the baseline x86-64 build has it; the rest one by one.
//
// Threading: none; the caller owns the bins. Failures: none.

namespace varnello {
namespace detail {

inline void lowerBinScalar(BackgroundFilter::Bin& bin, float step) {
    const float lowered = bin.backgroundProbability - step;
    bin.backgroundProbability = lowered < 0.0f ? 0.0f : lowered;
    bin.foregroundCount = static_cast<std::uint16_t>(bin.foregroundCount + 1);
}

inline void lowerBinRun(BackgroundFilter::Bin* bins, std::int32_t count, float step) {
    std::int32_t j = 0;
#if defined(__SSE2__)
    static_assert(sizeof(BackgroundFilter::Bin) == 12, "four bins are three vectors");
    // 32-bit lanes of four bins: [p0 i0 c0 p1] [i1 c1 p2 i2] [c2 p3 i3 c3], p the probability, i
    // the intensity, c the count (low 16 bits) with the flags above it.
    const __m128i p0 = _mm_set_epi32(-1, 0, 0, -1);
    const __m128i p1 = _mm_set_epi32(0, -1, 0, 0);
    const __m128i p2 = _mm_set_epi32(0, 0, -1, 0);
    const __m128i c0 = _mm_set_epi16(0, 0, 0, 1, 0, 0, 0, 0);
    const __m128i c1 = _mm_set_epi16(0, 0, 0, 0, 0, 1, 0, 0);
    const __m128i c2 = _mm_set_epi16(0, 1, 0, 0, 0, 0, 0, 1);
    const __m128 zero = _mm_setzero_ps();
    const __m128 steps = _mm_set1_ps(step);
    // Only the probability lanes take part in the arithmetic: the others are zero in both
    // operands, so that no count is ever read as a float, and come out +0, which the merge
    // leaves out. max(0, x) is 0 > x ? 0 : x, as the scalar step: a NaN or -0 result stays.
    const __m128 s0 = _mm_and_ps(steps, _mm_castsi128_ps(p0));
    const __m128 s1 = _mm_and_ps(steps, _mm_castsi128_ps(p1));
    const __m128 s2 = _mm_and_ps(steps, _mm_castsi128_ps(p2));
    const auto lane = [zero](__m128i v, __m128i probability, __m128 maskedStep, __m128i countOne) {
        const __m128 p = _mm_and_ps(_mm_castsi128_ps(v), _mm_castsi128_ps(probability));
        const __m128 lowered = _mm_max_ps(zero, _mm_sub_ps(p, maskedStep));
        const __m128i merged = _mm_or_si128(_mm_andnot_si128(probability, v), _mm_castps_si128(lowered));
        return _mm_add_epi16(merged, countOne);
    };
    for (; j + 4 <= count; j += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(bins + j);
        const __m128i v0 = _mm_loadu_si128(at);
        const __m128i v1 = _mm_loadu_si128(at + 1);
        const __m128i v2 = _mm_loadu_si128(at + 2);
        _mm_storeu_si128(at, lane(v0, p0, s0, c0));
        _mm_storeu_si128(at + 1, lane(v1, p1, s1, c1));
        _mm_storeu_si128(at + 2, lane(v2, p2, s2, c2));
    }
    for (; j < count; ++j) {
        // The same step with the bound as maxss (0 > x ? 0 : x), without a branch.
        BackgroundFilter::Bin& bin = bins[j];
        const __m128 lowered = _mm_sub_ss(_mm_set_ss(bin.backgroundProbability), steps);
        bin.backgroundProbability = _mm_cvtss_f32(_mm_max_ss(zero, lowered));
        bin.foregroundCount = static_cast<std::uint16_t>(bin.foregroundCount + 1);
    }
#else
    for (; j < count; ++j) {
        lowerBinScalar(bins[j], step);
    }
#endif
}

}  // namespace detail
}  // namespace varnello
