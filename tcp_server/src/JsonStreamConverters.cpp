/*
 * Finds the JSON objects in a byte stream and parses them, and writes trees back as JSON. Bytes
 * pass one by one through feed, which follows strings, braces and brackets and gathers the text of
 * an object. The brace that brings the depth back to zero hands that text to complete, which
 * parses and produces it. An object over a cap is reported once, then just counted to its end.
 */
#include <tcp_server/JsonStreamConverters.h>

#include <exception>
#include <sstream>
#include <utility>

#include <boost/property_tree/json_parser.hpp>

namespace varnello {
namespace intercoms {
namespace json {

namespace {
const char* const UNMATCHED =
    "Encountered closing '}' without matching opening '{'. Unable to determine start and end of JSON data.";
}

JsonStreamToPropertyTree::JsonStreamToPropertyTree(std::size_t maxDocumentSize, std::int32_t maxDepth)
    : maxDocumentSize_(maxDocumentSize), maxDepth_(maxDepth) {}

void JsonStreamToPropertyTree::slot(const std::vector<unsigned char>& chunk) {
    for (unsigned char byte : chunk) {
        feed(byte);
    }
}

void JsonStreamToPropertyTree::reset() {
    text_.clear();
    depth_ = 0;
    nesting_ = 0;
    skipping_ = false;
    inString_ = false;
    escaped_ = false;
}

// For "a\"b" the backslash sets escaped_, the quote after it merely clears that flag, and the last
// quote ends the string.
bool JsonStreamToPropertyTree::inString(unsigned char byte) {
    if (inString_) {
        if (escaped_) {
            escaped_ = false;
        } else if (byte == '\\') {
            escaped_ = true;
        } else if (byte == '"') {
            inString_ = false;
        }
        return true;
    }
    inString_ = byte == '"';
    return inString_;
}

void JsonStreamToPropertyTree::feed(unsigned char byte) {
    // Strings are followed inside an object only, so a stray quote between objects cannot hide the
    // next opening brace.
    if (depth_ > 0 && inString(byte)) {
        keep(byte);
        return;
    }
    if (byte == '{') {
        ++depth_;
        ++nesting_;
    } else if (byte == '}') {
        if (depth_ == 0) {
            fail(UNMATCHED);
            return;
        }
        --nesting_;
        // Braces alone decide the end: {"a":[{}]} takes depth_ through 1, 2, 1, 0 while nesting_
        // reaches 3. Wrongly placed brackets are left for read_json to report.
        if (--depth_ == 0) {
            if (skipping_) {
                reset();
                return;
            }
            text_.push_back(static_cast<char>(byte));
            complete();
            return;
        }
    } else if (depth_ > 0 && byte == '[') {
        ++nesting_;
    } else if (depth_ > 0 && byte == ']') {
        --nesting_;
    }
    if (depth_ > 0) {
        keep(byte);
    }
}

void JsonStreamToPropertyTree::keep(unsigned char byte) {
    if (skipping_) {
        return;
    }
    text_.push_back(static_cast<char>(byte));
    if (nesting_ > maxDepth_) {
        fail("JSON document nested deeper than " + std::to_string(maxDepth_) + " levels");
        // Set after fail, whose reset clears the flag.
        skipping_ = true;
    } else if (text_.size() > maxDocumentSize_) {
        fail("JSON document longer than " + std::to_string(maxDocumentSize_) + " bytes");
        skipping_ = true;
    }
}

void JsonStreamToPropertyTree::fail(const std::string& text) {
    const std::int32_t depth = depth_;
    const std::int32_t nesting = nesting_;
    const bool inString = inString_;
    const bool escaped = escaped_;
    reset();
    if (text != UNMATCHED) {
        // An over-cap document keeps its depth and string state, so that its end is found.
        depth_ = depth;
        nesting_ = nesting;
        inString_ = inString;
        escaped_ = escaped;
    }
    reportError(text);
}

// The text is copied to the stream and the state reset before parsing, so the next object starts
// fresh even when this one fails. Exceptions thrown by output slots also end up in the error
// signal.
void JsonStreamToPropertyTree::complete() {
    std::istringstream stream(text_);
    reset();
    try {
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(stream, tree);
        produce(std::move(tree));  // the last slot takes the tree without a copy
    } catch (const std::exception& error) {
        reportError(std::string(error.what()));
    }
}

void PropertyTreeToJsonStream::slot(const boost::property_tree::ptree& tree) {
    produceWritten<std::ostringstream>(tree, [](std::ostream& stream, const boost::property_tree::ptree& written) {
        // write_json throws when a node has both data and children; produceWritten turns that into
        // an error message.
        boost::property_tree::write_json(stream, written, false);
    });
}

}  // namespace json
}  // namespace intercoms
}  // namespace varnello
