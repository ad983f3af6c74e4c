#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include <tcp_server/StreamConverterBase.h>

namespace varnello {
namespace intercoms {
namespace json {

/// Cuts a byte stream into JSON objects by counting braces and brackets outside strings (a
/// backslash escapes the next byte of a string, as a JSON reader takes it) and produces each
/// complete object as a property tree. Bytes outside objects are dropped.
///
/// Failures go to the error signal as text and never to the caller: a parse error, an unmatched
/// closing brace, a document beyond the size cap or nested deeper than the depth cap (objects and
/// arrays count). After an over-cap document the rest of it is skipped, so it costs one message.
/// Memory is bounded by the size cap; the work is linear in the input.
///
/// Threads: one feeding thread at a time; output and error slots run inside `slot` and must not
/// feed the same converter.
class JsonStreamToPropertyTree : public StreamConverterBase<boost::property_tree::ptree> {
public:
    static constexpr std::size_t DEFAULT_MAX_DOCUMENT_SIZE = 1024u * 1024u;
    static constexpr std::int32_t DEFAULT_MAX_DEPTH = 64;

    explicit JsonStreamToPropertyTree(std::size_t maxDocumentSize = DEFAULT_MAX_DOCUMENT_SIZE,
                                      std::int32_t maxDepth = DEFAULT_MAX_DEPTH);

    void slot(const std::vector<unsigned char>& chunk);
    /// Forgets the document gathered so far.
    void reset();

private:
    void feed(unsigned char byte);
    /// Follows the string state inside a document; true when the byte belongs to a string (its
    /// quotes included), so that it cannot open or close anything.
    bool inString(unsigned char byte);
    /// Appends a byte of the document and checks the caps.
    void keep(unsigned char byte);
    void complete();
    void fail(const std::string& text);

    std::string text_;
    std::int32_t depth_ = 0;    ///< braces open
    std::int32_t nesting_ = 0;  ///< braces and brackets open inside the document
    bool skipping_ = false;     ///< the rest of an over-cap document is being dropped
    bool inString_ = false;     ///< inside a string of the document
    bool escaped_ = false;      ///< the previous string byte was a backslash
    const std::size_t maxDocumentSize_;
    const std::int32_t maxDepth_;
};

/// Writes a property tree as compact JSON with one line feed at the end and produces the bytes;
/// a tree JSON cannot represent goes to the error signal.
class PropertyTreeToJsonStream : public StreamConverterBase<std::vector<unsigned char>> {
public:
    PropertyTreeToJsonStream() = default;

    void slot(const boost::property_tree::ptree& tree);
};

}  // namespace json
}  // namespace intercoms
}  // namespace varnello
