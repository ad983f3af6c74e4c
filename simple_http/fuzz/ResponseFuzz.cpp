// A response as bytes, split anywhere, through the parser with the client's limits, then the
// decision and the Digest answer: no credentials for another origin, no line break or control
// character in an Authorization value, a followed location that is a usable URL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fuzz/FuzzSupport.h>

#include "decision.h"
#include "response_facts.h"
#include "simple_http/digest_authenticator.h"

namespace http = boost::beast::http;
using namespace simple_http;

namespace {

bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Feeds the bytes in pieces whose sizes come from `seed`; true when a whole message was read.
bool parse(http::response_parser<http::string_body>& parser, const std::string& bytes, std::uint8_t seed) {
    parser.header_limit(8 * 1024);
    parser.body_limit(8 * 1024 * 1024);
    parser.eager(true);
    std::size_t offset = 0;
    std::size_t piece = 1 + seed % 17;
    boost::system::error_code error;
    while (offset < bytes.size() && !parser.is_done()) {
        const std::size_t count = std::min(piece, bytes.size() - offset);
        const std::size_t used = parser.put(boost::asio::buffer(bytes.data() + offset, count), error);
        if (error == http::error::need_more) {
            if (count == bytes.size() - offset) {
                error = {};
                break;  // all there is was offered
            }
            error = {};
            piece *= 2;  // what was not used comes again, in a larger piece
        } else if (error) {
            return false;
        } else if (used == 0) {
            break;  // no progress: end of input
        }
        offset += used;
    }
    if (!parser.is_done()) {
        parser.put_eof(error);
    }
    return !error && parser.is_done();
}

void checkDecision(const response& message, const std::string& input) {
    exchange_facts exchange;
    exchange.current = url("http://192.0.2.1:8080/dir/page?x=1");
    exchange.method = "GET";
    exchange.target = "/dir/page?x=1";
    exchange.redirectsLeft = 2;
    exchange.user = "admin";
    exchange.passwd = "pw";
    const response_facts facts = factsOf(message);
    const decision d = decide(exchange, facts, [] { return std::string("0a4f113b"); });
    if (d.next == decision::step::retry) {
        fuzz::check(facts.status == 401, "only a 401 is retried", input);
        fuzz::check(!hasControl(d.authorization), "no control character in Authorization",
                    input + "\n" + d.authorization);
    }
    if (d.next == decision::step::follow) {
        fuzz::check(d.location.valid(), "a followed location has a host", input);
        fuzz::check(d.sameOrigin == sameOrigin(exchange.current, d.location), "credentials only for the origin", input);
        fuzz::check(!d.sameOrigin || d.location.host() == "192.0.2.1", "the same origin is the same host", input);
    }
    for (const std::string& value : facts.challenges) {
        digest_authenticator authenticator;
        authenticator.challenge = value;
        authenticator.username = exchange.user;
        authenticator.passwd = exchange.passwd;
        authenticator.uri = exchange.target;
        authenticator.method = exchange.method;
        authenticator.cnonceSource = [] { return std::string("0a4f113b"); };
        if (authenticator.generateAuthorization()) {
            fuzz::check(!hasControl(authenticator.authorization), "no control character in a Digest value", value);
            std::string user;
            fuzz::check(authenticator.findSection("username", user, authenticator.authorization) && user == "admin",
                        "the value reads back", authenticator.authorization);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string bytes = fuzz::text(data + 1, size - 1);
    http::response_parser<http::string_body> parser;
    if (parse(parser, bytes, data[0])) {
        checkDecision(parser.get(), bytes);
    }
    return 0;
}
