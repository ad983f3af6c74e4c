/*
 * Tests the document readers and the depth counters for JSON and XML. The counter tests use small
 * texts in which brackets or tags inside strings, comments, CDATA and attributes must not count.
 * The reader tests then go far beyond the depth limit and exactly to it, and check that refusals
 * arrive as the property tree's own parser error types. They also cover malformed names and
 * character references, and streams that fail.
 */
#include <settings_manager/DocumentReader.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace {

namespace pt = boost::property_tree;
using settings_manager::MAX_DOCUMENT_DEPTH;

std::string repeated(const std::string& part, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

// Depth 3 gives "[[[]]]": the innermost array is empty, so it adds a level to the text but no
// child to the tree.
std::string nestedJson(std::size_t depth) { return repeated("[", depth) + repeated("]", depth); }
std::string nestedXml(std::size_t depth) { return repeated("<a>", depth) + repeated("</a>", depth); }

TEST(DocumentReader, JsonDepthCountsOnlyArraysAndObjects) {
    struct Case {
        const char* label;
        std::string text;
        std::size_t depth;
    };
    // In the escaped-backslash case the second backslash is itself escaped, so the next quote ends
    // the string and the later brackets count: one object plus two arrays is 3. In the last case
    // surplus closings must not push the count below zero, or the final opening would not reach 1.
    const Case cases[] = {
        {"value", "12", 0},
        {"object in array", R"([{"a":[1]}])", 3},
        {"brackets in strings", R"({"a":"[[[{{{"})", 1},
        {"escaped quote keeps the string open", R"({"a":"\"[[["})", 1},
        {"escaped backslash ends before the quote", R"({"a":"\\","b":[[]]})", 3},
        {"closings beyond the openings", "]]][", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings_manager::jsonNestingDepth(c.text), c.depth) << c.label;
    }
}

TEST(DocumentReader, XmlDepthCountsOnlyElements) {
    struct Case {
        const char* label;
        std::string text;
        std::size_t depth;
    };
    // A self-closing element counts as a level while it is open, so <c/> inside two elements gives
    // 3, but siblings do not add up. A "/>" in text or in a quoted value must not close anything,
    // or the <b> after it would be counted one level too low.
    const Case cases[] = {
        {"declaration and elements", R"(<?xml version="1.0"?><a><b><c/></b></a>)", 3},
        {"self-closing siblings", "<a><b/><b/><b/></a>", 2},
        {"comment", "<a><!-- <b><b><b> --></a>", 1},
        {"CDATA", "<a><![CDATA[<b><b>]]></a>", 1},
        {"quoted > and /> in attributes", R"(<a x="/>" y='>'><b>/></b></a>)", 2},
        {"text /> does not close", "<a>/>/><b>/></b></a>", 2},
        {"doctype with internal subset", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings_manager::xmlNestingDepth(c.text), c.depth) << c.label;
    }
}

// The property tree's readers recurse per level: without the limit these texts end the process.
TEST(DocumentReader, DocumentsNestedTooDeeplyAreRefusedAsParserErrors) {
    pt::ptree tree;
    std::istringstream json(nestedJson(100000));
    try {
        settings_manager::readJson(json, tree, "deep.json");
        // Reached only when nothing was thrown; without it a successful read would pass unnoticed.
        FAIL() << "a deep JSON text was read";
    } catch (const pt::json_parser_error& error) {
        EXPECT_STREQ(error.what(), "deep.json: document nested deeper than 256 levels");
    }
    std::istringstream xml(nestedXml(100000));
    EXPECT_THROW(settings_manager::readXml(xml, tree, 0), pt::xml_parser_error);
    // Neither refused document may leave nodes in the caller's tree.
    EXPECT_TRUE(tree.empty());
}

TEST(DocumentReader, DocumentsAtTheLimitReadAsTheTreesReadersDo) {
    pt::ptree tree;
    std::istringstream json(nestedJson(MAX_DOCUMENT_DEPTH));
    settings_manager::readJson(json, tree);
    // The outermost array holds a single element, so the tree has one child however deep the text
    // is.
    EXPECT_EQ(tree.size(), 1u);

    std::istringstream xml(nestedXml(MAX_DOCUMENT_DEPTH));
    settings_manager::readXml(xml, tree, 0);
    std::size_t depth = 0;
    // Follows first children until a node has none. Each XML element is one tree level, so the
    // steps equal the nesting depth and show that the limit itself is still accepted.
    for (const pt::ptree* node = &tree; !node->empty(); node = &node->front().second) {
        ++depth;
    }
    EXPECT_EQ(depth, MAX_DOCUMENT_DEPTH);

    // Names and characters the reader would take but no XML reader takes back once written.
    for (const char* text :
         {"<a<b>x</a<b>", "<a&b/>", "<r><1a/></r>", R"(<a b<c="1"/>)", "<t>&#;</t>", R"(<t a="&#x0;"/>)"}) {
        std::istringstream badName(text);
        EXPECT_THROW(settings_manager::readXml(badName, tree, 0), pt::xml_parser_error) << text;
    }
    std::istringstream goodNames(R"(<ns:a-b.c_d x.y="1"><!--c--><_e/></ns:a-b.c_d>)");
    settings_manager::readXml(goodNames, tree, 0);
    // ASSERT rather than EXPECT, because front() on an empty tree is undefined.
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.front().first, "ns:a-b.c_d");

    // The readers' own errors and texts stay.
    std::istringstream broken("{\"a\": ");
    EXPECT_THROW(settings_manager::readJson(broken, tree), pt::json_parser_error);
    std::istringstream failed("<a/>");
    // The text is well formed, so the error can only come from the stream's state.
    failed.setstate(std::ios::failbit);
    try {
        settings_manager::readXml(failed, tree, 0, "failed.xml");
        FAIL() << "a failed stream was read";
    } catch (const pt::xml_parser_error& error) {
        EXPECT_STREQ(error.what(), "failed.xml: read error");
    }
}

}  // namespace
