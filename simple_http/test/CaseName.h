#pragma once

// A test name made of a table row's words, for the tables of named cases.

#include <cctype>
#include <string>

namespace simple_http {

template <class Info>
std::string caseName(const Info& info) {
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

}  // namespace simple_http
