/*
 * Scans JSON text once and throws when its arrays and objects nest deeper than a given limit; it
 * builds no document and does not check that the brackets match.
 */
#include <zone_detector/JsonNesting.h>

#include <stdexcept>

namespace varnello {
namespace filter {
namespace detection {

void checkJsonNesting(const std::string& text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With maxDepth 2, "[[1]]" passes and the third bracket of "[[[" throws.
            if (++depth > maxDepth) {
                throw std::runtime_error("The document nests more than " + std::to_string(maxDepth) +
                                         " levels of arrays and objects");
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

}  // namespace detection
}  // namespace filter
}  // namespace varnello
