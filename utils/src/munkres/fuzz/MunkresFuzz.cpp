// Solves a matrix of up to 12 x 12 arbitrary doubles: the first two bytes give the shape, the
// following bytes the cells (8 bytes each, missing ones 0). The solve must end with a valid
// assignment; with moderate finite costs its total must be that of the cell-by-cell step
// formulation (and the optimum for small matrices), and with small integer costs (exact
// arithmetic) its result must be that formulation's, cell for cell.
#include "munkres/Munkres.h"

#include "AssignmentCheck.h"
#include "LiteralMunkres.h"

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

/// Every finite cell is below limit (and an integer when integral); the others count as +infinity.
bool bounded(const Matrix<double>& costs, double limit, bool integral) {
    for (uint64_t r = 0; r < costs.rows(); ++r) {
        for (uint64_t c = 0; c < costs.columns(); ++c) {
            const double cell = costs(r, c);
            if (!std::isfinite(cell)) {
                continue;
            }
            if (!(std::fabs(cell) < limit) || (integral && cell != std::floor(cell))) {
                return false;
            }
        }
    }
    return true;
}

void fail(const char* what, double got, double expected) {
    std::fprintf(stderr, "%s: %.17g against %.17g\n", what, got, expected);
    std::abort();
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
    if (!bounded(costs, 1e6, false)) {
        return 0;
    }
    const Matrix<double> effective = check::effectiveCosts(costs);
    const double got = check::assignedTotal(effective, result);
    const auto near = [got](double expected) {
        return std::fabs(got - expected) <= 1e-6 * (1.0 + std::fabs(expected));
    };
    Matrix<double> literal = costs;
    check::LiteralMunkres().solve(literal);
    const double literalTotal = check::assignedTotal(effective, literal);
    if (!near(literalTotal)) {
        fail("not the step formulation's total", got, literalTotal);
    }
    if (bounded(costs, 1 << 20, true)) {
        for (uint64_t r = 0; r < rows; ++r) {
            for (uint64_t c = 0; c < columns; ++c) {
                if (result(r, c) != literal(r, c)) {
                    fail("not the step formulation's assignment at an exact tie", got, literalTotal);
                }
            }
        }
    }
    if (std::min(rows, columns) <= 6 && std::max(rows, columns) <= 7) {
        const double best = check::bruteForceMinimum(effective);
        if (!near(best)) {
            fail("not optimal", got, best);
        }
    }
    return 0;
}
