#pragma once

#include <string>

namespace varnello {
namespace filter {
namespace detection {

// Throws std::runtime_error when a JSON text nests arrays and objects deeper than `maxDepth`.
// The property tree's JSON reader descends recursively, so outside text is checked before it is
// parsed: a document of a few hundred kilobytes of brackets would otherwise exhaust the stack.
void checkJsonNesting(const std::string& text, int maxDepth);

}  // namespace detection
}  // namespace filter
}  // namespace varnello
