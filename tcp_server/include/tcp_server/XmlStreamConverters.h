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

/// Cuts a byte stream into XML documents by tracking opening and closing tags and produces each
/// complete document as a property tree (text trimmed). Comments, CDATA sections, declarations and
/// processing instructions open nothing, and a "<" or ">" inside a quoted attribute value, a
/// comment or a CDATA section is no tag boundary. Bytes between documents belong to the next one.
///
/// Failures go to the error signal as text and never to the caller: a closing tag that does not
/// match, a parse error, a document beyond the size cap or nested deeper than the depth cap. The
/// rest of an over-cap document is skipped up to its end without being kept, so it costs one
/// message and nothing inside it comes out as a document. Memory is bounded by the size cap; the
/// work is linear in the input.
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
    /// Where the byte scanner stands.
    enum class Scan { Text, Tag, Quoted, Comment, Cdata };

    void feed(char byte);
    void feedTag(char byte);
    /// True when the tail of the comment or CDATA section just received is `end`.
    bool ends(char byte, const char* end);
    /// Handles the tag spanning lt..gt of the scan buffer.
    void handleTag(std::size_t lt, std::size_t gt);
    void openTag(std::size_t lt, std::size_t gt);
    bool closeTag(std::size_t lt, std::size_t gt);
    /// Counts the tags of a refused document until it ends.
    void skipTag(char kind, bool selfClosing);
    void complete();
    void fail(const std::string& text);
    /// Reports an over-cap document and skips the rest of it.
    void refuse(const std::string& text);

    std::string text_;
    /// The tag being scanned, from its "<"; the tail of a comment or CDATA section.
    std::string scan_;
    Scan state_ = Scan::Text;
    char quote_ = '"';
    std::int32_t depth_ = 0;
    std::deque<std::string> tags_;
    bool skipping_ = false;  ///< the rest of an over-cap document is being dropped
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
