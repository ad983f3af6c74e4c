/*
 * Converts matrices and vectors between the filter library and Eigen and compares them element by
 * element. The source and the result may differ in size: missing elements become zero and surplus
 * ones are dropped. The library counts from one and Eigen from zero, so the comparisons shift the
 * indices by one.
 */
#include <gtest/gtest.h>

#include <localization/BflConversions.h>

#include "EstimationTestSupport.h"

namespace varnello::localization::redesign::estimation {
namespace {

// Fills the lower triangle with 10 * i + j, so element (3, 2) is 32. Up to size 9 the values are
// distinct, and an element read from the wrong place in storage cannot match by chance. The upper
// triangle follows by symmetry.
MatrixWrapper::SymmetricMatrix numbered(unsigned int size) {
    MatrixWrapper::SymmetricMatrix m(size);
    for (unsigned int i = 1; i <= size; ++i) {
        for (unsigned int j = 1; j <= i; ++j) {
            m(i, j) = 10.0 * i + j;
        }
    }
    return m;
}

// The conversions read the packed storage; the library's own accessors are
// the reference for where each element lives.
TEST(BflConversions, SymmetricMatricesKeepEveryElementAndPadWithZeros) {
    struct Case {
        const char* name;
        unsigned int size;
    };
    for (const Case c : {Case{"smaller than the result", 3}, Case{"same size", 5}, Case{"larger than the result", 7}}) {
        SCOPED_TRACE(c.name);
        MatrixWrapper::SymmetricMatrix const source = numbered(c.size);
        const Eigen::Matrix<double, 5, 5> result = bflToEigenSymmetrixMatrix<double, 5>(source);
        for (unsigned int i = 0; i < 5; ++i) {
            for (unsigned int j = 0; j < 5; ++j) {
                // Size 3 leaves rows and columns 3 and 4 zero; size 7 keeps just the leading 5 by
                // 5 block.
                const double expected = i < c.size && j < c.size ? source(i + 1, j + 1) : 0.0;
                EXPECT_EQ(result(i, j), expected) << i << "," << j;
            }
        }
    }
    const Eigen::Matrix<double, 5, 5> full = bflToEigenSymmetrixMatrix<double, 5>(numbered(5));
    // The way back is checked against a newly built source, over both triangles.
    MatrixWrapper::SymmetricMatrix const back = eigenToBflSymmetricMatrix<double, 5>(full);
    for (unsigned int i = 1; i <= 5; ++i) {
        for (unsigned int j = 1; j <= 5; ++j) {
            EXPECT_EQ(back(i, j), numbered(5)(i, j)) << i << "," << j;
        }
    }
}

TEST(BflConversions, VectorsKeepEveryElementAndPadWithZeros) {
    MatrixWrapper::ColumnVector const source = test::vectorOf({1, 2, 3});
    const Eigen::Matrix<float, 5, 1> padded = bflToEigenVector<float, 5>(source);
    EXPECT_EQ(padded, (Eigen::Matrix<float, 5, 1>() << 1, 2, 3, 0, 0).finished());
    // The inner parentheses keep the macro from splitting its arguments at the comma between the
    // template arguments.
    EXPECT_EQ((bflToEigenVector<double, 2>(source)), Eigen::Vector2d(1, 2));
    MatrixWrapper::ColumnVector const back = eigenToBflVector<double, 3>(Eigen::Vector3d(4, 5, 6));
    ASSERT_EQ(back.rows(), 3u);
    EXPECT_EQ(back(1), 4.0);
    EXPECT_EQ(back(3), 6.0);
}

}  // namespace
}  // namespace varnello::localization::redesign::estimation
