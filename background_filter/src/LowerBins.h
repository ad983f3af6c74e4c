#pragma once

#include <cstdint>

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
// bins the update lowers.
//
// Threading: none; the caller owns the bins. Failures: none.

namespace varnello {
namespace detail {

inline void lowerBinRun(BackgroundFilter::Bin* bins, std::int32_t count, float step) {
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    const __m128 steps = _mm_set1_ps(step);
    const auto lower = [zero, steps](BackgroundFilter::Bin& bin) {
        const __m128 lowered = _mm_sub_ss(_mm_set_ss(bin.backgroundProbability), steps);
        bin.backgroundProbability = _mm_cvtss_f32(_mm_max_ss(zero, lowered));
        bin.foregroundCount = static_cast<std::uint16_t>(bin.foregroundCount + 1);
    };
    // Two bins a step: the loop's own instructions are a third of one bin's.
    std::int32_t j = 0;
    for (; j + 2 <= count; j += 2) {
        lower(bins[j]);
        lower(bins[j + 1]);
    }
    if (j < count) {
        lower(bins[j]);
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
