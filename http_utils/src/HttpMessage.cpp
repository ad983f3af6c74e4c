/*
 * Searches the field list from front to back without regard to case; the list keeps its insertion
 * order and may hold a name more than once.
 */
#include <http_utils/HttpMessage.h>

#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>

namespace varnello {
namespace http_utils {

std::string fieldValue(const HttpFields& fields, const std::string& name) {
    for (const auto& [key, value] : fields) {
        if (boost::algorithm::iequals(key, name)) {
            return value;
        }
    }
    return {};
}

bool hasField(const HttpFields& fields, const std::string& name) {
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto& field) { return boost::algorithm::iequals(field.first, name); });
}

void setField(HttpFields& fields, const std::string& name, const std::string& value) {
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [&](const auto& field) { return boost::algorithm::iequals(field.first, name); }),
                 fields.end());
    // The new field goes to the end with the caller's spelling: setting "a" in a list of A and B
    // leaves B, a.
    fields.emplace_back(name, value);
}

}  // namespace http_utils
}  // namespace varnello
