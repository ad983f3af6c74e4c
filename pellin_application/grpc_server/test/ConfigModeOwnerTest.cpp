/*
 * Checks that configure mode belongs to one client at a time and is counted per stream: each
 * successful take() needs its own release(), and reset() drops all grants at once.
 */
#include <gtest/gtest.h>

#include <pellin_application/grpc_server/ConfigModeOwner.h>

namespace {

using varnello::pellin::grpc_server::ConfigModeOwner;

TEST(ConfigModeOwnerTest, TheFirstClientOwnsUntilItsLastStreamEnds) {
    ConfigModeOwner mode;
    EXPECT_TRUE(mode.take("a"));
    EXPECT_FALSE(mode.take("b"));
    EXPECT_TRUE(mode.take("a")) << "a second stream of the owner";
    // Two grants for "a" mean two releases: after the first the count is 1 and "b" is still
    // refused.
    EXPECT_EQ(mode.grants(), 2u);
    mode.release("a");
    EXPECT_EQ(mode.owner(), "a") << "one of the owner's two streams ended: the other still holds the mode";
    EXPECT_FALSE(mode.take("b"));
    mode.release("a");
    EXPECT_EQ(mode.owner(), "");
    EXPECT_TRUE(mode.take("b"));
}

TEST(ConfigModeOwnerTest, ReleasesByOthersChangeNothing) {
    ConfigModeOwner mode;
    mode.release("x");
    EXPECT_EQ(mode.owner(), "");
    ASSERT_TRUE(mode.take("a"));
    // A release counts only when it names the owner; otherwise a stranger's ending stream would
    // use up a grant of "a".
    mode.release("b");
    mode.release("");
    EXPECT_EQ(mode.owner(), "a");
    EXPECT_EQ(mode.grants(), 1u);
}

TEST(ConfigModeOwnerTest, AnEmptyIdNeverTakesTheMode) {
    ConfigModeOwner mode;
    EXPECT_FALSE(mode.take(""));
    EXPECT_EQ(mode.grants(), 0u);
    EXPECT_TRUE(mode.take("a"));
}

TEST(ConfigModeOwnerTest, ResetFreesWhateverTheGrants) {
    ConfigModeOwner mode;
    ASSERT_TRUE(mode.take("a"));
    ASSERT_TRUE(mode.take("a"));
    mode.reset();
    EXPECT_EQ(mode.owner(), "");
    EXPECT_TRUE(mode.take("b"));
}

}  // namespace
