/*
 * Checks that TupleApply calls a function once with a tuple's elements as separate arguments, in
 * order and by reference, for mutable, const and empty tuples. The index sequence is checked at
 * compile time.
 */
#include <ytl/TupleApply.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>

namespace {

using varnello::ytl::make_index_sequence;
using varnello::ytl::TupleApply;

static_assert(make_index_sequence<0>::size() == 0, "an empty sequence");
static_assert(std::is_same<make_index_sequence<3>, varnello::ytl::index_sequence<0, 1, 2>>::value,
              "the indices in order");

TEST(TupleApply, CallsOnceWithTheElementsInOrderAsReferences) {
    std::tuple<int, std::string, double> tuple{1, "b", 2.5};
    int calls = 0;
    std::string seen;
    auto function = [&](int& number, std::string& text, double& real) {
        ++calls;
        seen = std::to_string(number) + text + std::to_string(real);
        number = 7;  // references: the tuple's own elements change
        text += "!";
    };
    TupleApply(function, tuple);
    EXPECT_EQ(calls, 1);
    // seen was built before the writes, so it starts with 1 and b although the tuple ends with 7
    // and "b!".
    EXPECT_EQ(seen, "1b" + std::to_string(2.5));
    EXPECT_EQ(std::get<0>(tuple), 7);
    EXPECT_EQ(std::get<1>(tuple), "b!");
}

TEST(TupleApply, TakesAConstOrEmptyTuple) {
    const std::tuple<int, int> pair{3, 4};
    int sum = 0;
    // Weighting the first element by ten exposes a swapped order: 3 and 4 give 34, reversed they
    // would give 43.
    auto add = [&](const int& first, const int& second) { sum = first * 10 + second; };
    TupleApply(add, pair);
    EXPECT_EQ(sum, 34);

    std::tuple<> none;
    int calls = 0;
    auto count = [&] { ++calls; };
    TupleApply(count, none);
    EXPECT_EQ(calls, 1);
}

}  // namespace
