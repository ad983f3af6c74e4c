#pragma once

// What to do with a complete response: hand it to the caller, send the request again with an
// Authorization value, or follow a redirect. A plain function over values, so that it is tested
// and fuzzed without a socket.
//
// Threading: pure; no shared state. Failure mode: whatever it cannot act on safely is delivered.

#include <functional>
#include <string>
#include <vector>

#include "simple_http/url.h"

namespace simple_http {

struct response_facts {
    unsigned status = 0;
    std::vector<std::string> challenges;  // every WWW-Authenticate value, in order
    bool hasLocation = false;
    std::string location;  // the first Location value
};

struct exchange_facts {
    url current;                    // where the request went
    std::string method;             // e.g. "GET"
    std::string target;             // as in the request line
    bool hasAuthorization = false;  // the request already carried one
    int redirectsLeft = 0;
    std::string user;  // credentials for this origin; empty when none
    std::string passwd;
};

struct decision {
    enum class step { deliver, retry, follow };
    step next = step::deliver;
    std::string authorization;  // retry: the request's Authorization value
    url location;               // follow: where to
    bool sameOrigin = false;    // follow: credentials and the connection may go along
};

/// The step after a complete response. A 401 is retried once, with Digest when a Digest
/// challenge is offered, with Basic only to a Basic challenge; 301, 302 and 307 are followed
/// while redirects are left, the Location resolved against the current URL.
decision decide(const exchange_facts& exchange, const response_facts& response,
                const std::function<std::string()>& cnonceSource = {});

}  // namespace simple_http
