#include <settings_manager/DocumentReader.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace settings_manager {

namespace pt = boost::property_tree;

namespace {

const char* const TOO_DEEP = "document nested deeper than 256 levels";
static_assert(MAX_DOCUMENT_DEPTH == 256, "the error text names the depth");

std::string allOf(std::istream& input) {
    if (input.rdbuf() == nullptr) {
        return std::string();
    }
    return std::string(std::istreambuf_iterator<char>(input.rdbuf()), std::istreambuf_iterator<char>());
}

bool startsWith(const std::string& text, std::size_t at, const char* prefix) {
    return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Position just after the end mark, or the end of the text.
std::size_t after(const std::string& text, std::size_t from, const char* mark) {
    const std::size_t found = text.find(mark, from);
    return found == std::string::npos ? text.size() : found + std::char_traits<char>::length(mark);
}

// Position just after the ">" of a tag, quoted attribute values skipped; sets selfClosing for "/>".
std::size_t tagEnd(const std::string& text, std::size_t from, bool& selfClosing) {
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            selfClosing = i > from && text[i - 1] == '/';
            return i + 1;
        }
    }
    selfClosing = false;
    return text.size();
}

// Position after a declaration such as <!DOCTYPE ...[ ... ]>, bracketed parts skipped.
std::size_t declarationEnd(const std::string& text, std::size_t from) {
    int brackets = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '[') {
            ++brackets;
        } else if (text[i] == ']') {
            brackets = std::max(0, brackets - 1);
        } else if (text[i] == '>' && brackets == 0) {
            return i + 1;
        }
    }
    return text.size();
}

bool isNameStart(unsigned char c) { return std::isalpha(c) != 0 || c == '_' || c == ':' || c >= 0x80; }

bool isXmlName(const std::string& name) {
    if (name.empty() || !isNameStart(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    return std::all_of(name.begin() + 1, name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return isNameStart(u) || std::isdigit(u) != 0 || c == '-' || c == '.';
    });
}

// What the XML reader takes but the writer cannot put back into a text that reads again: any run
// of characters up to a blank, "/" or ">" as a name ("a<b", "x&y"), which the writer copies as it
// stands, and the reference &#0; (or &#;), which puts a NUL into a value. The reader's own keys
// for attributes and comments hold "<" and are the only other keys it makes.
void requireWritableXml(const pt::ptree& node, const std::string& filename) {
    if (node.data().find('\0') != std::string::npos) {
        throw pt::xml_parser_error("reference to character 0, which is no XML character", filename, 0);
    }
    for (const auto& child : node) {
        const std::string& key = child.first;
        if (key == "<xmlattr>") {
            for (const auto& attribute : child.second) {
                if (!isXmlName(attribute.first)) {
                    throw pt::xml_parser_error("invalid attribute name \"" + attribute.first + "\"", filename, 0);
                }
                requireWritableXml(attribute.second, filename);
            }
        } else if (key != "<xmlcomment>" && key != "<xmltext>" && !isXmlName(key)) {
            throw pt::xml_parser_error("invalid element name \"" + key + "\"", filename, 0);
        } else {
            requireWritableXml(child.second, filename);
        }
    }
}

}  // namespace

std::size_t jsonNestingDepth(const std::string& text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::size_t xmlNestingDepth(const std::string& text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
        } else if (startsWith(text, i, "<!--")) {
            i = after(text, i + 4, "-->");
        } else if (startsWith(text, i, "<![CDATA[")) {
            i = after(text, i + 9, "]]>");
        } else if (startsWith(text, i, "<?")) {
            i = after(text, i + 2, "?>");
        } else if (startsWith(text, i, "<!")) {
            i = declarationEnd(text, i + 2);
        } else if (startsWith(text, i, "</")) {
            depth = depth > 0 ? depth - 1 : 0;
            i = after(text, i + 2, ">");
        } else {
            // Every opened element counts while it is read, a self-closing one included.
            bool selfClosing = false;
            i = tagEnd(text, i + 1, selfClosing);
            deepest = std::max(deepest, depth + 1);
            depth += selfClosing ? 0 : 1;
        }
    }
    return deepest;
}

void readJson(std::istream& input, pt::ptree& tree, const std::string& filename) {
    const std::string text = allOf(input);
    if (jsonNestingDepth(text) > MAX_DOCUMENT_DEPTH) {
        throw pt::json_parser_error(TOO_DEEP, filename, 0);
    }
    std::istringstream copy(text);
    pt::json_parser::detail::read_json_internal(copy, tree, filename);
}

void readJsonFile(const std::string& filename, pt::ptree& tree) {
    std::ifstream input(filename);
    if (!input) {
        throw pt::json_parser_error("cannot open file", filename, 0);
    }
    readJson(input, tree, filename);
}

void readXml(std::istream& input, pt::ptree& tree, int flags, const std::string& filename) {
    const std::string text = allOf(input);
    // As the property tree's reader: a stream that failed before or while being read is an error.
    if (!input.good()) {
        throw pt::xml_parser_error("read error", filename, 0);
    }
    if (xmlNestingDepth(text) > MAX_DOCUMENT_DEPTH) {
        throw pt::xml_parser_error(TOO_DEEP, filename, 0);
    }
    std::istringstream copy(text);
    pt::ptree read;
    pt::xml_parser::read_xml_internal(copy, read, flags, filename);
    requireWritableXml(read, filename);
    tree.swap(read);
}

void readXmlFile(const std::string& filename, pt::ptree& tree, int flags) {
    std::ifstream input(filename);
    if (!input) {
        throw pt::xml_parser_error("cannot open file", filename, 0);
    }
    readXml(input, tree, flags, filename);
}

}  // namespace settings_manager
