/*
 * Splits a request target at its first inner slash into the version word and the rest.
 */
#include <http_utils/PellinHttpHandler.h>

namespace varnello {
namespace http_utils {

namespace {

std::string withoutLeadingSlash(const std::string& target) {
    return !target.empty() && target.front() == '/' ? target.substr(1) : target;
}

}  // namespace

std::string PellinHttpHandler::versionFromTarget(const std::string& target) {
    const std::string path = withoutLeadingSlash(target);
    // Without a slash find gives npos and the whole path is the word: "v2" gives "v2", while
    // "//v2" gives an empty word.
    return path.substr(0, path.find('/'));
}

std::string PellinHttpHandler::versionIndependentTarget(const std::string& target) {
    const std::string path = withoutLeadingSlash(target);
    const std::size_t slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

}  // namespace http_utils
}  // namespace varnello
