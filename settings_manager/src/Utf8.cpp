/*
 * Converts between wide strings and UTF-8, treating each wchar_t as one whole code point. Both
 * directions accept only Unicode scalar values, checked by isScalar. Writing can either throw or
 * substitute for an invalid character, whereas reading throws std::range_error on any malformed
 * sequence.
 */
#include <settings_manager/Utf8.h>

#include <cstdint>
#include <stdexcept>

namespace varnello {

namespace {

[[noreturn]] void badConversion() { throw std::range_error("bad conversion"); }

bool isScalar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

std::string toUtf8(const std::wstring& text, InvalidCharacters invalid) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (!isScalar(c)) {
            if (invalid == InvalidCharacters::Throw) {
                badConversion();
            }
            // U+FFFD, the Unicode replacement character, takes the three-byte branch below.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC, for example, becomes E2 82 AC: the top 4 bits go in the lead byte, then 6
            // bits in each continuation byte.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring fromUtf8(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        uint32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            c = lead & 0x07;
        } else {
            // Reached by a continuation byte without a lead (80 to BF) and by F8 to FF.
            badConversion();
        }
        // Checked before the loop below, which reads up to text[i + extra].
        if (i + static_cast<std::size_t>(extra) >= text.size()) {
            badConversion();  // truncated sequence
        }
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                badConversion();
            }
            c = (c << 6) | (next & 0x3F);
        }
        // Smallest code point that needs each number of extra bytes. C0 80 decodes to 0, below
        // 0x80, so it is refused although its bit patterns fit.
        static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (c < smallest[extra] || !isScalar(c)) {
            badConversion();  // overlong form, surrogate or beyond U+10FFFF
        }
        out += static_cast<wchar_t>(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

}  // namespace varnello
