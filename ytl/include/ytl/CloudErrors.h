#pragma once

#include <exception>

namespace varnello {
namespace ytl {

// The columns of a layout differ in length.
class MismatchedSlices : public std::exception {
public:
    const char* what() const noexcept override { return "Mismatched slice sizes in SoA"; }
};

// The extents of a cloud do not multiply to its point count.
class InvalidOrganized : public std::exception {
public:
    const char* what() const noexcept override { return "Cloud dimensions don't match element count"; }
};

}  // namespace ytl
}  // namespace varnello
