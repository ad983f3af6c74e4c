/*
 * Exercises a typed read from a property tree: text is converted to the requested type, and a
 * failure throws an exception that names the type in readable form and carries the offending text.
 */
#include <settings_manager/TreeRead.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace pt = boost::property_tree;
using varnello::settings::readValue;

TEST(TreeReadTest, ValuesConvertAndErrorsNameTheTypeReadably) {
    pt::ptree tree;
    tree.put("enabled", "true");
    tree.put("a.count", "12");
    tree.put("bad", "maybe");
    EXPECT_TRUE(readValue<bool>(tree, "enabled"));
    EXPECT_EQ(readValue<int>(tree, "a.count"), 12);
    EXPECT_EQ(readValue<std::string>(tree, "bad"), "maybe");

    // The lambdas delay each read until it runs inside the try block. The last case asks for
    // std::uint64_t but expects "unsigned long", the type behind that alias on 64-bit Linux.
    const std::pair<const char*, std::function<void()>> failures[] = {
        {"conversion of data to type \"bool\" failed", [&] { readValue<bool>(tree, "bad"); }},
        {"conversion of data to type \"int\" failed", [&] { readValue<int>(tree, "bad"); }},
        {"conversion of data to type \"unsigned long\" failed", [&] { readValue<std::uint64_t>(tree, "bad"); }},
    };
    for (const auto& [text, call] : failures) {
        try {
            call();
            ADD_FAILURE() << text;
        } catch (const pt::ptree_bad_data& e) {
            EXPECT_EQ(std::string(e.what()), text);
            // The exception keeps the stored text, so a handler can report the bad value as well
            // as the type.
            EXPECT_EQ(e.data<std::string>(), "maybe");
        }
    }
    try {
        // A missing node is told from unreadable text by the exception's type, and the message
        // gives the path.
        readValue<bool>(tree, "missing");
        ADD_FAILURE();
    } catch (const pt::ptree_bad_path& e) {
        EXPECT_EQ(std::string(e.what()), "No such node (missing)");
    }
}
