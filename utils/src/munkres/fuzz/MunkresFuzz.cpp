// Solves a matrix of up to 12 x 12 arbitrary doubles: the first two bytes give the shape, the
// following bytes the cells (8 bytes each, missing ones 0). The solve must end with a valid
// assignment; for small matrices of moderate finite costs its total must also be the optimum.
#include "munkres/Munkres.h"

#include "AssignmentCheck.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using varnello::pellin::modules::Matrix;
using varnello::pellin::modules::Munkres;
namespace check = varnello::pellin::modules::testing;

namespace {

bool moderate(const Matrix<double>& costs) {
    for (uint64_t r = 0; r < costs.rows(); ++r) {
        for (uint64_t c = 0; c < costs.columns(); ++c) {
            const double cell = costs(r, c);
            if (!std::isinf(cell) && !(std::fabs(cell) < 1e6)) {
                return false;
            }
            if (std::isinf(cell) && cell < 0) {
                return false;
            }
        }
    }
    return std::min(costs.rows(), costs.columns()) <= 6 && std::max(costs.rows(), costs.columns()) <= 7;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint64_t rows = data[0] % 12 + 1;
    const uint64_t columns = data[1] % 12 + 1;
    Matrix<double> costs;
    costs.resize(rows, columns, 0.0);
    size_t offset = 2;
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t c = 0; c < columns && offset + sizeof(double) <= size; ++c) {
            std::memcpy(&costs(r, c), data + offset, sizeof(double));
            offset += sizeof(double);
        }
    }
    Matrix<double> result = costs;
    Munkres<double>().solve(result);
    const std::string fault = check::assignmentFault(result, rows, columns);
    if (!fault.empty()) {
        std::fprintf(stderr, "invalid assignment: %s\n", fault.c_str());
        std::abort();
    }
    if (moderate(costs)) {
        const Matrix<double> effective = check::effectiveCosts(costs);
        const double best = check::bruteForceMinimum(effective);
        const double got = check::assignedTotal(effective, result);
        if (!(std::fabs(got - best) <= 1e-6 * (1.0 + std::fabs(best)))) {
            std::fprintf(stderr, "not optimal: %.17g against %.17g\n", got, best);
            std::abort();
        }
    }
    return 0;
}
