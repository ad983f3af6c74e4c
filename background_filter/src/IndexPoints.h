#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <background_filter/BackgroundFilter.h>
#include <background_filter/BinIndex.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The model indices of a run of polar points: per point its angular bin ⌊(θ + π) / w⌋ (the
// upper edge folded into the last bin) and, for a return nearer than maxBinDistance, its
// distance coordinate ρ / maxBinDistance × D rounded to float (0 otherwise). The same double
// operations as the scalar forms, two points at a time with SSE2 where the build has it: the
// truncation gives INT32_MIN for NaN and for quotients outside int32, as truncateToInt32 does.
// θ + π a turn or more away from 0 needs fmod, which is left to the caller: the function returns
// true when some point had one (and gave it the unreduced quotient's bin).
//
// Threading: none. Failures: none; NaN and infinite values give bad bins or zero coordinates.

namespace varnello {
namespace detail {

struct IndexScales {
    double angularBinWidth;
    double maxBinDistance;
    double numDistanceBins;
    std::int32_t numAngularBins;
};

inline bool indexPoints(const BackgroundFilter::Polar* polar, std::size_t count, const IndexScales& scales,
                        std::int32_t* angular, float* distance) {
    std::size_t c = 0;
    bool wide = false;
#if defined(__SSE2__)
    const __m128d pi = _mm_set1_pd(bin_index::PI);
    const __m128d turn = _mm_set1_pd(bin_index::TWO_PI);
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d width = _mm_set1_pd(scales.angularBinWidth);
    const __m128d maxDistance = _mm_set1_pd(scales.maxBinDistance);
    const __m128d bins = _mm_set1_pd(scales.numDistanceBins);
    const __m128d zero = _mm_setzero_pd();
    const __m128i upperEdge = _mm_set1_epi32(scales.numAngularBins);
    int wideLanes = 0;
    for (; c + 2 <= count; c += 2) {
        const __m128d theta = _mm_set_pd(static_cast<double>(polar[c + 1].horizontalAngle),
                                         static_cast<double>(polar[c].horizontalAngle));
        const __m128d shifted = _mm_add_pd(theta, pi);
        wideLanes |= _mm_movemask_pd(_mm_cmpge_pd(_mm_andnot_pd(sign, shifted), turn));
        const __m128i a = _mm_cvttpd_epi32(_mm_div_pd(shifted, width));
        // An index equal to the bin count is the last bin: add the comparison's -1 there.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(angular + c), _mm_add_epi32(a, _mm_cmpeq_epi32(a, upperEdge)));
        const __m128d range = _mm_set_pd(static_cast<double>(polar[c + 1].range), static_cast<double>(polar[c].range));
        const __m128d near = _mm_and_pd(_mm_cmpge_pd(range, zero), _mm_cmplt_pd(range, maxDistance));
        const __m128 x = _mm_cvtpd_ps(_mm_mul_pd(_mm_div_pd(range, maxDistance), bins));
        // The two 64-bit lane masks as the two low 32-bit ones.
        const __m128i nearLow = _mm_shuffle_epi32(_mm_castpd_si128(near), _MM_SHUFFLE(3, 3, 2, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(distance + c), _mm_and_si128(_mm_castps_si128(x), nearLow));
    }
    wide = wideLanes != 0;
#endif
    for (; c < count; ++c) {
        const float range = polar[c].range;
        const double shifted = static_cast<double>(polar[c].horizontalAngle) + bin_index::PI;
        wide = wide || std::fabs(shifted) >= bin_index::TWO_PI;
        const std::int32_t a = bin_index::truncateToInt32(shifted / scales.angularBinWidth);
        angular[c] = bin_index::foldUpperEdge(a, scales.numAngularBins);
        distance[c] =
            bin_index::isReturn(range) && static_cast<double>(range) < scales.maxBinDistance
                ? static_cast<float>(static_cast<double>(range) / scales.maxBinDistance * scales.numDistanceBins)
                : 0.0f;
    }
    return wide;
}

}  // namespace detail
}  // namespace varnello
