#pragma once

// The byte buffers the tests feed to readers and sockets, made from text.

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
