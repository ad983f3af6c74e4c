/*
 * Makes arbitrary bytes fit for JSON and UTF-8 consumers. utf8SequenceAt decides what is well
 * formed at a position, and the other functions walk the text by its answer: isUtf8 stops at the
 * first 0, while validUtf8 and quote convert the single byte and go on behind it. The reply
 * builders produce the fixed JSON answers, with error texts passed through quote.
 */
#include <message_board/JsonText.h>

#include <cstdio>

namespace varnello {
namespace json {

namespace {

bool continuationAt(std::string_view text, std::size_t at, unsigned low = 0x80, unsigned high = 0xBF) {
    // A sequence cut off by the end of the text fails here instead of reading past it.
    if (at >= text.size()) {
        return false;
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    return byte >= low && byte <= high;
}

void escapeByte(std::string& out, unsigned char byte) {
    // Six characters and the terminating null need seven bytes.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
    out += escaped;
}

}  // namespace

std::size_t utf8SequenceAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return 1;
    }
    // RFC 3629's table: the second byte's range excludes overlong forms, surrogates and code
    // points above U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuationAt(text, at + 1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        // ED A0 80 would be the surrogate U+D800; A0 lies above 9F, so it is refused.
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return continuationAt(text, at + 1, low, high) && continuationAt(text, at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        // F4 90 80 80 would be U+110000, one above the limit, and fails on its second byte.
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuationAt(text, at + 1, low, high) && continuationAt(text, at + 2) && continuationAt(text, at + 3)
                   ? 4
                   : 0;
    }
    // Reached by the leads 80 to C1 and F5 to FF, which start no sequence.
    return 0;
}

bool isUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceAt(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string validUtf8(const std::string& text) {
    if (isUtf8(text)) {
        return text;
    }
    std::string out;
    // Enough for the worst case, as a stray byte grows to two and the rest keeps its length.
    out.reserve(text.size() * 2);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceAt(text, at);
        if (length != 0) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[at++]);
        // ASCII was handled above, so the byte is at least 0x80 and needs exactly two bytes. For
        // 0xE9 the top bits give 0xC0 | 3 = 0xC3 and the low six give 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
    }
    return out;
}

std::string quote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t length = utf8SequenceAt(text, at);
            if (length == 0) {
                escapeByte(out, static_cast<unsigned char>(c));
            } else {
                out.append(text, at, length);
                // The loop's own increment adds the last step: a three-byte sequence moves on by 2
                // here and 1 there.
                at += length - 1;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                escapeByte(out, static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string okReply() { return "{\"reply\":\"OK\"}"; }

std::string failReply(const std::string& error) { return "{\"reply\":\"FAIL\",\"error\":" + quote(error) + "}"; }

}  // namespace json
}  // namespace varnello
