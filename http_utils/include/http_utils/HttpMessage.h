#pragma once

// The request and response of the HTTP layer as plain values, so that handlers stay free of the
// HTTP library. Field names compare without regard to case.

#include <string>
#include <utility>
#include <vector>

namespace varnello {
namespace http_utils {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

/// The first value of the field, or an empty text.
std::string fieldValue(const HttpFields& fields, const std::string& name);
bool hasField(const HttpFields& fields, const std::string& name);
/// Replaces every field of that name by one.
void setField(HttpFields& fields, const std::string& name, const std::string& value);

struct HttpRequest {
    std::string method;
    std::string target;
    unsigned version = 11;
    HttpFields fields;
    std::string body;
    std::string header(const std::string& name) const { return fieldValue(fields, name); }
};

struct HttpResponse {
    unsigned status = 401;
    HttpFields fields;
    std::string body;
    bool keepAlive = false;
    void set(const std::string& name, const std::string& value) { setField(fields, name, value); }
    std::string get(const std::string& name) const { return fieldValue(fields, name); }
};

}  // namespace http_utils
}  // namespace varnello
