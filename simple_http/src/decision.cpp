/*
 * Chooses what follows a complete response from plain values, without any I/O. decide sends a 401
 * to answerChallenge, which gathers the offered schemes with readOffers and builds the
 * Authorization value; for a redirect it resolves the Location instead. Each path starts from a
 * default decision, which means deliver, so a step that fails leaves the response to the caller.
 */
#include "decision.h"

#include "simple_http/digest_authenticator.h"

namespace simple_http {

namespace {

// What the server offers over all its header values; a Digest offer takes precedence over Basic.
struct offered {
    std::string digest;  // the Digest challenge to answer, as written; empty when none
    bool basic = false;
};

bool namesMd5(const auth_challenge& challenge) {
    for (const auth_param& param : challenge.params) {
        if (equalsNoCase(param.name, "algorithm")) {
            return equalsNoCase(param.value, "MD5") || equalsNoCase(param.value, "MD5-sess");
        }
    }
    return true;  // no algorithm: MD5
}

// The first Digest challenge that names MD5 (or no algorithm), else the first Digest one.
offered readOffers(const std::vector<std::string>& values) {
    offered result;
    // True once the kept challenge names MD5. With SHA-256 first and MD5 second, the first is kept
    // as a fallback, the second replaces it, and later Digest challenges are ignored.
    bool md5 = false;
    for (const std::string& value : values) {
        for (const auth_challenge& challenge : parseChallenges(value)) {
            if (equalsNoCase(challenge.scheme, "Basic")) {
                result.basic = true;
            } else if (equalsNoCase(challenge.scheme, "Digest") && !md5) {
                if (result.digest.empty() || namesMd5(challenge)) {
                    // Cuts out this challenge alone: the authenticator searches its text for
                    // parameters and must not find those of a neighbour in the same value.
                    result.digest = value.substr(challenge.begin, challenge.end - challenge.begin);
                    md5 = namesMd5(challenge);
                }
            }
        }
    }
    return result;
}

decision answerChallenge(const exchange_facts& exchange, const response_facts& response,
                         const std::function<std::string()>& cnonceSource) {
    decision result;
    const offered offers = readOffers(response.challenges);
    if (!offers.digest.empty()) {
        digest_authenticator authenticator;
        authenticator.challenge = offers.digest;
        authenticator.username = exchange.user;
        authenticator.passwd = exchange.passwd;
        authenticator.uri = exchange.target;
        authenticator.method = exchange.method;
        authenticator.cnonceSource = cnonceSource;
        // On failure the step stays deliver. There is no fall back to Basic, so a server that
        // offers both is not sent the password in readable form.
        if (authenticator.generateAuthorization()) {
            result.next = decision::step::retry;
            result.authorization = std::move(authenticator.authorization);
        }
    } else if (offers.basic) {
        result.next = decision::step::retry;
        result.authorization = basicAuthorization(exchange.user, exchange.passwd);
    }
    return result;
}

}  // namespace

decision decide(const exchange_facts& exchange, const response_facts& response,
                const std::function<std::string()>& cnonceSource) {
    if (response.status == 401) {
        // hasAuthorization is what limits the retry to one; without it, refused credentials would
        // be sent again after each 401.
        if (exchange.user.empty() || exchange.passwd.empty() || exchange.hasAuthorization) {
            return {};
        }
        return answerChallenge(exchange, response, cnonceSource);
    }
    // Other redirect codes, such as 303 and 308, are delivered as they are.
    const bool redirect = response.status == 301 || response.status == 302 || response.status == 307;
    if (!redirect || exchange.redirectsLeft <= 0 || !response.hasLocation) {
        return {};
    }
    decision result;
    result.location = resolveReference(exchange.current, response.location);
    if (!result.location.valid()) {
        return {};  // nowhere to go: the caller gets the redirect itself
    }
    result.next = decision::step::follow;
    result.sameOrigin = sameOrigin(exchange.current, result.location);
    return result;
}

}  // namespace simple_http
