#pragma once

// Settings keywords ("shape", "type", levels) are compared without regard to ASCII case; other
// bytes (UTF-8 included) are kept as they are, whatever the process's locale.

#include <cctype>
#include <string>

namespace varnello {

inline std::string asciiLowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace varnello
