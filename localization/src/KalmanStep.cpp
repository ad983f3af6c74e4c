/*
 * Computes the covariance prediction, the measurement update and the innovation covariance of a
 * Kalman filter directly on the filter library's storage. Each public function checks the argument
 * sizes, then a dispatcher turns the run-time sizes into template arguments for the matching Fixed
 * function. That function unpacks the packed covariance into a full matrix, views the Jacobian in
 * place, does the arithmetic with Eigen, and packs the lower triangle of the result again. The
 * size checks must come first, because the views and packed loops read raw pointers without
 * knowing the real extent.
 */
#include "KalmanStep.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <localization/BflConversions.h>

namespace varnello::localization::redesign::estimation::detail {
namespace {

using bfl_storage::values;
using Eigen::Index;

template <int Rows, int Columns>
using Dense = Eigen::Matrix<double, Rows, Columns>;
template <int Rows>
using Vector = Eigen::Matrix<double, Rows, 1>;
/// A library matrix seen in place: its storage is row-major.
template <int Rows, int Columns>
using MatrixView =
    Eigen::Map<const Eigen::Matrix<double, Rows, Columns, Columns == 1 ? Eigen::ColMajor : Eigen::RowMajor>>;
template <int Rows>
using VectorView = Eigen::Map<const Vector<Rows>>;

// Carries a size in the type of an argument, so that a generic lambda can recover it with
// decltype(N)::value as a constant and use it as a template argument.
template <int Size>
using Fixed = std::integral_constant<int, Size>;

/// Calls step with the compile-time state size the system uses, Dynamic for any other.
template <typename Step>
void withStateSize(std::size_t n, Step&& step) {
    // Each case instantiates the step separately: n = 6 runs the code for 6, while n = 7 falls to
    // Dynamic and the matrices take their size at run time.
    switch (n) {
    case 6:
        return step(Fixed<6>{});
    case 11:
        return step(Fixed<11>{});
    case 14:
        return step(Fixed<14>{});
    default:
        return step(Fixed<Eigen::Dynamic>{});
    }
}

/// Calls step with the compile-time (state, measurement) sizes of the
/// system's model pairs, Dynamic for any other pair.
template <typename Step>
void withStateAndMeasurementSizes(std::size_t n, std::size_t m, Step&& step) {
    // Both sizes have to match as a pair. With n = 6 and m = 4 both become Dynamic, even though 6
    // alone is a listed state size.
    if (n == 6 && m == 3) {
        return step(Fixed<6>{}, Fixed<3>{});
    }
    if (n == 11 && m == 11) {
        return step(Fixed<11>{}, Fixed<11>{});
    }
    if (n == 14 && m == 17) {
        return step(Fixed<14>{}, Fixed<17>{});
    }
    return step(Fixed<Eigen::Dynamic>{}, Fixed<Eigen::Dynamic>{});
}

/// The full matrix of a packed symmetric one.
template <int N>
Dense<N, N> unpack(const MatrixWrapper::SymmetricMatrix& source, Index n) {
    Dense<N, N> result(n, n);
    const double* packed = values(source);
    for (Index i = 0; i < n; ++i) {
        // The packed order is row by row through the lower triangle, so element (i, j) sits at
        // i(i+1)/2 + j: (2, 1) is at offset 4. Moving the pointer once per inner step follows this
        // order, so the two loops must not be swapped.
        for (Index j = 0; j <= i; ++j, ++packed) {
            result(i, j) = *packed;
            result(j, i) = *packed;
        }
    }
    return result;
}

/// target's packed storage := lower triangle of (sign·lower + packed addend).
template <typename Lower>
void packLower(const Lower& lower, double sign, const double* addend, MatrixWrapper::SymmetricMatrix& target) {
    double* packed = values(target);
    // Only the lower triangle of the operand is read, so rounding differences between its two
    // halves cannot reach the target. The addend advances in step with the target and may be the
    // target's own storage.
    for (Index i = 0; i < lower.rows(); ++i) {
        for (Index j = 0; j <= i; ++j, ++packed, ++addend) {
            *packed = *addend + sign * lower(i, j);
        }
    }
}

/// a·b. Fixed sizes multiply coefficient by coefficient: at these sizes the
/// blocked product spends more on packing its operands than on arithmetic.
template <typename A, typename B>
auto product(const A& a, const B& b) {
    // The columns of A stand in for the rows of B, which must be equal. Either branch returns an
    // unevaluated expression that refers to plain matrix operands, so callers assign it in the
    // same statement, while the operands still exist.
    if constexpr (A::RowsAtCompileTime != Eigen::Dynamic && A::ColsAtCompileTime != Eigen::Dynamic &&
                  B::ColsAtCompileTime != Eigen::Dynamic) {
        return a.lazyProduct(b);
    } else {
        return a * b;
    }
}

// For a Jacobian with one column too few the text reads "Kalman step: measurement Jacobian of 3 x
// 5 where 3 x 6 is needed".
[[noreturn]] void sizeMismatch(const char* what, std::size_t rows, std::size_t columns, std::size_t expectedRows,
                               std::size_t expectedColumns) {
    throw std::invalid_argument(std::string("Kalman step: ") + what + " of " + std::to_string(rows) + " x " +
                                std::to_string(columns) + " where " + std::to_string(expectedRows) + " x " +
                                std::to_string(expectedColumns) + " is needed");
}

void requireSize(const char* what, std::size_t rows, std::size_t columns, std::size_t expectedRows,
                 std::size_t expectedColumns) {
    if (rows != expectedRows || columns != expectedColumns) {
        sizeMismatch(what, rows, columns, expectedRows, expectedColumns);
    }
}

template <int N>
void predictFixed(MatrixWrapper::SymmetricMatrix& covariance, const MatrixWrapper::Matrix& F,
                  const MatrixWrapper::SymmetricMatrix& Q) {
    const Index n = static_cast<Index>(covariance.size1());
    // A full copy, which leaves the covariance's own storage free to receive the result at the
    // end.
    const Dense<N, N> P = unpack<N>(covariance, n);
    const MatrixView<N, N> jacobian(values(F), n, n);
    Dense<N, N> FP(n, n);
    // noalias() is valid here because the target is a separate matrix from both operands; it lets
    // Eigen write the product straight into the target.
    FP.noalias() = product(jacobian, P);
    Dense<N, N> FPFt(n, n);
    FPFt.noalias() = product(FP, jacobian.transpose());
    packLower(FPFt, 1.0, values(Q), covariance);
}

// With the Cholesky factor S = L·Lᵀ and W = L⁻¹·H·P:
// K·(z − h) = Wᵀ·(L⁻¹·(z − h)) and K·H·P = Wᵀ·W, so the covariance update
// is a symmetric rank-m downdate and the gain is never formed.
template <int N, int M>
void correctFixed(MatrixWrapper::ColumnVector& mean, MatrixWrapper::SymmetricMatrix& covariance,
                  const MatrixWrapper::Matrix& H, const MatrixWrapper::ColumnVector& z,
                  const MatrixWrapper::ColumnVector& h, const MatrixWrapper::SymmetricMatrix& R) {
    const Index n = static_cast<Index>(covariance.size1());
    const Index m = static_cast<Index>(H.size1());
    const Dense<N, N> P = unpack<N>(covariance, n);
    const MatrixView<M, N> jacobian(values(H), m, n);
    Dense<M, N> HP(m, n);
    HP.noalias() = product(jacobian, P);
    Dense<M, M> S(m, m);
    S.noalias() = product(HP, jacobian.transpose());
    S += unpack<M>(R, m);
    const Vector<M> innovation = VectorView<M>(values(z), m) - VectorView<M>(values(h), m);

    Vector<N> delta(n, 1);
    Dense<N, N> reduction(n, n);
    // Cholesky succeeds only for a positive definite S; a failure is reported through info() and
    // leads to the LDLT branch.
    const Eigen::LLT<Dense<M, M>> cholesky(S);
    if (cholesky.info() == Eigen::Success) {
        // With one state and one measurement, P = 4, H = 1, R = 12 and z − h = 8: S = 16, L = 4, W
        // = 4/4 = 1 and t = 8/4 = 2. The mean then moves by 2 and the covariance falls by 1 to 3,
        // the same as with the gain 4/16.
        Dense<M, N> W = HP;
        cholesky.matrixL().solveInPlace(W);
        Vector<M> t = innovation;
        cholesky.matrixL().solveInPlace(t);
        delta.noalias() = product(W.transpose(), t);
        reduction.noalias() = product(W.transpose(), W);
    } else {
        const Eigen::LDLT<Dense<M, M>> ldlt(S);
        if (ldlt.info() != Eigen::Success) {
            throw std::runtime_error("Kalman step: the innovation covariance cannot be factorised");
        }
        // S is symmetric, so the transpose of S⁻¹·H·P is P·Hᵀ·S⁻¹, the gain. Both results below
        // therefore equal those of the Cholesky branch without needing a triangular factor.
        const Dense<M, N> SinvHP = ldlt.solve(HP);
        delta.noalias() = product(SinvHP.transpose(), innovation);
        reduction.noalias() = product(HP.transpose(), SinvHP);
    }
    // The first write to an output. It stays behind the factorisation, so that the throw above
    // leaves both mean and covariance as they were.
    Eigen::Map<Vector<N>>(values(mean), n) += delta;
    // P − K·H·P, its lower triangle written over P's own storage (each
    // element is read before it is written).
    packLower(reduction, -1.0, values(covariance), covariance);
}

template <int N, int M>
void innovationFixed(const MatrixWrapper::Matrix& H, const MatrixWrapper::SymmetricMatrix& P,
                     const MatrixWrapper::SymmetricMatrix& R, MatrixWrapper::SymmetricMatrix& S) {
    const Index n = static_cast<Index>(P.size1());
    const Index m = static_cast<Index>(H.size1());
    const MatrixView<M, N> jacobian(values(H), m, n);
    Dense<M, N> HP(m, n);
    // The unpacked temporary lives until the end of this statement, long enough for the product to
    // be evaluated into HP.
    HP.noalias() = product(jacobian, unpack<N>(P, n));
    Dense<M, M> HPHt(m, m);
    HPHt.noalias() = product(HP, jacobian.transpose());
    packLower(HPHt, 1.0, values(R), S);
}

}  // namespace

void predictCovariance(MatrixWrapper::SymmetricMatrix& covariance, const MatrixWrapper::Matrix& F,
                       const MatrixWrapper::SymmetricMatrix& Q) {
    std::size_t const n = covariance.size1();
    requireSize("process Jacobian", F.size1(), F.size2(), n, n);
    requireSize("process noise covariance", Q.size1(), Q.size2(), n, n);
    withStateSize(n, [&](auto N) { predictFixed<decltype(N)::value>(covariance, F, Q); });
}

void correctGaussian(MatrixWrapper::ColumnVector& mean, MatrixWrapper::SymmetricMatrix& covariance,
                     const MatrixWrapper::Matrix& H, const MatrixWrapper::ColumnVector& z,
                     const MatrixWrapper::ColumnVector& h, const MatrixWrapper::SymmetricMatrix& R) {
    std::size_t const n = covariance.size1();
    std::size_t const m = H.size1();
    requireSize("state mean", mean.size(), 1, n, 1);
    // m is itself taken from H, so this can fail only on the column count; the later checks then
    // hold z, h and R to that m.
    requireSize("measurement Jacobian", m, H.size2(), m, n);
    requireSize("measurement", z.size(), 1, m, 1);
    requireSize("expected measurement", h.size(), 1, m, 1);
    requireSize("measurement noise covariance", R.size1(), R.size2(), m, m);
    withStateAndMeasurementSizes(n, m, [&](auto N, auto M) {
        correctFixed<decltype(N)::value, decltype(M)::value>(mean, covariance, H, z, h, R);
    });
}

MatrixWrapper::SymmetricMatrix innovationCovariance(const MatrixWrapper::Matrix& H,
                                                    const MatrixWrapper::SymmetricMatrix& P,
                                                    const MatrixWrapper::SymmetricMatrix& R) {
    std::size_t const n = P.size1();
    std::size_t const m = H.size1();
    requireSize("measurement Jacobian", m, H.size2(), m, n);
    requireSize("measurement noise covariance", R.size1(), R.size2(), m, m);
    // Allocated at its final size here, since packLower writes through a raw pointer and does not
    // resize its target.
    MatrixWrapper::SymmetricMatrix S(static_cast<int>(m));
    withStateAndMeasurementSizes(
        n, m, [&](auto N, auto M) { innovationFixed<decltype(N)::value, decltype(M)::value>(H, P, R, S); });
    return S;
}

}  // namespace varnello::localization::redesign::estimation::detail
