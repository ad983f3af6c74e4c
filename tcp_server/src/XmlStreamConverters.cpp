/*
 * Finds XML documents in a byte stream and parses them, and writes trees back as XML. A byte
 * scanner with five states isolates tags, and handleTag sorts them into opening, closing and
 * ignored ones. Open element names are stacked in tags_ and counted in depth_; when the root
 * closes, the text gathered in text_ is parsed and produced. A document over a cap is reported
 * once, and then its tags are only counted until its depth returns to zero.
 */
#include <tcp_server/XmlStreamConverters.h>

#include <exception>
#include <sstream>
#include <utility>

#include <boost/property_tree/xml_parser.hpp>

namespace varnello {
namespace intercoms {
namespace xml {

namespace {
const char* const MISMATCH = "XML Closing Tag Validation Error: XML Stream Invalid. Resetting";
const std::string COMMENT_START = "<!--";
const std::string CDATA_START = "<![CDATA[";
/// A tag of a refused document keeps this many of its first bytes: enough to tell its kind and
/// never again equal to a comment or CDATA start.
constexpr std::size_t SKIPPED_TAG_HEAD = 9;
}  // namespace

XmlStreamToPropertyTree::XmlStreamToPropertyTree(std::size_t maxDocumentSize, std::int32_t maxDepth)
    : maxDocumentSize_(maxDocumentSize), maxDepth_(maxDepth) {}

void XmlStreamToPropertyTree::slot(const std::vector<unsigned char>& chunk) {
    for (unsigned char byte : chunk) {
        feed(static_cast<char>(byte));
    }
}

void XmlStreamToPropertyTree::reset() {
    text_.clear();
    depth_ = 0;
    tags_.clear();
    skipping_ = false;
    scan_.clear();
    state_ = Scan::Text;
}

void XmlStreamToPropertyTree::feed(char byte) {
    if (!skipping_) {
        // text_ takes the bytes between tags too, because it is what read_xml parses later; scan_
        // serves to find tag boundaries.
        text_.push_back(byte);
        if (text_.size() > maxDocumentSize_) {
            // The byte is still scanned: it may end the refused document.
            refuse("XML document longer than " + std::to_string(maxDocumentSize_) + " bytes");
        }
    }
    switch (state_) {
    case Scan::Text:
        if (byte == '<') {
            scan_.assign(1, byte);
            state_ = Scan::Tag;
        }
        return;
    case Scan::Tag:
        feedTag(byte);
        return;
    case Scan::Quoted:
        scan_.push_back(byte);
        if (byte == quote_) {
            state_ = Scan::Tag;
        }
        break;
    case Scan::Comment:
        if (ends(byte, "-->")) {
            state_ = Scan::Text;
        }
        return;
    case Scan::Cdata:
        if (ends(byte, "]]>")) {
            state_ = Scan::Text;
        }
        return;
    }
    // Keeps a skipped tag short however long its attributes are. At 19 bytes, erasing 9 from index
    // 9 leaves the first nine and the newest, which handleTag needs to see a "/" before the ">".
    if (skipping_ && scan_.size() > 2 * SKIPPED_TAG_HEAD) {
        scan_.erase(SKIPPED_TAG_HEAD, scan_.size() - SKIPPED_TAG_HEAD - 1);
    }
}

void XmlStreamToPropertyTree::feedTag(char byte) {
    if (byte == '<') {
        scan_.assign(1, byte);  // the last "<" starts the tag
        return;
    }
    scan_.push_back(byte);
    // The whole of scan_ is compared, so the mark must directly follow the "<". Clearing scan_
    // afterwards keeps the dashes of "<!--" from counting towards "-->", so "<!-->" does not end
    // the comment.
    if (scan_ == COMMENT_START || scan_ == CDATA_START) {
        state_ = scan_ == COMMENT_START ? Scan::Comment : Scan::Cdata;
        scan_.clear();
    } else if (byte == '"' || byte == '\'') {
        // Remembers which quote opened the value, so that the other kind inside it does not close
        // it.
        quote_ = byte;
        state_ = Scan::Quoted;
    } else if (byte == '>') {
        state_ = Scan::Text;
        handleTag(0, scan_.size() - 1);
        scan_.clear();
    } else if (skipping_ && scan_.size() > 2 * SKIPPED_TAG_HEAD) {
        scan_.erase(SKIPPED_TAG_HEAD, scan_.size() - SKIPPED_TAG_HEAD - 1);
    }
}

// Keeps a window of the last three bytes, the length of both end marks: for "--->" it holds "---",
// then "-->", which matches. It also works when the mark is split between chunks.
bool XmlStreamToPropertyTree::ends(char byte, const char* end) {
    scan_.push_back(byte);
    if (scan_.size() > 3) {
        scan_.erase(0, scan_.size() - 3);
    }
    if (scan_ != end) {
        return false;
    }
    scan_.clear();
    return true;
}

void XmlStreamToPropertyTree::handleTag(std::size_t lt, std::size_t gt) {
    const char kind = lt + 1 < gt ? scan_[lt + 1] : '>';
    const bool selfClosing = gt > lt + 1 && scan_[gt - 1] == '/';
    // These tags change no depth, but their bytes stay in text_ for the parser.
    if ((kind == '/' && selfClosing) || kind == '?' || kind == '!') {
        return;
    }
    if (skipping_) {
        skipTag(kind, selfClosing);
    } else if (kind != '/') {
        openTag(lt, gt);
    } else if (!closeTag(lt, gt)) {
        fail(MISMATCH);
    } else if (depth_ == 0) {
        complete();
    }
}

void XmlStreamToPropertyTree::openTag(std::size_t lt, std::size_t gt) {
    if (gt > lt + 1 && scan_[gt - 1] == '/') {
        return;  // self-closing
    }
    // With a cap of 64 the 65th nested element is refused.
    if (depth_ >= maxDepth_) {
        refuse("XML document nested deeper than " + std::to_string(maxDepth_) + " levels");
        ++depth_;  // the refused element itself is open
        return;
    }
    std::size_t end = lt + 1;
    while (end < gt && scan_[end] != ' ') {
        ++end;
    }
    tags_.push_back(scan_.substr(lt + 1, end - lt - 1));
    ++depth_;
}

bool XmlStreamToPropertyTree::closeTag(std::size_t lt, std::size_t gt) {
    // handleTag passes tags with a "/" behind the "<", so gt is at least lt + 2 and the length
    // cannot wrap. For "</ab>" gt is 4, and two bytes from index 2 give "ab".
    const std::string name = scan_.substr(lt + 2, gt - lt - 2);
    if (tags_.empty() || tags_.back() != name) {
        return false;
    }
    tags_.pop_back();
    --depth_;
    return true;
}

// Follows depth without comparing names. A document refused at its 65th level starts here with
// depth_ 65 and ends when that many more closings than openings have passed.
void XmlStreamToPropertyTree::skipTag(char kind, bool selfClosing) {
    if (kind != '/') {
        depth_ += selfClosing ? 0 : 1;
    } else if (--depth_ <= 0) {
        reset();
    }
}

void XmlStreamToPropertyTree::fail(const std::string& text) {
    reset();
    reportError(text);
}

void XmlStreamToPropertyTree::refuse(const std::string& text) {
    // Only the depth is kept: the names of a refused document need no matching, and its bytes
    // are not kept. A document not yet open (bytes before its root) has nothing left to skip.
    const std::int32_t depth = depth_;
    // The size cap can strike in the middle of a tag, quoted value or comment, so the scanner must
    // resume where it stood. quote_ needs no saving, as reset leaves it alone.
    const Scan state = state_;
    const std::string scan = scan_;
    reset();
    if (depth > 0) {
        skipping_ = true;
        depth_ = depth;
        state_ = state;
        scan_ = scan;
    }
    reportError(text);
}

// Reset comes before parsing, so a failure leaves nothing behind for the next document. Exceptions
// from output slots are reported as errors as well.
void XmlStreamToPropertyTree::complete() {
    std::istringstream stream(text_);
    reset();
    try {
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(stream, tree, boost::property_tree::xml_parser::trim_whitespace);
        produce(std::move(tree));  // the last slot takes the tree without a copy
    } catch (const std::exception& error) {
        reportError(std::string(error.what()));
    }
}

void PropertyTreeToXmlStream::slot(const boost::property_tree::ptree& tree) {
    // produceWritten takes the text after the writer has returned, so a failed write produces no
    // partial document.
    produceWritten<std::ostringstream>(tree, [](std::ostream& stream, const boost::property_tree::ptree& written) {
        boost::property_tree::write_xml(stream, written,
                                        boost::property_tree::xml_writer_make_settings<std::string>(' ', 4, "utf-8"));
    });
}

}  // namespace xml
}  // namespace intercoms
}  // namespace varnello
