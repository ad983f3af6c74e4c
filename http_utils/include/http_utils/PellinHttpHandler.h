#pragma once

#include <string>

#include <http_utils/HttpMessage.h>
#include <http_utils/PellinHttpWorker.h>

namespace varnello {
namespace http_utils {

/// Base of the request handlers; a server routes a request to the handler of its target's
/// version word. Threading: process runs on the server's handler threads, several at once.
class PellinHttpHandler {
public:
    virtual ~PellinHttpHandler() = default;
    virtual std::string versionId() const = 0;
    /// True when the request was taken; a request not taken, or taken without a response, gets
    /// 401 from the server.
    virtual bool process(PellinHttpWorker& worker, const HttpRequest& request) = 0;

    /// The version word of a target ("v2/login" gives "v2"), without a leading "/".
    static std::string versionFromTarget(const std::string& target);
    /// The rest after the version word ("login").
    static std::string versionIndependentTarget(const std::string& target);
};

}  // namespace http_utils
}  // namespace varnello
