/*
 * Checks the converters between byte streams and property trees, for JSON and XML, in both
 * directions. Cutter feeds a reader in small chunks and records its trees and errors, so the tests
 * can tell where one document ended and the next began; `written` runs one tree through a writer
 * and returns the bytes. Many reading cases put a valid document after a broken or refused one, to
 * show that the reader finds its place again and reports the trouble once. Results are read right
 * after the slot call, so the converters must signal synchronously.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include <tcp_server/JsonStreamConverters.h>
#include <tcp_server/XmlStreamConverters.h>

using boost::property_tree::ptree;
using namespace varnello::intercoms;
using Bytes = std::vector<unsigned char>;

namespace {

/// A reader with recorders of its trees and errors; feeds in chunks of `step` bytes.
template <typename Reader>
struct Cutter {
    // The arguments go to the reader's constructor, the first being its size cap in bytes; without
    // any, the reader uses its defaults. The slots capture `this`, so a Cutter must not be copied
    // or moved.
    template <typename... Args>
    explicit Cutter(Args... args) : reader(args...) {
        reader.connect([this](ptree tree) { trees.push_back(tree); });
        reader.connectError([this](std::string text) { errors.push_back(text); });
    }
    // The reader keeps its state between calls, so two feeds can carry the halves of one document.
    void feed(const std::string& text, std::size_t step = 1) {
        for (std::size_t offset = 0; offset < text.size(); offset += step) {
            const std::string chunk = text.substr(offset, step);
            reader.slot(Bytes(chunk.begin(), chunk.end()));
        }
    }
    Reader reader;
    std::vector<ptree> trees;
    std::vector<std::string> errors;
};

using JsonCutter = Cutter<json::JsonStreamToPropertyTree>;
using XmlCutter = Cutter<xml::XmlStreamToPropertyTree>;

const std::string UNMATCHED =
    "Encountered closing '}' without matching opening '{'. Unable to determine start and end of JSON data.";
const std::string MISMATCH = "XML Closing Tag Validation Error: XML Stream Invalid. Resetting";

/// `inner` inside `levels` elements named w.
std::string wrapped(int levels, const std::string& inner) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += "<w>";
    }
    text += inner;
    for (int i = 0; i < levels; ++i) {
        text += "</w>";
    }
    return text;
}

// Returns the bytes of the writer's last signal, or an empty string if it sent none. Errors are
// dropped unless the caller passes a vector, so a failed write then shows up just as empty text.
template <typename Writer>
std::string written(const ptree& tree, std::vector<std::string>* errors = nullptr) {
    Writer writer;
    std::string text;
    writer.connect([&](Bytes bytes) { text.assign(bytes.begin(), bytes.end()); });
    writer.connectError([&](std::string error) {
        if (errors != nullptr) {
            errors->push_back(error);
        }
    });
    writer.slot(tree);
    return text;
}

}  // namespace

struct JsonCase {
    const char* name;
    std::string stream;
    std::vector<std::string> firstKeys;  ///< the first key of each tree produced, in order
    std::vector<std::string> errorsStartingWith;
};

class JsonCutting : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonCutting, ByteByByte) {
    JsonCutter cutter;
    cutter.feed(GetParam().stream);
    std::vector<std::string> keys;
    for (const ptree& tree : cutter.trees) {
        // An empty tree has no first key and counts as "", which keeps it visible in the
        // comparison.
        keys.push_back(tree.empty() ? "" : tree.begin()->first);
    }
    EXPECT_EQ(keys, GetParam().firstKeys);
    // Fatal on purpose: the loop below indexes both vectors by the same i.
    ASSERT_EQ(cutter.errors.size(), GetParam().errorsStartingWith.size());
    for (std::size_t i = 0; i < cutter.errors.size(); ++i) {
        // rfind with position 0 tests for a prefix, so the cases need not spell out the parser's
        // own details after it.
        EXPECT_EQ(cutter.errors[i].rfind(GetParam().errorsStartingWith[i], 0), 0u) << cutter.errors[i];
    }
}

// Braces count only outside strings. In {"a":"\"}"} the escaped quote leaves the string open, so
// the next brace is text; in {"a":"\\"} the second backslash is used up by the first, so the quote
// closes the string. The trailing comma is cut as a whole document and fails in the parser,
// costing one error but not its successor. Square brackets count towards depth too: one brace and
// 100 brackets exceed 64. The closing braces of a refused document must not be reported as
// unmatched.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonCutting,
    ::testing::Values(
        JsonCase{"two_back_to_back", "{\"a\":\"1\"}{\"b\":\"2\"}", {"a", "b"}, {}},
        JsonCase{"white_space_around", "  \n{\"a\":\"1\"}\n\n{\"b\":\"2\"}\n", {"a", "b"}, {}},
        JsonCase{"lone_closing_brace_then_document", "}{\"a\":\"1\"}", {"a"}, {UNMATCHED}},
        JsonCase{"closing_brace_inside_a_string", "{\"a\":\"}\"}{\"b\":\"2\"}", {"a", "b"}, {}},
        JsonCase{"opening_brace_inside_a_string", "{\"a\":\"{\"}{\"b\":\"2\"}", {"a", "b"}, {}},
        JsonCase{"escaped_quote_keeps_the_string_open", "{\"a\":\"\\\"}\"}{\"b\":1}", {"a", "b"}, {}},
        JsonCase{"escaped_backslash_ends_before_the_quote", "{\"a\":\"\\\\\"}{\"b\":1}", {"a", "b"}, {}},
        JsonCase{"brackets_inside_a_string_do_not_nest", "{\"a\":\"" + std::string(100, '[') + "\"}", {"a"}, {}},
        JsonCase{"stray_quote_between_documents", "\"{\"a\":\"1\"}\"{\"b\":\"2\"}", {"a", "b"}, {}},
        JsonCase{"trailing_comma_then_valid", "{\"a\":\"1\",}{\"b\":\"2\"}", {"b"}, {"<unspecified"}},
        JsonCase{"top_level_array_dropped", "[1,2]", {}, {}},
        JsonCase{"deep_arrays_capped",
                 "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}",
                 {},
                 {"JSON document nested deeper than 64 levels"}},
        JsonCase{"deep_objects_capped_once",
                 std::string(100, '{') + std::string(100, '}') + "{\"b\":1}",
                 {"b"},
                 {"JSON document nested deeper than 64 levels"}}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

TEST(JsonStreamToPropertyTree, ADocumentOverTheSizeCapCostsOneMessage) {
    JsonCutter cutter(64, 16);
    // The first document has 208 bytes and passes the cap of 64 in the tenth 7-byte chunk. The
    // many chunks after that must add no further error, and "b" must still be read.
    cutter.feed("{\"a\":\"" + std::string(200, 'x') + "\"}{\"b\":\"2\"}", 7);
    ASSERT_EQ(cutter.errors, std::vector<std::string>{"JSON document longer than 64 bytes"});
    ASSERT_EQ(cutter.trees.size(), 1u);
    EXPECT_EQ(cutter.trees.front().get<std::string>("b"), "2");
}

TEST(JsonStreamToPropertyTree, AnOverCapDocumentEndsAfterTheBracesInItsStrings) {
    JsonCutter cutter(64, 16);
    // The braces in the string come after the cap has been passed. The reader has to keep
    // following quotes while it discards; otherwise the first of them would bring the depth to 0
    // and end the document too early.
    cutter.feed("{\"a\":\"" + std::string(100, 'x') + "}{\"}{\"b\":\"2\"}", 5);
    ASSERT_EQ(cutter.errors, std::vector<std::string>{"JSON document longer than 64 bytes"});
    ASSERT_EQ(cutter.trees.size(), 1u);
    EXPECT_EQ(cutter.trees.front().get<std::string>("b"), "2");
}

TEST(JsonStreamToPropertyTree, ResetForgetsAHalfDocument) {
    JsonCutter cutter;
    cutter.feed("{\"a\":");
    // Without the reset the second text would nest inside the first: {"a":{"b":"1"} still lacks a
    // closing brace, so no tree would come out.
    cutter.reader.reset();
    cutter.feed("{\"b\":\"1\"}");
    ASSERT_EQ(cutter.trees.size(), 1u);
    EXPECT_EQ(cutter.trees.front().get<std::string>("b"), "1");
}

TEST(PropertyTreeToJsonStream, WritesCompactJsonWithALineFeed) {
    ptree tree;
    tree.put("a", "1");
    // The dot is a path separator, so this makes a node "b" with a child "c".
    tree.put("b.c", "x");
    EXPECT_EQ(written<json::PropertyTreeToJsonStream>(tree), "{\"a\":\"1\",\"b\":{\"c\":\"x\"}}\n");
    EXPECT_EQ(written<json::PropertyTreeToJsonStream>(ptree()), "{}\n");
    ptree mixed;
    mixed.put("a", "value");
    // Node "a" now has both a value and a child, which JSON cannot express. The writer must signal
    // an error and send nothing, not even part of the text.
    mixed.put("a.b", "child");
    std::vector<std::string> errors;
    EXPECT_EQ(written<json::PropertyTreeToJsonStream>(mixed, &errors), "");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.front().find("ptree contains data that cannot be represented in JSON format"), std::string::npos);
}

struct XmlCase {
    const char* name;
    std::string stream;
    std::size_t step;
    std::vector<std::string> rootNames;
    // Unlike the JSON cases, these are compared as complete texts.
    std::vector<std::string> errors;
};

class XmlCutting : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlCutting, CutsDocumentsByTheirTags) {
    XmlCutter cutter;
    cutter.feed(GetParam().stream, GetParam().step);
    std::vector<std::string> roots;
    for (const ptree& tree : cutter.trees) {
        for (const auto& child : tree) {
            // Boost's XML reader stores comments as children under this key; they are not root
            // elements.
            if (child.first != "<xmlcomment>") {
                roots.push_back(child.first);
            }
        }
    }
    EXPECT_EQ(roots, GetParam().rootNames);
    EXPECT_EQ(cutter.errors, GetParam().errors);
}

// Tags inside comments, CDATA or quoted attribute values must not change the depth. In <a k="<b>">
// counting the quoted tag would leave a level open for ever, and '/>' in quotes must not close its
// element. The command inside 65 wrappers must not surface as a document of its own: the refused
// text yields one error, and the next tree is "r".
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlCutting,
    ::testing::Values(XmlCase{"declaration_and_32_byte_chunks",
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Zoom><Command>Query</Command></Zoom>",
                              32,
                              {"Zoom"},
                              {}},
                      XmlCase{"comment_hides_a_tag", "<a><!-- <b> --><c>1</c></a>", 1, {"a"}, {}},
                      XmlCase{"closing_tag_never_opened_then_valid", "</x><r>t</r>", 1, {"r"}, {MISMATCH}},
                      XmlCase{"self_closing_child", "<a><c/></a>", 1, {"a"}, {}},
                      XmlCase{"line_feed_in_the_name", "<a\nk=\"v\"><b>1</b></a>", 1, {}, {MISMATCH}},
                      XmlCase{"two_documents_in_one_chunk", "<a>1</a><b>2</b>", 100, {"a", "b"}, {}},
                      XmlCase{"tag_inside_an_attribute_value", "<a k=\"<b>\"><c>1</c></a>", 1, {"a"}, {}},
                      XmlCase{"self_closing_mark_inside_single_quotes", "<r><a k='/>'></a></r>", 3, {"r"}, {}},
                      XmlCase{"tags_inside_cdata", "<a><![CDATA[</a><b>]]></a>", 1, {"a"}, {}},
                      XmlCase{"closing_tag_inside_a_comment", "<a><!-- </a> --></a><b>2</b>", 1, {"a", "b"}, {}},
                      XmlCase{"command_inside_a_refused_document",
                              wrapped(65, "<Zoom><Command>Query</Command></Zoom>") + "<r>1</r>",
                              7,
                              {"r"},
                              {"XML document nested deeper than 64 levels"}},
                      XmlCase{"nesting_capped",
                              [] {
                                  // Nothing is ever closed here. The 65th opening tag breaks the
                                  // limit, and the 35 after it must not report again.
                                  std::string deep;
                                  for (int i = 0; i < 100; ++i) {
                                      deep += "<e>";
                                  }
                                  return deep;
                              }(),
                              50,
                              {},
                              {"XML document nested deeper than 64 levels"}}),
    [](const ::testing::TestParamInfo<XmlCase>& info) { return info.param.name; });

TEST(XmlStreamToPropertyTree, ReadsTheZoomCommandAndCapsTheDocumentSize) {
    XmlCutter cutter;
    // The first 32 bytes end inside a tag, after "<Com", so the reader has to carry a half tag
    // over to the next chunk.
    cutter.feed("<?xml version=\"1.0\"?>\n<Zoom><Command>Query</Command></Zoom>", 32);
    ASSERT_EQ(cutter.trees.size(), 1u);
    EXPECT_EQ(cutter.trees.front().get<std::string>("Zoom.Command"), "Query");
    XmlCutter small(64, 8);
    small.feed("<a>" + std::string(200, 't') + "</a>", 16);
    EXPECT_EQ(small.errors.front(), "XML document longer than 64 bytes");
    EXPECT_TRUE(small.trees.empty());
}

TEST(XmlStreamToPropertyTree, ARefusedDocumentCostsOneMessageHoweverDeepOrLong) {
    XmlCutter deep;
    // About 1.4 million bytes, refused at the 65th level. The remaining tags still have to be
    // matched up while they are skipped, or the reader would not know that <r> starts a new
    // document.
    deep.feed(wrapped(200000, "<Zoom><Command>Query</Command></Zoom>") + "<r>1</r>", 4096);
    EXPECT_EQ(deep.errors, std::vector<std::string>{"XML document nested deeper than 64 levels"});
    ASSERT_EQ(deep.trees.size(), 1u);
    EXPECT_EQ(deep.trees.front().get<std::string>("r"), "1");

    XmlCutter small(64, 8);
    // Past the cap the reader must still honour quotes and self-closing tags. Taking the quoted
    // </a> for real would end the document early, and counting <b .../> as open would leave <r>
    // nested inside the refused one.
    small.feed("<a>" + std::string(100, 't') + "<Zoom><Command>Query</Command></Zoom><b k=\"</a>\"/></a><r>1</r>", 16);
    EXPECT_EQ(small.errors, std::vector<std::string>{"XML document longer than 64 bytes"});
    ASSERT_EQ(small.trees.size(), 1u);
    EXPECT_EQ(small.trees.front().get<std::string>("r"), "1");
}

TEST(PropertyTreeToXmlStream, WritesTheDeclarationAndIndentsByFour) {
    ptree tree;
    tree.put("a", "1");
    EXPECT_EQ(written<xml::PropertyTreeToXmlStream>(tree), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a>1</a>\n");
    ptree nested;
    // An element with children puts each child on its own line, indented by four spaces, while one
    // holding just text, like <a>1</a>, stays on a single line.
    nested.put("r.c", "x");
    EXPECT_EQ(written<xml::PropertyTreeToXmlStream>(nested),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r>\n    <c>x</c>\n</r>\n");
}
