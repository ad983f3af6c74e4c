/*
 * Reads an authentication field value from left to right with one cursor and no backtracking
 * beyond a single element. parseChallenges takes a token and lets the next character decide: "="
 * makes it a parameter of the latest challenge, anything else makes it the scheme of a new one.
 * That is how commas between parameters and commas between challenges are told apart. At the first
 * element that makes no sense the loop stops, and what was collected before it is returned.
 */
#include "simple_http/digest_authenticator.h"

namespace simple_http {

namespace {

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken68Char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~+/").find(c) != std::string_view::npos;
}

// A cursor over one field value; every read stops at the end of the text.
class reader {
public:
    explicit reader(std::string_view text) : text_(text) {}

    std::size_t pos() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }
    bool atEnd() const { return pos_ >= text_.size(); }
    bool at(char c) const { return !atEnd() && text_[pos_] == c; }
    void skipBlanks() {
        while (at(' ') || at('\t')) {
            ++pos_;
        }
    }
    void skipSeparators() {
        while (at(' ') || at('\t') || at(',')) {
            ++pos_;
        }
    }
    std::string_view token() {
        const std::size_t start = pos_;
        while (!atEnd() && isTokenChar(text_[pos_])) {
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }
    // At a '"': the quoted string's content with its escapes undone; false when it never closes.
    bool quoted(std::string& value) {
        for (++pos_; !atEnd(); ++pos_) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\' && pos_ + 1 < text_.size()) {
                ++pos_;
            }
            value += text_[pos_];
        }
        return false;
    }
    // A token68 ending at the end of the element (a comma or the end of the text).
    bool token68(std::string& value) {
        std::size_t end = pos_;
        while (end < text_.size() && isToken68Char(text_[end])) {
            ++end;
        }
        if (end == pos_) {
            return false;
        }
        while (end < text_.size() && text_[end] == '=') {
            ++end;
        }
        std::size_t after = end;
        while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t')) {
            ++after;
        }
        if (after < text_.size() && text_[after] != ',') {
            return false;
        }
        value = std::string(text_.substr(pos_, end - pos_));
        pos_ = end;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// After "name" BWS "=": the value, then the end of the element. False when malformed.
bool readParamValue(reader& in, std::string& value) {
    in.skipBlanks();
    if (in.at('"')) {
        if (!in.quoted(value)) {
            return false;
        }
    } else {
        const std::string_view word = in.token();
        if (word.empty()) {
            return false;
        }
        value = std::string(word);
    }
    const std::size_t end = in.pos();
    in.skipBlanks();
    const bool closed = in.atEnd() || in.at(',');
    in.seek(end);
    return closed;
}

}  // namespace

std::vector<auth_challenge> parseChallenges(std::string_view value) {
    std::vector<auth_challenge> challenges;
    reader in(value);
    while (true) {
        in.skipSeparators();
        if (in.atEnd()) {
            break;
        }
        const std::size_t start = in.pos();
        const std::string_view name = in.token();
        if (name.empty()) {
            break;  // not a token: the rest cannot be read
        }
        const std::size_t afterName = in.pos();
        in.skipBlanks();
        if (in.at('=')) {
            in.seek(in.pos() + 1);
            auth_param param{std::string(name), {}};
            // A parameter before any scheme has no challenge to belong to, so reading ends with an
            // empty list.
            if (challenges.empty() || !readParamValue(in, param.value)) {
                break;
            }
            challenges.back().params.push_back(std::move(param));
            challenges.back().end = in.pos();
            continue;
        }
        auth_challenge challenge;
        challenge.scheme = std::string(name);
        challenge.begin = start;
        challenge.end = afterName;
        // A token68 needs a blank after the scheme; without one, as in "Negotiate, Basic", the
        // cursor has not moved past afterName and the scheme stands alone.
        if (in.pos() > afterName && in.token68(challenge.token68)) {
            challenge.end = in.pos();
        } else {
            in.seek(afterName);
        }
        challenges.push_back(std::move(challenge));
    }
    return challenges;
}

}  // namespace simple_http
