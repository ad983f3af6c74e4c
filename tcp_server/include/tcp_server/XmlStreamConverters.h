#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include <tcp_server/StreamConverterBase.h>

namespace varnello {
namespace intercoms {
namespace xml {

/// Cuts a byte stream into XML documents by tracking opening and closing tags (comments,
/// declarations and processing instructions skipped) and produces each complete document as a
/// property tree (text trimmed). Bytes between documents belong to the next one.
///
/// Failures go to the error signal as text and never to the caller: a closing tag that does not
/// match, a parse error, a document beyond the size cap or nested deeper than the depth cap.
/// Memory is bounded by the size cap; the work is linear in the input.
///
/// Threads: one feeding thread at a time; output and error slots run inside `slot`.
class XmlStreamToPropertyTree : public StreamConverterBase<boost::property_tree::ptree> {
public:
    static constexpr std::size_t DEFAULT_MAX_DOCUMENT_SIZE = 1024u * 1024u;
    static constexpr std::int32_t DEFAULT_MAX_DEPTH = 64;

    explicit XmlStreamToPropertyTree(std::size_t maxDocumentSize = DEFAULT_MAX_DOCUMENT_SIZE,
                                     std::int32_t maxDepth = DEFAULT_MAX_DEPTH);

    void slot(const std::vector<unsigned char>& chunk);
    /// Forgets the document gathered so far.
    void reset();

private:
    void feed(char byte);
    /// Handles the tag spanning lt..gt of the scan buffer.
    void handleTag(std::size_t lt, std::size_t gt);
    void openTag(std::size_t lt, std::size_t gt);
    bool closeTag(std::size_t lt, std::size_t gt);
    void complete();
    void fail(const std::string& text);

    std::string text_;
    std::string scan_;
    std::size_t lastLt_ = std::string::npos;  ///< the last "<" in the scan buffer
    bool inComment_ = false;
    std::int32_t depth_ = 0;
    std::deque<std::string> tags_;
    const std::size_t maxDocumentSize_;
    const std::int32_t maxDepth_;
};

/// Writes a property tree as an XML document (declaration, four-space indentation, "utf-8") and
/// produces the bytes; a write failure goes to the error signal.
class PropertyTreeToXmlStream : public StreamConverterBase<std::vector<unsigned char>> {
public:
    PropertyTreeToXmlStream() = default;

    void slot(const boost::property_tree::ptree& tree);
};

}  // namespace xml
}  // namespace intercoms
}  // namespace varnello
