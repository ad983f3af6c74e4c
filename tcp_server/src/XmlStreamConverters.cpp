#include <tcp_server/XmlStreamConverters.h>

#include <exception>
#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

namespace varnello {
namespace intercoms {
namespace xml {

namespace {
const char* const MISMATCH = "XML Closing Tag Validation Error: XML Stream Invalid. Resetting";

bool endsWith(const std::string& text, const char* tail, std::size_t length) {
    return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}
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
}

void XmlStreamToPropertyTree::feed(char byte) {
    text_.push_back(byte);
    scan_.push_back(byte);
    if (text_.size() > maxDocumentSize_) {
        fail("XML document longer than " + std::to_string(maxDocumentSize_) + " bytes");
        return;
    }
    // Only the bytes just received can open or close a comment: each check looks at the tail.
    if (inComment_ || endsWith(scan_, "<!--", 4)) {
        inComment_ = true;
        if (endsWith(scan_, "-->", 3)) {
            inComment_ = false;
            scan_.clear();
            lastLt_ = std::string::npos;
        }
        return;
    }
    if (byte == '<') {
        lastLt_ = scan_.size() - 1;
    } else if (byte == '>' && lastLt_ != std::string::npos) {
        const std::size_t lt = lastLt_;
        const std::size_t gt = scan_.size() - 1;
        handleTag(lt, gt);
        scan_.clear();
        lastLt_ = std::string::npos;
    }
}

void XmlStreamToPropertyTree::handleTag(std::size_t lt, std::size_t gt) {
    const char kind = lt + 1 < gt ? scan_[lt + 1] : '>';
    const bool selfClosing = gt > lt + 1 && scan_[gt - 1] == '/';
    if ((kind == '/' && selfClosing) || kind == '?' || kind == '!') {
        return;
    }
    if (kind != '/') {
        openTag(lt, gt);
        return;
    }
    if (!closeTag(lt, gt)) {
        fail(MISMATCH);
    } else if (depth_ == 0) {
        complete();
    }
}

void XmlStreamToPropertyTree::openTag(std::size_t lt, std::size_t gt) {
    if (gt > lt + 1 && scan_[gt - 1] == '/') {
        return;  // self-closing
    }
    std::size_t end = lt + 1;
    while (end < gt && scan_[end] != ' ') {
        ++end;
    }
    if (depth_ >= maxDepth_) {
        fail("XML document nested deeper than " + std::to_string(maxDepth_) + " levels");
        return;
    }
    tags_.push_back(scan_.substr(lt + 1, end - lt - 1));
    ++depth_;
}

bool XmlStreamToPropertyTree::closeTag(std::size_t lt, std::size_t gt) {
    const std::string name = scan_.substr(lt + 2, gt - lt - 2);
    if (tags_.empty() || tags_.back() != name) {
        return false;
    }
    tags_.pop_back();
    --depth_;
    return true;
}

void XmlStreamToPropertyTree::fail(const std::string& text) {
    reset();
    scan_.clear();
    lastLt_ = std::string::npos;
    inComment_ = false;
    reportError(text);
}

void XmlStreamToPropertyTree::complete() {
    std::istringstream stream(text_);
    reset();
    try {
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(stream, tree, boost::property_tree::xml_parser::trim_whitespace);
        produce(tree);
    } catch (const std::exception& error) {
        reportError(std::string(error.what()));
    }
}

void PropertyTreeToXmlStream::slot(const boost::property_tree::ptree& tree) {
    produceWritten<std::ostringstream>(tree, [](std::ostream& stream, const boost::property_tree::ptree& written) {
        boost::property_tree::write_xml(stream, written,
                                        boost::property_tree::xml_writer_make_settings<std::string>(' ', 4, "utf-8"));
    });
}

}  // namespace xml
}  // namespace intercoms
}  // namespace varnello
